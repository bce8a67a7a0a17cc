#!/usr/bin/env python3
"""check.py SOURCE_DIR BUILD_DIR: every switch over a generated CHOICE index
in the program's sources is one the compiler holds to its alternatives.

The switches are found in the sources outside tests/, bench/ and fuzz/ by
the type of their condition: each file with a switch that can see the
protocol's headers is compiled, as the build compiles it (its command in
compile_commands.json, with warnings as errors; a header with the command of
a source of its folder), with every switch's condition handed through a
probe, an identity function whose overload for each generated index type is
deprecated, so that the compiler names each switch over an index. That copy
must compile but for those warnings, and each switch so named must have an
alternative for its first case. Each file that holds some is compiled again
with the first case of each such switch changed to an index no alternative
has, where the compiler must name each left-out alternative at its switch.
A switch with a default takes the missing alternative silently and fails
the check.

A switch over a number made of an index (Underlying(m.body.index),
static_cast<int>(...), a C cast) would hide from that: its condition is no
index, its cases are numbers. So what each call, functional cast or C cast
of a condition takes is handed through a second probe, deprecated for each
index type too, and a switch whose condition converts an index, rather than
being one, is refused.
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


PROBE = "MuvaSwitchProbe"
CAST_PROBE = "MuvaCastProbe"
# Words before a parenthesis that take a type or give no value of it.
NOT_CALLS = {"sizeof", "alignof", "alignas", "decltype", "noexcept", "typeid", "requires"}


def generated_enumerators(build):
    """{enumerator: (enum type, count constant)} of every generated CHOICE."""
    found = {}
    for text in generated_headers(build):
        for m in re.finditer(r"enum class (\w+)_Alternative : int32_t \{([^}]*)\};", text):
            choice = m.group(1)
            for item in re.findall(r"(\w+) = \d+,", m.group(2)):
                found[item] = (choice + "_Alternative", choice + "_AlternativeCount")
    return found


def generated_folder(build):
    return os.path.join(build, "protocol", "generated")


def generated_headers(build):
    folder = os.path.join(generated_folder(build), "protocol")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".h"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                yield f.read()


def probe_header(enums):
    """The probe a switch's condition is handed through: the identity, named
    by a deprecation where the condition is a generated index."""
    lines = ['#include "protocol/MessageModule.h"',
             "template <class T> constexpr T %s(T value) { return value; }" % PROBE]
    lines += ['[[deprecated("a generated index")]] constexpr %s %s(%s value) { return value; }' % (e, PROBE, e)
              for e in sorted(enums)]
    lines.append("template <class T> constexpr T&& %s(T&& value) { return static_cast<T&&>(value); }" % CAST_PROBE)
    lines += ['[[deprecated("a generated index converted")]] constexpr %s %s(%s value) { return value; }'
              % (e, CAST_PROBE, e) for e in sorted(enums)]
    return "\n".join(lines) + "\n"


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


def files_with_switch(root, build):
    """The program's sources that hold a switch."""
    work = []
    for rel in sources(root, build):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            if re.search(r"\bswitch\s*\(", blank_comments(f.read())):
                work.append(rel)
    return work


def blank_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def switches(code, enumerators):
    """{line of the switch: (first case's enumerator or None, its offset)} of
    each switch, its first case an alternative of a generated CHOICE or not."""
    found = {}
    for s in re.finditer(r"\bswitch\s*\(", code):
        c = re.compile(r"\bcase\s+(\w+)\s*:(?!:)").search(code, s.end())
        label = c.group(1) if c and c.group(1) in enumerators else None
        found[code.count("\n", 0, s.start()) + 1] = (label, c.start(1) if label else None)
    return found


def closing(code, at):
    """The offset of the parenthesis that closes the one before at."""
    depth, i = 1, at
    while depth and i < len(code):
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        i += 1
    return i - 1


def conditions(code):
    """(switch's offset, condition's start, its end) of each switch."""
    for s in re.finditer(r"\bswitch\s*\(", code):
        yield s.start(), s.end(), closing(code, s.end())


def converted(code, start, end):
    """(start, end) of each operand a call, a functional cast or a C cast
    in the condition code[start:end] converts: the one argument of a call,
    what follows a C cast at the condition's start."""
    spans = []
    for m in re.finditer(r"\(", code[start:end]):
        at = start + m.start()
        close = closing(code, at + 1)
        inner = code[at + 1:close]
        before = re.search(r"(\w+|>)\s*$", code[start:at])
        if not before or before.group(1) in NOT_CALLS or not inner.strip() or inner.strip()[0] == "{":
            continue
        depth, top_comma = 0, False
        for c in inner:
            depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(c, 0)
            top_comma |= c == "," and depth == 0
        if not top_comma:
            spans.append((at + 1, close))
    lead = re.match(r"\s*\(", code[start:end])
    if lead:
        close = closing(code, start + lead.end())
        if re.match(r"\s*[\w(]", code[close + 1:end]) and not re.match(r"\s*\(", code[close + 1:end]):
            spans.append((close + 1, end))
    return spans


def probed(text, code):
    """The text with every switch's condition handed through the probe, and
    each operand it converts through the cast probe (on the switch's own
    lines, so that the lines stay)."""
    edits = []
    for _, start, end in conditions(code):
        edits += [(start, 0, PROBE + "("), (end, 0, ")")]
        # An operand closes before the condition does, and opens after it.
        edits += [e for a, b in converted(code, start, end) for e in ((a, 1, CAST_PROBE + "("), (b, -1, ")"))]
    for at, _, piece in sorted(edits, reverse=True):
        text = text[:at] + piece + text[at:]
    return text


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


def run(directory, args, overlay, root, rel, text, extra=()):
    """Compiles text as the file rel (in the overlay); what it includes
    beside itself and by its path from the root comes from the tree."""
    target = os.path.join(overlay, rel)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    command = args[:1] + ["-iquote", overlay, "-iquote", os.path.join(root, os.path.dirname(rel))] + args[1:-3] + \
        list(extra) + args[-3:]
    env = dict(os.environ, LC_ALL="C")  # the compiler's messages in plain quotes
    p = subprocess.run(command, input='#include "%s"\n' % rel, cwd=directory, capture_output=True, text=True,
                       env=env)
    return p.returncode, p.stdout + p.stderr


def check_file(root, build, rel, enumerators, strict, probe):
    """(failures, lines of the switches held) of one file."""
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        text = f.read()
    code = blank_comments(text)
    found = switches(code, enumerators)
    labelled = {line for line, (label, _) in found.items() if label}
    command = command_for(root, rel, strict)
    if command is None or not any(generated_folder(build) in a for a in command[1]):
        if labelled:
            return ["%s: no compile command that sees the protocol for it or a source beside it" % rel], []
        return [], []  # the file cannot name a generated index
    directory, args = command
    args = syntax_command(args, os.path.abspath(os.path.join(root, rel)))
    with tempfile.TemporaryDirectory() as overlay:
        code_, output = run(directory, args, overlay, root, rel, probed(text, code), ["-include", probe])
        named = re.compile(r"^(?:[^:\n]*/)?%s:(\d+):\d+: (?:error|warning): '[^']*(%s|%s)\((\w+)\)' is deprecated"
                           % (re.escape(rel), PROBE, CAST_PROBE), re.M)
        typed, casts = {}, {}
        for line, probe_name, enum in named.findall(output):
            (typed if probe_name == PROBE else casts)[int(line)] = enum
        others = [l for l in output.splitlines() if re.search(r": (?:fatal )?error: ", l) and not named.match(l)]
        if others:
            return ["%s does not compile as it stands:\n%s" % (rel, output)], []
        failures = ["%s:%d: a switch over %s whose first case names no alternative" % (rel, line, typed[line])
                    for line in sorted(typed) if line not in labelled]
        # A converted index is named on the line of its operand: each belongs
        # to the switch whose condition holds that line.
        spans = [(code.count("\n", 0, at) + 1, code.count("\n", 0, end) + 1) for at, _, end in conditions(code)]
        for line, enum in sorted(casts.items()):
            switch = max((first for first, last in spans if first <= line <= last), default=line)
            if switch not in typed:
                failures.append("%s:%d: a switch over a number made of %s: switch over the index itself, so that "
                                "the compiler holds it to its alternatives" % (rel, switch, enum))
        failures += ["%s:%d: a switch whose first case is an alternative, over no generated index" % (rel, line)
                     for line in sorted(labelled - set(typed))]
        held = sorted(labelled & set(typed))
        if not held:
            return failures, []
        dropped = text
        for line in sorted(held, key=lambda l: -found[l][1]):
            label, at = found[line]
            enum, count = enumerators[label]
            dropped = dropped[:at] + "static_cast<%s>(%s)" % (enum, count) + dropped[at + len(label):]
        code_, output = run(directory, args, overlay, root, rel, dropped)
        missing = []
        for line in held:
            label = found[line][0]
            named = re.search(r"%s:%d:\d+: error: enumeration value '%s' not handled in switch"
                              % (re.escape(rel), line, label), output)
            if code_ != 0 and named:
                print("%s:%d: held to every alternative (without %s: refused)" % (rel, line, label))
            else:
                missing.append("%s:%d: without its case %s the compiler names no missing alternative "
                               "there (a default takes it)" % (rel, line, label))
        if missing:
            missing.append("the compiler on %s without those cases:\n%s" % (rel, output))
    return failures + missing, held


def main():
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    enumerators = generated_enumerators(build)
    strict = compile_commands(build)
    work = files_with_switch(root, build)
    with tempfile.TemporaryDirectory() as folder:
        probe = os.path.join(folder, "switch_probe.h")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(probe_header({enum for enum, _ in enumerators.values()}))
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda rel: check_file(root, build, rel, enumerators, strict, probe), work))
    failures = [f for r, _ in results for f in r]
    held = sum(len(h) for _, h in results)
    print("%d switches over a generated index found by their condition's type" % held)
    if not held:
        failures.append("no switch over a generated CHOICE index found; the scan is broken")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
