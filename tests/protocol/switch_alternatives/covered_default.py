#!/usr/bin/env python3
"""covered_default.py SOURCE_DIR BUILD_DIR CLANG: no switch of the program
over an enum names every item and has a default as well.

Such a default takes a new item silently, where the compiler would warn of
it at every switch that misses it. A value no name has (an octet read from a
peer, a code a caller passes unnamed) is handled after the switch, which each
case leaves by return, or before it.

clang's -Wcovered-switch-default finds them: each program source outside
tests/, bench/ and fuzz/ that holds a switch is compiled with its build
command's include paths and definitions, with only that warning on. First a
snippet with such a switch must be named, so that a compiler that lets the
warning pass cannot pass the check.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import command_for, compile_commands, files_with_switch  # noqa: E402

WARNING = "-Wcovered-switch-default"
KEPT = ("-I", "-D", "-U", "-iquote", "-isystem", "-std=", "-include")
SNIPPET = """enum class Colour { Red, Green };
int Code(Colour c) {
  switch (c) {
    case Colour::Red: return 1;
    case Colour::Green: return 2;
    default: return 0;
  }
}
"""


def front_end_flags(args):
    """The build command's flags that change what the source means."""
    out, i = [], 1
    while i < len(args):
        a = args[i]
        if a in ("-I", "-D", "-U", "-iquote", "-isystem", "-include") and i + 1 < len(args):
            out += [a, args[i + 1]]
            i += 2
            continue
        if a.startswith(KEPT):
            out.append(a)
        i += 1
    return out


def run(clang, directory, flags, include):
    command = [clang] + flags + ["-fsyntax-only", "-Wno-everything", WARNING, "-x", "c++", "-"]
    p = subprocess.run(command, input='#include "%s"\n' % include, cwd=directory, capture_output=True,
                       text=True, env=dict(os.environ, LC_ALL="C"))
    return p.returncode, p.stdout + p.stderr


def check_file(clang, root, rel, strict):
    """(failures, diagnostics) of one file."""
    command = command_for(root, rel, strict)
    if command is None:
        return ["%s: no compile command for it or a source beside it" % rel], set()
    directory, args = command
    flags = front_end_flags(args) + ["-iquote", os.path.join(root, os.path.dirname(rel))]
    code, output = run(clang, directory, flags, os.path.join(root, rel))
    if code != 0:
        return ["%s does not compile with %s:\n%s" % (rel, os.path.basename(clang), output)], set()
    found = set()
    for m in re.finditer(r"^(\S+?):(\d+):\d+: warning: .*\[%s\]" % WARNING, output, re.M):
        path = os.path.relpath(os.path.abspath(os.path.join(directory, m.group(1))), root)
        found.add("%s:%s" % (path, m.group(2)))
    return [], found


def main():
    root, build, clang = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    if clang.endswith("NOTFOUND"):
        print("FAIL: clang++ not found (scripts/packages.txt names clang)")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        probe = os.path.join(folder, "covered.cpp")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(SNIPPET)
        code, output = run(clang, folder, ["-std=c++20"], probe)
        if WARNING not in output:
            print("FAIL: %s names no covered switch with a default; the check is blind:\n%s" % (clang, output))
            return 1
    strict = compile_commands(build)
    work = files_with_switch(root, build)
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda rel: check_file(clang, root, rel, strict), work))
    failures = [f for r, _ in results for f in r]
    covered = sorted({d for _, found in results for d in found})
    print("%d files with a switch compiled" % len(work))
    failures += ["%s: a switch that names every item of its enum has a default" % d for d in covered]
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
