"""Parser for the subset of ASN.1 (X.680) that the protocol source uses.

Accepted: module headers with a tag default and IMPORTS; type assignments of
SEQUENCE, CHOICE, SEQUENCE OF, ENUMERATED, INTEGER (with an optional value
range, MIN and MAX allowed), BOOLEAN, NULL, OCTET STRING, BIT STRING,
OBJECT IDENTIFIER, REAL, the character-string types (with an optional SIZE
range) and references to named types; components and alternatives with a
context tag [n] (optionally IMPLICIT or EXPLICIT), OPTIONAL components and
extension markers.  Anything else is refused with its line number, so that
the source cannot silently say more than the generator understands.
"""

import re

CHAR_STRINGS = ("IA5String", "NumericString", "PrintableString", "VisibleString")


class AsnError(Exception):
    pass


class Type:
    """One ASN.1 type as written.

    kind: SEQUENCE, CHOICE, SEQUENCE_OF, ENUMERATED, INTEGER, BOOLEAN, NULL,
    OCTET_STRING, BIT_STRING, OBJECT_IDENTIFIER, REAL, a character-string
    kind, or REF (a reference to a named type, in `ref`).
    """

    def __init__(self, kind, line):
        self.kind = kind
        self.line = line
        self.members = []       # Member list for SEQUENCE and CHOICE
        self.root_count = None  # members (or items) before the extension marker
        self.additions_end = None  # index after a second extension marker
        self.element = None     # element Type of SEQUENCE OF
        self.items = []         # (name, number) of ENUMERATED
        self.lower = None       # INTEGER bounds / string SIZE bounds
        self.upper = None
        self.constrained = False  # a constraint was written, even (MIN..MAX)
        self.ref = None

    def __repr__(self):
        return "Type(%s)" % (self.ref or self.kind)


class Member:
    """A component of a SEQUENCE or an alternative of a CHOICE."""

    def __init__(self, name, tag, tag_kind, type_, optional, line):
        self.name = name
        self.tag = tag
        self.tag_kind = tag_kind   # None (module default), "IMPLICIT", "EXPLICIT"
        self.type = type_
        self.optional = optional
        self.line = line


class Module:
    def __init__(self, name, tag_default):
        self.name = name
        self.tag_default = tag_default
        self.imports = {}          # type name -> module name
        self.uses = []             # imported module names, in source order
        self.assignments = []      # (name, Type) in source order


_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>--.*?(--|$))
  | (?P<assign>::=)
  | (?P<ellipsis>\.\.\.)
  | (?P<range>\.\.)
  | (?P<number>-?\d+)
  | (?P<word>[A-Za-z][A-Za-z0-9_-]*)
  | (?P<punct>[{}()\[\],;|])
""", re.VERBOSE | re.MULTILINE)


def tokenize(text):
    tokens = []
    pos = 0
    line = 1
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise AsnError("line %d: unexpected character %r" % (line, text[pos]))
        kind = m.lastgroup
        value = m.group(kind)
        if kind not in ("space", "comment"):
            tokens.append((value, line))
        line += value.count("\n")
        pos = m.end()
    return tokens


class _Parser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.pos = 0

    def peek(self, ahead=0):
        i = self.pos + ahead
        return self.tokens[i][0] if i < len(self.tokens) else None

    def line(self):
        if self.pos < len(self.tokens):
            return self.tokens[self.pos][1]
        return self.tokens[-1][1] if self.tokens else 0

    def fail(self, what):
        raise AsnError("line %d: %s (found %r)" % (self.line(), what, self.peek()))

    def take(self, expected=None):
        tok = self.peek()
        if tok is None:
            self.fail("unexpected end of text")
        if expected is not None and tok != expected:
            self.fail("expected %r" % expected)
        self.pos += 1
        return tok

    def accept(self, expected):
        if self.peek() == expected:
            self.pos += 1
            return True
        return False

    def word(self):
        tok = self.take()
        if not re.match(r"[A-Za-z]", tok):
            self.pos -= 1
            self.fail("expected a name")
        return tok

    def number(self):
        tok = self.take()
        if not re.match(r"-?\d+$", tok):
            self.pos -= 1
            self.fail("expected a number")
        return int(tok)

    # module ---------------------------------------------------------------
    def modules(self):
        mods = []
        while self.peek() is not None:
            mods.append(self.module())
        return mods

    def module(self):
        name = self.word()
        self.take("DEFINITIONS")
        tag_default = "EXPLICIT"
        if self.peek() in ("IMPLICIT", "EXPLICIT", "AUTOMATIC"):
            tag_default = self.take()
            self.take("TAGS")
        if tag_default == "AUTOMATIC":
            self.fail("AUTOMATIC TAGS is not supported")
        self.take("::=")
        self.take("BEGIN")
        mod = Module(name, tag_default)
        if self.accept("IMPORTS"):
            while not self.accept(";"):
                names = [self.word()]
                while self.accept(","):
                    names.append(self.word())
                self.take("FROM")
                source = self.word()
                for n in names:
                    mod.imports[n] = source
                if source not in mod.uses:
                    mod.uses.append(source)
        while not self.accept("END"):
            line = self.line()
            tname = self.word()
            if not tname[0].isupper():
                self.fail("expected a type name")
            self.take("::=")
            t = self.type_()
            t.line = line
            mod.assignments.append((tname, t))
        return mod

    # types ----------------------------------------------------------------
    def type_(self):
        line = self.line()
        tok = self.take()
        if tok == "SEQUENCE":
            if self.accept("OF"):
                t = Type("SEQUENCE_OF", line)
                t.element = self.type_()
                return t
            return self.members("SEQUENCE", line)
        if tok == "CHOICE":
            return self.members("CHOICE", line)
        if tok == "ENUMERATED":
            return self.enumerated(line)
        if tok == "INTEGER":
            t = Type("INTEGER", line)
            if self.peek() == "(":
                self.value_range(t)
            return t
        if tok in CHAR_STRINGS:
            t = Type(tok, line)
            if self.accept("("):
                self.take("SIZE")
                self.value_range(t)
                self.take(")")
            return t
        if tok in ("BOOLEAN", "NULL", "REAL"):
            return Type(tok, line)
        if tok == "OCTET":
            self.take("STRING")
            return Type("OCTET_STRING", line)
        if tok == "BIT":
            self.take("STRING")
            return Type("BIT_STRING", line)
        if tok == "OBJECT":
            self.take("IDENTIFIER")
            return Type("OBJECT_IDENTIFIER", line)
        if tok[0].isupper() and tok not in _KEYWORDS:
            t = Type("REF", line)
            t.ref = tok
            return t
        self.pos -= 1
        self.fail("unsupported type")

    def value_range(self, t):
        self.take("(")
        lo = self.bound("MIN")
        self.take("..")
        hi = self.bound("MAX")
        self.take(")")
        t.lower, t.upper, t.constrained = lo, hi, True
        if lo is not None and hi is not None and hi < lo:
            self.fail("empty range")

    def bound(self, open_word):
        if self.accept(open_word):
            return None
        return self.number()

    def members(self, kind, line):
        t = Type(kind, line)
        self.take("{")
        markers = 0
        while True:
            if self.accept("..."):
                markers += 1
                if markers == 1:
                    t.root_count = len(t.members)
                elif markers == 2:
                    t.additions_end = len(t.members)
                else:
                    self.fail("more than two extension markers")
            else:
                t.members.append(self.member(kind))
            if self.accept("}"):
                break
            self.take(",")
        return t

    def member(self, kind):
        line = self.line()
        name = self.word()
        if not name[0].islower():
            self.fail("expected a component name")
        self.take("[")
        if self.peek() in ("UNIVERSAL", "APPLICATION", "PRIVATE"):
            self.fail("only context-specific tags are supported")
        tag = self.number()
        self.take("]")
        tag_kind = None
        if self.peek() in ("IMPLICIT", "EXPLICIT"):
            tag_kind = self.take()
        t = self.type_()
        optional = False
        if self.accept("OPTIONAL"):
            if kind != "SEQUENCE":
                self.fail("OPTIONAL outside a SEQUENCE")
            optional = True
        if self.peek() == "DEFAULT":
            self.fail("DEFAULT is not supported")
        return Member(name, tag, tag_kind, t, optional, line)

    def enumerated(self, line):
        t = Type("ENUMERATED", line)
        self.take("{")
        while True:
            if self.accept("..."):
                if t.root_count is not None:
                    self.fail("second extension marker in ENUMERATED")
                t.root_count = len(t.items)
            else:
                name = self.word()
                self.take("(")
                t.items.append((name, self.number()))
                self.take(")")
            if self.accept("}"):
                break
            self.take(",")
        return t


_KEYWORDS = {"SEQUENCE", "CHOICE", "ENUMERATED", "INTEGER", "BOOLEAN", "NULL",
             "OCTET", "BIT", "OBJECT", "REAL", "OPTIONAL", "DEFAULT", "END",
             "BEGIN", "IMPORTS", "FROM", "OF", "SIZE", "MIN", "MAX",
             "IMPLICIT", "EXPLICIT", "DEFINITIONS", "TAGS"}


def parse(text):
    """Parses the text of one or more modules; returns a list of Module."""
    return _Parser(text).modules()
