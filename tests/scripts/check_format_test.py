"""scripts/check-format over small repositories made in a scratch folder."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(TOP, "scripts", "check-format")

FORMATTED = "int Sum(int a, int b) { return a + b; }\n\nint Old( int x ){return x;}\n"


def git(root, *args):
    return subprocess.run(["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"] + list(args),
                          check=True, capture_output=True, text=True).stdout.strip()


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w") as f:
        f.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckFormat(unittest.TestCase):
    def setUp(self):
        """A repository with the tree's style, a file whose last line was
        never formatted, and its first commit as the base."""
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        git(self.root, "init", "-q")
        shutil.copy(os.path.join(TOP, ".clang-format"), self.root)
        write(self.root, "src/Sum.cpp", FORMATTED)
        git(self.root, "add", ".")
        git(self.root, "commit", "-qm", "base")
        write(self.root, "scripts/format-base", git(self.root, "rev-parse", "HEAD") + "\n")

    def test_changed_lines_are_held_and_no_others(self):
        # (what the change shows, the file after it, whether the check passes)
        cases = [
            ("an unchanged unformatted line is left alone", FORMATTED, True),
            ("a formatted line added", FORMATTED + "\nint Twice(int x) { return 2 * x; }\n", True),
            ("an unformatted line added", FORMATTED + "\nint Twice(int x){return 2*x;}\n", False),
            ("a formatted line altered into an unformatted one", FORMATTED.replace("a + b", "a+b"), False),
        ]
        for what, text, passes in cases:
            with self.subTest(what):
                write(self.root, "src/Sum.cpp", text)
                done = run(self.root)
                self.assertEqual(done.returncode, 0 if passes else 1, done.stdout + done.stderr)
                if not passes:
                    self.assertIn("src/Sum.cpp", done.stdout)
                    self.assertIn("FAIL: lines changed since", done.stdout)
                    self.assertNotIn("int Old(int x)", done.stdout)

    def test_a_committed_unformatted_change_fails(self):
        write(self.root, "src/New.h", "#pragma once\nint   Half(int x);\n")
        git(self.root, "add", ".")
        git(self.root, "commit", "-qm", "new")
        done = run(self.root)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("src/New.h", done.stdout)

    def test_a_lock_left_in_the_git_folder_by_a_killed_check_is_in_nobodys_way(self):
        # git clang-format's scratch index, locked as a check killed in its
        # middle leaves it: the next check runs all the same.
        write(self.root, os.path.join(".git", "clang-format-index.lock"), "")
        write(self.root, "src/Sum.cpp", FORMATTED + "\nint Twice(int x){return 2*x;}\n")
        done = run(self.root)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("FAIL: lines changed since", done.stdout)
        self.assertEqual(git(self.root, "status", "--porcelain", "--untracked-files=no"), "M src/Sum.cpp")

    def test_a_change_outside_c_and_cpp_is_not_formatted(self):
        write(self.root, "data/table.json", '{"a":1,\n   "b":2}\n')
        git(self.root, "add", ".")
        done = run(self.root)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_file_not_yet_added_is_held_and_a_build_folders_are_not(self):
        # (what the tree holds beyond the base, as (path, text, added), whether
        # the check passes, the files its diff names, what it says besides)
        cmake_build = [("out/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\n", False),
                       ("out/CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp", "int  main( ){return 0;}\n", False),
                       ("out/protocol/generated/protocol/Made.h", "#pragma once\nint   Made( );\n", False)]
        cases = [
            ("a new unformatted file nobody added", [("src/New.cpp", "int   Half(int x){return x/2;}\n", False)],
             False, ["src/New.cpp"], "clang-format -i src/New.cpp (not yet added)"),
            ("a new formatted file nobody added", [("src/New.cpp", "int Half(int x) { return x / 2; }\n", False)],
             True, [], ""),
            ("an unformatted row of a table file", [("src/Rows.def", "ROW(1,  one)\nROW( 2, two )\n", True)],
             False, ["src/Rows.def"], "run git clang-format"),
            ("a CMake build folder that git does not ignore", cmake_build, True, [], ""),
            ("a new file beside a build folder", cmake_build + [("src/New.h", "#pragma once\nint   Half( );\n", False)],
             False, ["src/New.h"], "clang-format -i src/New.h (not yet added)"),
        ]
        for what, files, passes, named, said in cases:
            with self.subTest(what):
                with tempfile.TemporaryDirectory() as copy:
                    root = os.path.join(copy, "tree")
                    shutil.copytree(self.root, root, symlinks=True)
                    for path, text, added in files:
                        write(root, path, text)
                        if added:
                            git(root, "add", path)
                    status = git(root, "status", "--porcelain", "--untracked-files=all")
                    done = run(root)
                    self.assertEqual(done.returncode, 0 if passes else 1, done.stdout + done.stderr)
                    self.assertEqual(sorted(set(re.findall(r"^\+\+\+ b/(\S+)", done.stdout, re.M))), named,
                                     done.stdout)
                    self.assertIn(said, done.stdout)
                    # What the user staged, or left unstaged, stays so.
                    self.assertEqual(git(root, "status", "--porcelain", "--untracked-files=all"), status)

    def test_what_cannot_be_seen_fails(self):
        # (what, how the tree is spoilt, what the check says)
        def missing_base(root):
            write(root, "scripts/format-base", "0123456789abcdef0123456789abcdef01234567\n")

        def no_base_file(root):
            os.remove(os.path.join(root, "scripts/format-base"))

        def no_checkout(root):
            shutil.rmtree(os.path.join(root, ".git"))

        for what, spoil, said in [("a base not in the clone", missing_base, "is not in this clone"),
                                  ("no base recorded", no_base_file, "scripts/format-base cannot be read"),
                                  ("no git checkout", no_checkout, "is no git checkout")]:
            with self.subTest(what):
                with tempfile.TemporaryDirectory() as copy:
                    root = os.path.join(copy, "tree")
                    shutil.copytree(self.root, root, symlinks=True)
                    spoil(root)
                    done = run(root)
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertIn(said, done.stdout)

    def test_a_shallow_clone_without_the_base_says_so(self):
        write(self.root, "src/Sum.cpp", FORMATTED + "\nint Twice(int x) { return 2 * x; }\n")
        git(self.root, "add", ".")
        git(self.root, "commit", "-qm", "later")
        with tempfile.TemporaryDirectory() as copy:
            clone = os.path.join(copy, "clone")
            subprocess.run(["git", "clone", "-q", "--depth", "1", "file://" + self.root, clone], check=True)
            write(clone, "scripts/format-base", open(os.path.join(self.root, "scripts/format-base")).read())
            done = run(clone)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertIn("a shallow one", done.stdout)


if __name__ == "__main__":
    unittest.main()
