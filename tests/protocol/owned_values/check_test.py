"""check.sh over small trees written to a scratch folder."""

import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check.sh")

# (what the case shows, {file: text}, whether the check passes)
CASES = [
    ("a value's address handed to its free", {"router/Uroutsend.cpp": "  Message_Free(&m);\n"}, False),
    ("a pointer handed to its free", {"router/model/Umeltarcontext.cpp": "    TermParams_Free(Params);\n"}, False),
    ("a free called with a blank before its parenthesis", {"tools/ctlsimcore/Messages.cpp": "Message_Free (m);\n"},
     False),
    ("a free beside the run-time's block free on one line",
     {"app/Thing.h": "Value_Free(&p); Charstring_Free(&s);\n"}, False),
    ("an owner named with its free, and a block freed by the run-time",
     {"router/Urouting.h": "OwnedValue<Message, Message_Free> message_;\n",
      "router/model/Umeltarcontext.cpp": "ReleaseValueBlock<TermParams, TermParams_Free>(params);\n"
                                         "Value_Free(&block);\n"}, True),
    ("the protocol, the coder and the tests free by hand",
     {"protocol/OwnedValue.h": "Free(&value_);\nMessage_Free(&m);\n", "Lib/ASN1/ucf/x.cpp": "Message_Free(&m);\n",
      "tests/tools/t.cpp": "Message_Free(&m);\n"}, True),
]


class OwnedValues(unittest.TestCase):
    def test_cases(self):
        for what, files, passes in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.write(text)
                done = subprocess.run(["sh", SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0 if passes else 1, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
