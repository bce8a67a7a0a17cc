"""Parser for the subset of ASN.1 (X.680, X.681) that the protocol source and
the coder's test module use.

Accepted: module headers with a tag default (IMPLICIT, EXPLICIT or AUTOMATIC)
and IMPORTS; type assignments of SEQUENCE, SET, CHOICE, SEQUENCE OF, SET OF
(with an optional SIZE), ENUMERATED (numbers optional), INTEGER (with an
optional value range, MIN and MAX allowed, and an extension marker),
BOOLEAN, NULL, OCTET STRING and BIT STRING (with an optional SIZE), OBJECT
IDENTIFIER, REAL, the character-string types (with optional SIZE and FROM
constraints), a tagged type, references to named types and the fields of
an information object class (CLASS.&field with a table constraint);
components and alternatives with a context tag [n] (optionally IMPLICIT or
EXPLICIT; without one only under AUTOMATIC TAGS), OPTIONAL and DEFAULT
components, extension markers and extension groups [[ ]], and WITH
COMPONENTS presence constraints; information object classes, objects and
object sets.  Anything else is refused with its line number, so that the
source cannot silently say more than the generator understands; so are a
number that the node's field for it cannot hold and a hyphen in a name that
becomes a C++ name.
"""

import re

CHAR_STRINGS = ("IA5String", "NumericString", "PrintableString", "VisibleString")

# What the nodes' fields hold: INTEGER bounds, item numbers, DEFAULT and
# identifier values are signed 32-bit words, sizes are not negative, tag
# numbers are unsigned 32-bit words.
INT32 = (-2 ** 31, 2 ** 31 - 1)
SIZE = (0, 2 ** 31 - 1)
TAG = (0, 2 ** 32 - 1)


class AsnError(Exception):
    pass


class Line(int):
    """A line number that knows the file it is a line of."""

    def __new__(cls, number, source=None):
        line = super().__new__(cls, number)
        line.source = source
        return line


def at(line):
    """Where a line is, for a refusal: "FILE: line N" (or "line N")."""
    source = getattr(line, "source", None)
    return "%s: line %d" % (source, line) if source else "line %d" % line


def check_fits(number, limits, line, what):
    """Refuses a number that the node's field cannot hold."""
    if not limits[0] <= number <= limits[1]:
        raise AsnError("line %d: %s %d is outside %d..%d, what the nodes hold" % (
            line, what, number, limits[0], limits[1]))


def check_cpp_name(name, line, what):
    """Refuses a hyphen in a name that becomes a C++ name: of a module, a
    type, a component or alternative, an object. (Item names reach only the
    nodes' texts and keep theirs.)"""
    if "-" in name:
        raise AsnError("line %d: the %s name %s has a hyphen, which a C++ name cannot hold" % (line, what, name))


class Type:
    """One ASN.1 type as written.

    kind: SEQUENCE, SET, CHOICE, SEQUENCE_OF, SET_OF, ENUMERATED, INTEGER,
    BOOLEAN, NULL, OCTET_STRING, BIT_STRING, OBJECT_IDENTIFIER, REAL, a
    character-string kind, TAGGED (a tag over `element`), OPEN_ID and OPEN
    (the value field and the type field of an information object class), or
    REF (a reference to a named type, in `ref`).
    """

    def __init__(self, kind, line):
        self.kind = kind
        self.line = line
        self.members = []       # Member list for SEQUENCE, SET and CHOICE
        self.root_count = None  # members (or items) before the extension marker
        self.additions_end = None  # index after a second extension marker
        self.groups = []        # (first, last) member indexes of each extension group
        self.element = None     # element Type of SEQUENCE OF / SET OF, base of TAGGED
        self.items = []         # (name, number) of ENUMERATED
        self.lower = None       # INTEGER bounds / SIZE bounds
        self.upper = None
        self.extensible = False  # the range or SIZE has an extension marker
        self.alphabet = None    # FROM: the permitted characters, ascending
        self.constrained = False  # a constraint was written, even (MIN..MAX)
        self.presence = None    # WITH COMPONENTS: (full, {member name: PRESENT/ABSENT/OPTIONAL})
        self.tag = None         # TAGGED: number and kind
        self.tag_kind = None
        self.cls = None         # OPEN_ID / OPEN: class, field, object set, related component
        self.field = None
        self.object_set = None
        self.relation = None
        self.ref = None

    def __repr__(self):
        return "Type(%s)" % (self.ref or self.kind)


class Member:
    """A component of a SEQUENCE or SET or an alternative of a CHOICE."""

    def __init__(self, name, tag, tag_kind, type_, optional, line):
        self.name = name
        self.tag = tag             # None: no tag written
        self.tag_kind = tag_kind   # None (module default), "IMPLICIT", "EXPLICIT"
        self.type = type_
        self.optional = optional
        self.default = None        # DEFAULT value as written (a number or a word)
        self.line = line


class InfoClass:
    """An information object class: its fields (name -> ("value", Type) or
    ("type", None)) and its defined syntax (tokens), if any."""

    def __init__(self, line):
        self.line = line
        self.fields = {}
        self.syntax = None


class InfoObject:
    """One object of a class: field name -> number (value field) or Type."""

    def __init__(self, name, cls, line):
        self.name = name
        self.cls = cls
        self.line = line
        self.settings = {}


class Module:
    def __init__(self, name, tag_default, line):
        self.name = name
        self.tag_default = tag_default
        self.line = line
        self.imports = {}          # type name -> module name
        self.uses = []             # imported module names, in source order
        self.assignments = []      # (name, Type) in source order
        self.classes = {}          # class name -> InfoClass
        self.objects = {}          # object name -> InfoObject
        self.object_sets = {}      # set name -> (class name, [object names], line)


_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>--.*?(--|$))
  | (?P<assign>::=)
  | (?P<ellipsis>\.\.\.)
  | (?P<range>\.\.)
  | (?P<number>-?\d+)
  | (?P<word>[A-Za-z][A-Za-z0-9_-]*)
  | (?P<field>&[A-Za-z][A-Za-z0-9_-]*)
  | (?P<text>"(?:[^"]|"")*")
  | (?P<punct>[{}()\[\],;|.@])
""", re.VERBOSE | re.MULTILINE)


def tokenize(text, source=None):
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
            tokens.append((value, Line(line, source)))
        line += value.count("\n")
        pos = m.end()
    return tokens


def is_text(tok):
    return tok is not None and tok.startswith('"')


class _Parser:
    def __init__(self, text, source=None):
        self.tokens = tokenize(text, source)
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

    def number(self, limits, what):
        line = self.line()
        tok = self.take()
        if not re.match(r"-?\d+$", tok):
            self.pos -= 1
            self.fail("expected a number")
        check_fits(int(tok), limits, line, what)
        return int(tok)

    # module ---------------------------------------------------------------
    def modules(self):
        mods = []
        while self.peek() is not None:
            mods.append(self.module())
        return mods

    def module(self):
        line = self.line()
        name = self.word()
        self.take("DEFINITIONS")
        tag_default = "EXPLICIT"
        if self.peek() in ("IMPLICIT", "EXPLICIT", "AUTOMATIC"):
            tag_default = self.take()
            self.take("TAGS")
        self.take("::=")
        self.take("BEGIN")
        check_cpp_name(name, line, "module")
        self.mod = Module(name, tag_default, line)
        mod = self.mod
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
            if self.peek() != "::=":
                self.information_object(tname, line)
                continue
            if not tname[0].isupper():
                self.fail("expected a type name")
            self.take("::=")
            if self.peek() == "CLASS":
                self.information_class(tname, line)
                continue
            check_cpp_name(tname, line, "type")
            t = self.type_()
            t.line = line
            mod.assignments.append((tname, t))
        return mod

    # information objects ----------------------------------------------------
    def information_class(self, name, line):
        self.take("CLASS")
        cls = InfoClass(line)
        self.take("{")
        while True:
            field = self.take()
            if not field.startswith("&"):
                self.pos -= 1
                self.fail("expected a field of the class")
            if field[1].isupper():
                cls.fields[field] = ("type", None)
            else:
                cls.fields[field] = ("value", self.type_())
                self.accept("UNIQUE")
            if self.peek() in ("OPTIONAL", "DEFAULT"):
                self.fail("optional fields of a class are not supported")
            if self.accept("}"):
                break
            self.take(",")
        if self.accept("WITH"):
            self.take("SYNTAX")
            self.take("{")
            cls.syntax = []
            while not self.accept("}"):
                tok = self.take()
                if tok in ("[", "]", ","):
                    self.pos -= 1
                    self.fail("optional groups in a defined syntax are not supported")
                if tok.startswith("&") and tok not in cls.fields:
                    self.pos -= 1
                    self.fail("the syntax names no field of the class")
                cls.syntax.append(tok)
        self.mod.classes[name] = cls

    def information_object(self, name, line):
        cls_name = self.word()
        cls = self.mod.classes.get(cls_name)
        if cls is None:
            self.pos -= 1
            self.fail("expected '::=' or the name of a class defined before")
        self.take("::=")
        if name[0].isupper():
            self.take("{")
            names = []
            while True:
                if self.peek() == "{":
                    self.fail("an object of a set needs a name of its own (it names the alternative)")
                names.append(self.word())
                if self.accept("}"):
                    break
                self.take("|")
            self.mod.object_sets[name] = (cls_name, names, line)
            return
        check_cpp_name(name, line, "object")
        obj = InfoObject(name, cls_name, line)
        self.take("{")
        if cls.syntax is not None:
            for tok in cls.syntax:
                if tok.startswith("&"):
                    obj.settings[tok] = self.setting(cls, tok)
                else:
                    self.take(tok)
            self.take("}")
        else:
            while True:
                field = self.take()
                if field not in cls.fields:
                    self.pos -= 1
                    self.fail("expected a field of class %s" % cls_name)
                obj.settings[field] = self.setting(cls, field)
                if self.accept("}"):
                    break
                self.take(",")
        missing = [f for f in cls.fields if f not in obj.settings]
        if missing:
            self.fail("object %s sets no %s" % (name, missing[0]))
        self.mod.objects[name] = obj

    def setting(self, cls, field):
        if cls.fields[field][0] == "type":
            return self.type_()
        return self.number(INT32, "the identifier")

    # types ----------------------------------------------------------------
    def type_(self):
        line = self.line()
        tok = self.take()
        if tok == "[":
            t = Type("TAGGED", line)
            self.pos -= 1
            t.tag, t.tag_kind = self.tag()
            t.element = self.type_()
            return t
        if tok in ("SEQUENCE", "SET"):
            if self.peek() in ("OF", "SIZE", "("):
                t = Type(tok + "_OF", line)
                if self.accept("("):
                    self.size(t)
                    self.take(")")
                elif self.peek() == "SIZE":
                    self.size(t)
                self.take("OF")
                t.element = self.type_()
                return t
            return self.constraints(self.members(tok, line))
        if tok == "CHOICE":
            return self.constraints(self.members("CHOICE", line))
        if tok == "ENUMERATED":
            return self.enumerated(line)
        if tok in ("INTEGER", "BOOLEAN", "NULL", "REAL") or tok in CHAR_STRINGS:
            return self.constraints(Type(tok, line))
        if tok in ("OCTET", "BIT"):
            self.take("STRING")
            return self.constraints(Type(tok + "_STRING", line))
        if tok == "OBJECT":
            self.take("IDENTIFIER")
            return Type("OBJECT_IDENTIFIER", line)
        if tok[0].isupper() and tok not in _KEYWORDS:
            if self.accept("."):
                return self.class_field(tok, line)
            t = Type("REF", line)
            t.ref = tok
            return t
        self.pos -= 1
        self.fail("unsupported type")

    def tag(self):
        """[n] and an optional IMPLICIT or EXPLICIT: (number, kind)."""
        self.take("[")
        if self.peek() in ("UNIVERSAL", "APPLICATION", "PRIVATE"):
            self.fail("only context-specific tags are supported")
        number = self.number(TAG, "the tag number")
        self.take("]")
        kind = None
        if self.peek() in ("IMPLICIT", "EXPLICIT"):
            kind = self.take()
        return number, kind

    def class_field(self, cls_name, line):
        field = self.take()
        if not field.startswith("&"):
            self.pos -= 1
            self.fail("expected a field of class %s" % cls_name)
        cls = self.mod.classes.get(cls_name)
        if cls is None or field not in cls.fields:
            self.pos -= 1
            self.fail("%s is no field of a class defined before" % field)
        t = Type("OPEN" if cls.fields[field][0] == "type" else "OPEN_ID", line)
        t.cls, t.field = cls_name, field
        self.take("(")
        self.take("{")
        t.object_set = self.word()
        self.take("}")
        if self.accept("{"):
            self.take("@")
            t.relation = self.word()
            self.take("}")
        self.take(")")
        if t.kind == "OPEN" and t.relation is None:
            self.fail("an open type needs the component that selects its object ({@name})")
        return t

    def constraints(self, t):
        """The parenthesized constraints after a type, each of a form its
        kind takes."""
        while self.peek() == "(":
            self.take("(")
            k = t.kind
            if self.peek() == "SIZE" and (k in CHAR_STRINGS or k in ("OCTET_STRING", "BIT_STRING")):
                self.size(t)
            elif self.peek() == "FROM" and k in CHAR_STRINGS:
                self.take("FROM")
                self.alphabet(t)
            elif self.peek() == "WITH" and k in ("SEQUENCE", "SET", "CHOICE"):
                self.with_components(t)
            elif k == "INTEGER":
                self.value_range(t, INT32, "the bound")
            else:
                self.fail("unsupported constraint")
            self.take(")")
        return t

    def value_range(self, t, limits, what):
        """lo..hi or a single value, and an optional extension marker; the
        opening and closing parentheses are the caller's."""
        lo = self.bound("MIN", limits, what)
        hi = lo
        if self.accept(".."):
            hi = self.bound("MAX", limits, what)
        elif lo is None:
            self.fail("expected '..'")
        if self.accept(","):
            self.take("...")
            t.extensible = True
        t.lower, t.upper, t.constrained = lo, hi, True
        if lo is not None and hi is not None and hi < lo:
            self.fail("empty range")

    def size(self, t):
        self.take("SIZE")
        self.take("(")
        self.value_range(t, SIZE, "the size")
        self.take(")")

    def alphabet(self, t):
        self.take("(")
        chars = set()
        while True:
            first = self.character_text()
            if self.accept(".."):
                last = self.character_text()
                if len(first) != 1 or len(last) != 1 or last < first:
                    self.fail("a range of the alphabet takes one character at each end")
                chars.update(chr(c) for c in range(ord(first), ord(last) + 1))
            else:
                chars.update(first)
            if self.accept(")"):
                break
            self.take("|")
        if t.alphabet is not None:
            self.fail("a second FROM constraint")
        t.alphabet = "".join(sorted(chars))
        t.constrained = True

    def character_text(self):
        tok = self.take()
        if not is_text(tok) or len(tok) < 3:
            self.pos -= 1
            self.fail("expected characters in double quotes")
        return tok[1:-1].replace('""', '"')

    def with_components(self, t):
        self.take("WITH")
        self.take("COMPONENTS")
        self.take("{")
        full = not self.accept("...")
        if not full and self.peek() != "}":
            self.take(",")
        marks = {}
        while not self.accept("}"):
            name = self.word()
            if self.peek() not in ("PRESENT", "ABSENT", "OPTIONAL"):
                self.fail("expected PRESENT, ABSENT or OPTIONAL")
            marks[name] = self.take()
            if self.peek() != "}":
                self.take(",")
        if t.presence is not None:
            self.fail("a second WITH COMPONENTS constraint")
        t.presence = (full, marks)

    def bound(self, open_word, limits, what):
        if self.accept(open_word):
            return None
        return self.number(limits, what)

    def members(self, kind, line):
        t = Type(kind, line)
        self.take("{")
        if self.accept("}"):
            return t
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
            elif self.peek() == "[" and self.peek(1) == "[":
                if markers != 1:
                    self.fail("an extension group outside the extension additions")
                self.take("[")
                self.take("[")
                first = len(t.members)
                t.members.append(self.member(kind))
                while self.accept(","):
                    t.members.append(self.member(kind))
                self.take("]")
                self.take("]")
                t.groups.append((first, len(t.members) - 1))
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
        check_cpp_name(name, line, "component" if kind != "CHOICE" else "alternative")
        tag, tag_kind = None, None
        if self.peek() == "[":
            tag, tag_kind = self.tag()
        elif self.mod.tag_default != "AUTOMATIC":
            self.take("[")
        t = self.type_()
        m = Member(name, tag, tag_kind, t, False, line)
        if self.accept("OPTIONAL"):
            if kind == "CHOICE":
                self.fail("OPTIONAL outside a SEQUENCE or SET")
            m.optional = True
        elif self.accept("DEFAULT"):
            if kind == "CHOICE":
                self.fail("DEFAULT outside a SEQUENCE or SET")
            default_line = self.line()
            tok = self.take()
            if not re.match(r"-?\d+$|[A-Za-z]", tok):
                self.pos -= 1
                self.fail("expected a number or a name as the default")
            if re.match(r"-?\d+$", tok):
                check_fits(int(tok), INT32, default_line, "the DEFAULT")
            m.default = tok
        return m

    def enumerated(self, line):
        t = Type("ENUMERATED", line)
        self.take("{")
        written = []  # (name, number or None, in the additions)
        while True:
            if self.accept("..."):
                if t.root_count is not None:
                    self.fail("second extension marker in ENUMERATED")
                t.root_count = len(written)
            else:
                name = self.word()
                number = None
                if self.accept("("):
                    number = self.number(INT32, "the item number")
                    self.take(")")
                written.append((name, number, t.root_count is not None))
            if self.accept("}"):
                break
            self.take(",")
        t.items = number_items(written)
        return t


def number_items(written):
    """(name, number) of each item: a root item without a number takes the
    smallest number no root item has, an addition without one the smallest
    above the additions before it that no root item has (X.680 20)."""
    root_numbers = {n for _, n, addition in written if not addition and n is not None}
    used = set(root_numbers)
    items = []
    last_addition = None
    for name, number, addition in written:
        if number is None:
            number = 0 if not addition or last_addition is None else last_addition + 1
            while number in used:
                number += 1
        used.add(number)
        if addition:
            last_addition = number
        items.append((name, number))
    return items


_KEYWORDS = {"SEQUENCE", "SET", "CHOICE", "ENUMERATED", "INTEGER", "BOOLEAN", "NULL",
             "OCTET", "BIT", "OBJECT", "REAL", "OPTIONAL", "DEFAULT", "END",
             "BEGIN", "IMPORTS", "FROM", "OF", "SIZE", "MIN", "MAX",
             "IMPLICIT", "EXPLICIT", "DEFINITIONS", "TAGS", "CLASS", "WITH",
             "COMPONENTS", "PRESENT", "ABSENT", "UNIQUE", "SYNTAX", "TRUE", "FALSE"}


def parse(text, source=None):
    """Parses the text of one or more modules (of the file source, which
    their lines then name); returns a list of Module."""
    return _Parser(text, source).modules()
