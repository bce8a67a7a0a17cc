#!/usr/bin/env python3
"""check.py SOURCE_DIR BUILD_DIR: every switch over a generated CHOICE index
in the program's sources is one the compiler holds to its alternatives.

The switches are found in the sources outside tests/, bench/ and fuzz/ (a
switch whose first case is an alternative of a generated CHOICE). Each file
that holds some is compiled, as the build compiles it (its command in
compile_commands.json, with warnings as errors; a header with the command of
a source of its folder), twice: as it stands, which must compile, and with the first case of
each such switch changed to an index no alternative has, where the compiler
must name each left-out alternative at its switch. A switch with a default
takes the missing alternative silently and fails the check.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SKIPPED = {"tests", "bench", "fuzz", ".git"}
SUFFIXES = (".cpp", ".h")


def generated_enumerators(build):
    """{enumerator: (enum type, count constant)} of every generated CHOICE."""
    folder = os.path.join(build, "protocol", "generated", "protocol")
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".h"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"enum (\w+)_Alternative : int32_t \{([^}]*)\};", text):
            choice = m.group(1)
            for item in re.findall(r"(\w+) = \d+,", m.group(2)):
                found[item] = (choice + "_Alternative", choice + "_AlternativeCount")
    return found


def sources(root, build):
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top in SKIPPED or top.startswith("build") or not os.path.isdir(path):
            continue
        if os.path.abspath(path) == os.path.abspath(build):
            continue
        for folder, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def blank_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def switches(text, enumerators):
    """(line of the switch, first case's enumerator, its offset) of each
    switch whose first case names a generated alternative."""
    code = blank_comments(text)
    found = []
    for s in re.finditer(r"\bswitch\s*\(", code):
        c = re.compile(r"\bcase\s+(\w+)\s*:(?!:)").search(code, s.end())
        if c and c.group(1) in enumerators:
            found.append((code.count("\n", 0, s.start()) + 1, c.group(1), c.start(1)))
    return found


def compile_commands(build):
    """{source: (folder, arguments)}: the command that compiles it with
    warnings as errors (a test target may compile it again without), or in
    a build that keeps warnings warnings, its first with -Werror added."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    strict, plain = {}, {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        file = os.path.abspath(e["file"])
        if "-Werror" in args:
            strict.setdefault(file, (e["directory"], args))
        else:
            plain.setdefault(file, (e["directory"], args[:1] + ["-Werror"] + args[1:]))
    return {**plain, **strict}


def command_for(root, rel, strict):
    """The command of the file, or for a header that of a source in its
    folder or the nearest one above."""
    path = os.path.abspath(os.path.join(root, rel))
    if path in strict:
        return strict[path]
    folder = os.path.dirname(path)
    while folder.startswith(os.path.abspath(root)):
        for file in sorted(strict):
            if os.path.dirname(file) == folder:
                return strict[file]
        folder = os.path.dirname(folder)
    return None


def syntax_command(args, source):
    """The compile command for text on standard input, with no output."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD") or os.path.abspath(a) == source:
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-x", "c++", "-"]


def run(directory, args, overlay, root, rel):
    # The file is read from the overlay; what it includes beside itself and
    # by its path from the root, from the tree.
    command = args[:1] + ["-iquote", overlay, "-iquote", os.path.join(root, os.path.dirname(rel))] + args[1:]
    env = dict(os.environ, LC_ALL="C")  # the compiler's messages in plain quotes
    p = subprocess.run(command, input='#include "%s"\n' % rel, cwd=directory, capture_output=True, text=True,
                       env=env)
    return p.returncode, p.stdout + p.stderr


def check_file(root, rel, found, enumerators, strict):
    command = command_for(root, rel, strict)
    if command is None:
        return ["%s: no compile command for it or a source beside it" % rel]
    directory, args = command
    args = syntax_command(args, os.path.abspath(os.path.join(root, rel)))
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        text = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as overlay:
        target = os.path.join(overlay, rel)
        os.makedirs(os.path.dirname(target))
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
        code, output = run(directory, args, overlay, root, rel)
        if code != 0:
            return ["%s does not compile as it stands:\n%s" % (rel, output)]
        dropped = text
        for _, label, at in sorted(found, key=lambda s: -s[2]):
            enum, count = enumerators[label]
            dropped = dropped[:at] + "static_cast<%s>(%s)" % (enum, count) + dropped[at + len(label):]
        with open(target, "w", encoding="utf-8") as f:
            f.write(dropped)
        code, output = run(directory, args, overlay, root, rel)
        for line, label, _ in found:
            named = re.search(r"%s:%d:\d+: error: enumeration value '%s' not handled in switch"
                              % (re.escape(rel), line, label), output)
            if code != 0 and named:
                print("%s:%d: held to every alternative (without %s: refused)" % (rel, line, label))
            else:
                failures.append("%s:%d: without its case %s the compiler names no missing alternative "
                                "there (a default takes it)" % (rel, line, label))
        if failures:
            failures.append("the compiler on %s without those cases:\n%s" % (rel, output))
    return failures


def main():
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    enumerators = generated_enumerators(build)
    strict = compile_commands(build)
    work = []
    for rel in sources(root, build):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            found = switches(f.read(), enumerators)
        if found:
            work.append((rel, found))
    if not work:
        print("FAIL: no switch over a generated CHOICE index found; the scan is broken")
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda w: check_file(root, w[0], w[1], enumerators, strict), work))
    failures = [f for r in results for f in r]
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
