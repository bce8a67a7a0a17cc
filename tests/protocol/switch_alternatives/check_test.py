"""check.py over a small tree of its own, compiled as the build compiles a
router source (MUVA_SOURCE_DIR, MUVA_BUILD_DIR: the tree and its build)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("MUVA_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
BUILD = os.environ.get("MUVA_BUILD_DIR", os.path.join(SOURCE, "build-asan"))

HEAD = '#include "platform/Enums.h"\n#include "protocol/MessageModule.h"\n\n'
ALL = "    case MessageBody_media: return 1;\n    case MessageBody_term: return 2;\n    case MessageBody_acp: return 3;\n"

# (file, its switch, what the check says of it: None when it holds it)
CASES = [
    ("router/Held.cpp", "switch (m.body.index) {\n" + ALL + "  }", None),
    ("router/Picked.cpp", "switch (Same(m.body.index)) {\n" + ALL + "  }", None),
    ("router/Defaulted.cpp", "switch (m.body.index) {\n" + ALL + "    default: return 0;\n  }", "a default takes it"),
    ("router/Underlying.cpp", "switch (Underlying(m.body.index)) {\n    case 0: return 1;\n    default: return 0;\n  }",
     "a switch over a number made of MessageBody_Alternative"),
    ("router/StaticCast.cpp",
     "switch (static_cast<int32_t>(\n      m.body.index)) {\n    case 0: return 1;\n    default: return 0;\n  }",
     "a switch over a number made of MessageBody_Alternative"),
    ("router/CCast.cpp", "switch ((int)m.body.index) {\n    case 0: return 1;\n    default: return 0;\n  }",
     "a switch over a number made of MessageBody_Alternative"),
]


def router_command():
    """(folder, arguments) the build compiles a router source with."""
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        for e in json.load(f):
            if os.path.relpath(e["file"], SOURCE).startswith("router/Urout"):
                return e["directory"], e["arguments"] if "arguments" in e else e["command"].split()
    raise AssertionError("no router source in the build's compile_commands.json")


class SwitchAlternatives(unittest.TestCase):
    def test_a_switch_is_held_to_the_index_itself(self):
        directory, args = router_command()
        source = os.path.abspath(os.path.join(directory, args[-1]))
        with tempfile.TemporaryDirectory() as scratch:
            root, build = os.path.join(scratch, "tree"), os.path.join(scratch, "build")
            os.makedirs(os.path.join(build, "protocol"))
            generated = os.path.join(os.path.abspath(BUILD), "protocol", "generated")
            os.symlink(generated, os.path.join(build, "protocol", "generated"))
            entries = []
            for rel, switch, _ in CASES:
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(HEAD + "constexpr MessageBody_Alternative Same(MessageBody_Alternative a) { return a; }\n"
                            "int Pick(const Message& m) {\n  " + switch + "\n  return 0;\n}\n")
                # The generated headers as the scratch build's, the source as the file.
                entries.append({"directory": directory, "file": path,
                                "arguments": [path if os.path.abspath(os.path.join(directory, a)) == source
                                              else a.replace(generated, os.path.join(build, "protocol", "generated"))
                                              for a in args]})
            with open(os.path.join(build, "compile_commands.json"), "w") as f:
                json.dump(entries, f)
            done = subprocess.run([sys.executable, os.path.join(HERE, "check.py"), root, build],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            failed = {m.group(1): m.group(2) for m in re.finditer(r"^FAIL: (router/\w+\.cpp):\d+: (.*)$",
                                                                   done.stdout, re.M)}
            for rel, _, said in CASES:
                with self.subTest(rel):
                    if said is None:
                        self.assertNotIn(rel, failed, done.stdout)
                        self.assertRegex(done.stdout, re.escape(rel) + r":\d+: held to every alternative")
                    else:
                        self.assertIn(said, failed.get(rel, ""), done.stdout)


if __name__ == "__main__":
    unittest.main()
