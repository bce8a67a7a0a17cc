"""scripts/check-docs over small trees written to a scratch folder."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-docs")

README = "# X\n\n    scripts/demo\n    scripts/test\n\n[run it](docs/operating.md#logs)\n"
MESSAGES = """# Messages

## Group

### `Port server`

`Port server listening on <address>`, `Port server not started: <why>`.

### The notes (`app/Notes.cpp`: `Note(`)

`session up`, `given up: <why>`.
"""
SOURCES = {
    "app/Server.cpp": 'void f() {\n  Log(1, "Port server listening on " + where);\n'
                      '  Log(0, "Port server not started: " + why);\n}\n',
    "app/Notes.cpp": '#include "app/Notes.h"\nvoid g() {\n  Note("session up");\n'
                     '  Note("given up: " + why);\n  Other("not a note at all");\n}\n',
}


class CheckDocs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-docs-")
        subprocess.run(["git", "init", "-q", self.root], check=True)
        self.write("README.md", README)
        self.write("docs/operating.md", "# Operating\n\n## Logs\n\nSee [messages](messages.md#group).\n")
        self.write("docs/messages.md", MESSAGES)
        for name, text in SOURCES.items():
            self.write(name, text)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, name, text, track=True):
        """Writes a file of the tree, one git tracks unless track is false."""
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if track:
            subprocess.run(["git", "-C", self.root, "add", "--", name], check=True)

    def check(self, *checks):
        run = subprocess.run([sys.executable, SCRIPT, "--root", self.root, *checks], capture_output=True, text=True)
        return run.returncode, run.stdout

    def test_a_sound_tree_passes(self):
        self.assertEqual(self.check("links", "readme", "messages"), (0, ""))

    def test_a_message_missing_from_the_list_fails(self):
        cases = [
            ("a family's new line", "app/Server.cpp",
             SOURCES["app/Server.cpp"].replace("}", '  Log(0, "Port server gone: " + why);\n}'), "Port server gone:"),
            ("a family's line changed", "app/Server.cpp",
             SOURCES["app/Server.cpp"].replace("not started: ", "did not start: "), "Port server did not start:"),
            ("a part after the first words", "app/Server.cpp",
             SOURCES["app/Server.cpp"].replace('" + why', '" + why + "; tried again"'), "; tried again"),
            ("a note of a listed file", "app/Notes.cpp",
             SOURCES["app/Notes.cpp"].replace('"session up"', '"session down"'), "session down"),
        ]
        for what, name, text, piece in cases:
            with self.subTest(what):
                self.write(name, text)
                status, out = self.check("messages")
                self.assertEqual(status, 1)
                self.assertIn(piece, out)
                self.write(name, SOURCES[name])

    def test_an_operator_line_of_a_log_call_is_held_by_its_call_site(self):
        doc = MESSAGES + "\n### Others\n\n`Node \u2116<n> lost in <method>`, `a (b) <x> c d`.\n"
        self.write("docs/messages.md", doc)
        sound = ('void h() {\n  LogCriticalError("Node \\xE2\\x84\\x96" + n + " lost", "in", 0);\n'
                 '  // Log(0, "a comment is no call");\n  Log(3, "a trace is no operator line");\n'
                 '  q.Log(1, "a (b) " +\n         f(x, "c d"));\n}\n')
        self.write("plugins/p/Calls.cpp", sound)
        self.assertEqual(self.check("messages"), (0, ""))
        cases = [
            ("a levelled line", 'Log(0, "Brand new words " + x);', 'plugins/p/Calls.cpp:7: Log(0, ...): the line\'s '
             'text "Brand new words" is not in docs/messages.md'),
            ("a program line", 'ProgramLog(name + " went away");', 'plugins/p/Calls.cpp:7: ProgramLog(...): the '
             'line\'s text "went away" is not in docs/messages.md'),
            ("a line after the first words", 'Log(2, "Node " + n + " lost in the fog");', 'plugins/p/Calls.cpp:7: '
             'Log(2, ...): the line\'s text "lost in the fog" is not in docs/messages.md'),
        ]
        for what, call, fault in cases:
            with self.subTest(what):
                self.write("plugins/p/Calls.cpp", sound.replace("}\n", "  " + call + "\n}\n"))
                self.assertEqual(self.check("messages"), (1, fault + "\n"))

    def test_only_the_files_git_tracks_are_read(self):
        # A second build in the tree (its compiler probe, a generated source
        # that logs) and a file nobody added are no sources of the system.
        self.write("docs/architecture.md", "`app/Server.cpp`, `app/Notes.cpp`\n")
        self.assertEqual(self.check("files", "messages"), (0, ""))
        for name, text in [("out/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\n"),
                           ("out/CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp", "int main() {}\n"),
                           ("out/protocol/generated/Made.cpp", 'void m() { Log(0, "Never listed anywhere"); }\n'),
                           ("app/Scratch.cpp", 'void s() { Log(1, "Port server for a try"); }\n')]:
            self.write(name, text, track=False)
        self.assertEqual(self.check("files", "messages"), (0, ""))
        # Once added, a file is the tree's.
        subprocess.run(["git", "-C", self.root, "add", "app/Scratch.cpp"], check=True)
        self.assertEqual(self.check("files", "messages"),
                         (1, "docs/architecture.md: names no app/Scratch.cpp\n"
                             'app/Scratch.cpp: message of "Port server" not in docs/messages.md: "Port server for a try"\n'
                             'app/Scratch.cpp:1: Log(1, ...): the line\'s text "Port server for a try" is not in '
                             'docs/messages.md\n'))

    def test_a_family_no_source_begins_fails(self):
        self.write("app/Server.cpp", "void f() {}\n")
        status, out = self.check("messages")
        self.assertEqual(status, 1)
        self.assertIn('no literal of the sources begins with "Port server"', out)

    def test_a_link_that_does_not_resolve_fails(self):
        for target, fault in [("docs/nothing.md", "no docs/nothing.md"), ("docs/operating.md#nowhere", "no heading #nowhere"),
                              ("../outside.md", "no ../outside.md")]:
            with self.subTest(target):
                self.write("README.md", README + f"[x]({target})\n")
                status, out = self.check("links")
                self.assertEqual(status, 1)
                self.assertIn(fault, out)
        self.write("README.md", README + "[web](https://example.org/x) and `[code](nowhere.md)`\n")
        self.assertEqual(self.check("links"), (0, ""))

    def test_the_readme_keeps_its_size_and_its_two_commands(self):
        self.write("README.md", README + "line\n" * 150)
        self.assertIn("more than 150", self.check("readme")[1])
        self.write("README.md", README.replace("scripts/test", "scripts/other"))
        self.assertIn("does not name scripts/test", self.check("readme")[1])


    def fake_tools(self, usage_of_ctlsim="ctlsim --port P [--verbose]", more=""):
        """A bin folder of scripts that print a usage and, as the program
        does, keep a log beside themselves."""
        folder = os.path.join(self.root, "bin")
        os.makedirs(folder, exist_ok=True)
        for tool in ("MUVABavexSoftswitch", "ctlsim", "portclient", "msgtool", "stopevent", "scmboot"):
            usage = usage_of_ctlsim if tool == "ctlsim" else tool + " [N]"
            path = os.path.join(folder, tool)
            self.write(path, f'#!/bin/sh\nmkdir -p "$(dirname "$0")/Logs"\necho "usage: $0 {usage[len(tool) + 1:]}"\necho "{more}"\n')
            os.chmod(path, 0o755)
        return folder

    def test_the_tools_usage_agrees_and_the_bin_folder_stays_as_it_was(self):
        self.write("docs/tools.md", "    ctlsim --port P [--verbose]\n\n`--port`, `--verbose`\n\n" +
                   "".join(f"    {t} [N]\n" for t in ("MUVABavexSoftswitch", "portclient", "msgtool", "stopevent",
                                                        "scmboot")))
        folder = self.fake_tools()
        self.assertEqual(self.check("--bin", folder, "tools"), (0, ""))
        self.assertFalse(os.path.exists(os.path.join(folder, "Logs")))
        for usage, more, fault in [("ctlsim --port P [--verbose] [--quiet]", "", "the usage of ctlsim is not"),
                                   ("ctlsim --port P [--verbose]", "  --quiet  says less", "option --quiet is not")]:
            with self.subTest(fault):
                status, out = self.check("--bin", self.fake_tools(usage, more), "tools")
                self.assertEqual(status, 1)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
