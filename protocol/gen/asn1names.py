"""The C++ names the generated code declares, held against each other and
against the run-time headers it includes, so that a name the compiler would
refuse is refused here, with the line of the ASN.1 text that makes it.

A part's headers are included together (MessageModule.h brings in every
part), so every name a header declares shares one scope with the others and
with the run-time's; the names a part's source keeps in its unnamed namespace
share the scope of that source alone. The members of each struct and union
are held against each other.
"""

import os
import re

from asn1model import CPP_KEYWORDS
from asn1parse import AsnError, at

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Words that declare no name of their own: the keywords, and the two that
# mean something after a class's name.
CPP_WORDS = CPP_KEYWORDS | {"final", "override"}

_LEXEME = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<text>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<directive>^[ \t]*\#[^\n]*)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>[^\s\w])
""", re.S | re.M | re.X)

_TAGS = ("struct", "class", "union", "enum")


def _strip_prefix(stmt):
    """A declaration's words without its attributes and template head."""
    i = 0
    while i < len(stmt):
        if stmt[i] == "[" and stmt[i + 1:i + 2] == ["["]:
            depth = 0
            while i < len(stmt):
                depth += {"[": 1, "]": -1}.get(stmt[i], 0)
                i += 1
                if depth == 0:
                    break
        elif stmt[i] == "template" and stmt[i + 1:i + 2] == ["<"]:
            depth = 0
            i += 1
            while i < len(stmt):
                depth += {"<": 1, ">": -1}.get(stmt[i], 0)
                i += 1
                if depth == 0:
                    break
        else:
            return stmt[i:]
    return []


def _top_level(stmt):
    """stmt split at its commas outside parentheses, brackets and angles."""
    pieces, piece, depth = [], [], 0
    for tok in stmt:
        if tok in ("(", "[", "<"):
            depth += 1
        elif tok in (")", "]", ">"):
            depth -= 1
        if tok == "," and depth == 0:
            pieces.append(piece)
            piece = []
        else:
            piece.append(tok)
    return pieces + [piece]


def _words(toks):
    return [t for t in toks if re.match(r"[A-Za-z_]\w*$", t) and t not in CPP_WORDS]


def _tag_name(stmt):
    """The name a struct, class, union or enum head declares, or None."""
    head = []
    for i, tok in enumerate(stmt):
        if tok == ":" and stmt[i + 1:i + 2] != [":"] and (i == 0 or stmt[i - 1] != ":"):
            break
        head.append(tok)
    names = _words(head[1:])
    return names[-1] if names else None


def _declared(stmt):
    """The names one declaration at namespace scope declares."""
    stmt = _strip_prefix(stmt)
    if not stmt or stmt[0] == "static_assert":
        return []
    if stmt[0] == "using":
        if stmt[1:2] == ["namespace"]:
            return []
        if "=" in stmt:
            return stmt[1:2]
        return _words(stmt)[-1:]
    if stmt[0] == "typedef":
        for i in range(len(stmt) - 3):
            if stmt[i:i + 2] == ["(", "*"] and stmt[i + 3] == ")":
                return [stmt[i + 2]]
        return _words(stmt)[-1:]
    if stmt[0] in _TAGS and "(" not in stmt:
        name = _tag_name(stmt)
        return [name] if name else []
    names = []
    for piece in _top_level(stmt):
        for i in range(len(piece) - 3):
            if piece[i:i + 2] == ["(", "*"] and piece[i + 3] == ")":
                names.append(piece[i + 2])
                break
        else:
            end = next((i for i, t in enumerate(piece) if t in ("(", "=", "[", "{")), len(piece))
            names += _words(piece[:end])[-1:]
    return names


def namespace_names(text):
    """The names that C++ text declares at namespace scope (in an unnamed
    namespace too, not in a named one): types, enumerators of an unscoped
    enum, functions, variables, aliases and macros."""
    text = text.replace("\\\n", "")
    names = []
    stack = []     # what each open brace opened: "scope", "enum", "named" or "body"
    ends = []      # whether closing that brace ends the declaration (a function's body)
    stmt = []      # the declaration at namespace scope read so far
    named = False  # its names are taken already (at its brace)
    enumerator = False
    depth = 0      # parentheses inside an enum's list

    def at_scope(upto):
        return all(k == "scope" for k in stack[:upto])

    for m in _LEXEME.finditer(text):
        kind, tok = m.lastgroup, m.group()
        if kind == "comment":
            continue
        if kind == "directive":
            d = re.match(r"[ \t]*#[ \t]*define[ \t]+(\w+)", tok)
            if d:
                names.append(d.group(1))
            continue
        if kind == "text":
            tok = "<text>"
        if stack and stack[-1] == "enum" and at_scope(-1):
            if tok == "}":
                stack.pop()
                ends.pop()
            elif tok in ("(", "["):
                depth += 1
            elif tok in (")", "]"):
                depth -= 1
            elif tok == "," and depth == 0:
                enumerator = True
            elif enumerator and kind == "word":
                names.append(tok)
                enumerator = False
            continue
        if not at_scope(len(stack)):
            if tok == "{":
                stack.append("body")
                ends.append(False)
            elif tok == "}":
                stack.pop()
                if ends.pop() and at_scope(len(stack)):
                    stmt, named = [], False
            continue
        if tok == "}":
            if stack:
                stack.pop()
                ends.pop()
            stmt, named = [], False
        elif tok == ";":
            if not named:
                names += _declared(stmt)
            elif _strip_prefix(stmt)[:1] == ["typedef"]:
                names += _words(stmt)[-1:]  # typedef struct { ... } Name;
            stmt, named = [], False
        elif tok == "{":
            head = _strip_prefix(stmt)
            if head[:1] == ["namespace"]:
                stack.append("named" if len(head) > 1 else "scope")
                ends.append(False)
                names += head[1:2]
                stmt, named = [], False
            elif head == ["extern", "<text>"]:
                stack.append("scope")
                ends.append(False)
                stmt, named = [], False
            elif head[:1] and head[0] in _TAGS and "(" not in head:
                name = _tag_name(head)
                if name:
                    names.append(name)
                scoped = head[0] == "enum" and head[1:2] in (["class"], ["struct"])
                stack.append("enum" if head[0] == "enum" and not scoped else "body")
                ends.append(False)
                enumerator, depth = True, 0
                named = True
                stmt.append("{}")
            else:
                function = "(" in head and ("=" not in head or head.index("(") < head.index("="))
                if not named:
                    names += _declared(head)
                stack.append("body")
                ends.append(function)
                named = True
                stmt.append("{}")
        else:
            stmt.append(tok)
    return names


def header_names(entries, root=ROOT):
    """{name: header} of every name that the headers entries (paths from the
    root) and the headers of the tree they include declare at namespace
    scope."""
    found = {}
    pending = list(entries)
    seen = set()
    while pending:
        path = pending.pop(0)
        if path in seen:
            continue
        seen.add(path)
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for name in namespace_names(text):
            found.setdefault(name, path)
        pending += [p for p in re.findall(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', text, re.M)
                    if os.path.isfile(os.path.join(root, p))]
    return found


class Scope:
    """Names already declared in one scope, each with what it is."""

    def __init__(self, outer=None):
        self.outer = outer
        self.names = {}

    def find(self, name):
        if name in self.names:
            return self.names[name]
        return self.outer.find(name) if self.outer is not None else None

    def declare(self, name, what, line):
        """Refuses a name this scope or an outer one holds already."""
        held = self.find(name)
        if held is not None:
            raise AsnError("%s: the %s %s is already %s" % (at(line), what, name, held))
        self.names[name] = "%s (line %d)" % (article(what), line)


def article(what):
    return ("an " if what[0] in "aeiou" else "a ") + what


def check_taken(owner, members, taken):
    """Refuses a member whose C++ name the generated code of its type uses
    for something else in the member's scope: members is [(C++ name, what it
    is, line)], taken {name: (where, what for)}."""
    for name, what, line in members:
        if name in taken:
            where, use = taken[name]
            raise AsnError("%s: the %s of %s takes the name %s, which %s uses for %s" % (
                at(line), what, owner, name, where, use))


def check_members(owner, members):
    """Refuses two members of one struct or union with one C++ name:
    members is [(C++ name, what it is, line)]."""
    held = {}
    for name, what, line in members:
        if name in held:
            first, first_line = held[name]
            raise AsnError("%s: the %s takes the C++ name %s, which the %s (line %d) of %s has" % (
                at(line), what, name, first, first_line, owner))
        held[name] = (what, line)


def check_names(emitters, runtime):
    """Refuses a name that the generated code would declare twice, or that
    the run-time ({name: header}) declares. The names of the headers come
    first and then the CHOICE enums' names, so that a CHOICE name meeting a
    type is told as the CHOICE's."""
    outer = Scope()
    for name, header in runtime.items():
        outer.names[name] = "a name of the run-time (%s)" % header
    shared = Scope(outer)
    for em in emitters:
        em.check_members()
        for name, what, line in em.header_names():
            shared.declare(name, what, line)
    for em in emitters:
        for name, line in em.choice_names():
            shared.declare(name, "CHOICE name", line)
    for em in emitters:
        local = Scope(shared)
        for name, what, line in em.source_names():
            local.declare(name, what, line)
