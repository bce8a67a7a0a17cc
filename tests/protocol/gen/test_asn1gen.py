"""The generator on a tiny module (the structs, enums and nodes it must emit,
the text it refuses) and on the protocol's own source."""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROTOCOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "protocol")
sys.path.insert(0, os.path.join(PROTOCOL, "gen"))

from asn1gen import generate  # noqa: E402
from asn1names import namespace_names  # noqa: E402
from asn1parse import AsnError  # noqa: E402

TINY = """
Tiny DEFINITIONS IMPLICIT TAGS ::= BEGIN
IMPORTS Code FROM Base;
Group ::= SEQUENCE {
    group  [0] INTEGER,
    trunks [1] SEQUENCE OF INTEGER,
    ...
}
Dtmf ::= SEQUENCE {
    threshold [0] SEQUENCE { a [0] INTEGER (0..65535), b [1] INTEGER (0..65535),
                             c [2] INTEGER (0..65535) },
    level     [1] SEQUENCE { d [0] INTEGER (0..65535) }
}
Pick ::= CHOICE {
    none  [0] NULL,
    group [1] Group,
    more  [2] Pick2,
    ...,
    late  [3] Code
}
Pick2 ::= CHOICE { text [0] IA5String (SIZE (1..64)), id [1] OBJECT IDENTIFIER }
Unit ::= SEQUENCE {
    ref  [0] Pick2,
    gain [1] INTEGER OPTIONAL,
    ssrc [2] INTEGER (MIN..MAX)
}
Colour ::= ENUMERATED { red(0), green(1), ... }
Name ::= IA5String
END
Base DEFINITIONS IMPLICIT TAGS ::= BEGIN
Code ::= INTEGER (0..7)
END
"""


class TinyModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = generate({"tiny.asn": TINY})
        cls.h = cls.files["Tiny.h"]
        cls.cpp = cls.files["Tiny.cpp"]

    def node(self, name):
        for line in self.cpp.splitlines():
            if line.startswith("const TypeNode %s = " % name):
                return line
        self.fail("no node " + name)

    def test_one_header_and_source_per_part(self):
        self.assertEqual(sorted(self.files), ["Base.cpp", "Base.h", "Tiny.cpp", "Tiny.h"])
        self.assertIn('#include "protocol/Base.h"', self.h)

    def test_structs_follow_components_with_present_flags(self):
        self.assertIn("struct Unit {\n  Pick2 ref;\n  int32_t gain;\n  int32_t gain_present;\n"
                      "  int32_t ssrc;\n};", self.h)
        self.assertIn("struct Pick {\n  Pick_Alternative index;\n  union {\n    int32_t none;\n"
                      "    Group group;\n    Pick2 more;\n    Code late;\n  };\n};", self.h)
        self.assertIn("using Group_INLINE_0 = SequenceOf;", self.h)
        # an ENUMERATED type is a scoped enum of its items' positions, the
        # names out of its scope; no number alias is left for it
        self.assertIn("enum class Colour : int32_t {\n  Colour_red = 0,\n  Colour_green = 1,\n};\n"
                      "using enum Colour;\n", self.h)
        self.assertNotIn("using Colour = int32_t;", self.h)
        # a struct comes after the types it holds by value
        self.assertLess(self.h.index("struct Pick2 {"), self.h.index("struct Unit {"))
        self.assertLess(self.h.index("struct Group {"), self.h.index("struct Pick {"))

    def test_each_choice_index_is_typed_by_the_enum_of_its_alternatives(self):
        # the scoped enum comes before the struct whose index it types, its
        # names brought out of its scope; the count is of its type but no
        # enumerator, so that a switch over every alternative needs no case
        # for it
        enum = ("// Alternatives of Pick: the values of its index.\n"
                "enum class Pick_Alternative : int32_t {\n  Pick_none = 0,\n  Pick_group = 1,\n"
                "  Pick_more = 2,\n  Pick_late = 3,\n};\nusing enum Pick_Alternative;\n"
                "// The first index no alternative of Pick has.\n"
                "constexpr Pick_Alternative Pick_AlternativeCount = static_cast<Pick_Alternative>(4);\n\n"
                "struct Pick {\n  Pick_Alternative index;\n")
        self.assertIn(enum, self.h)
        self.assertIn("  Pick2_id = 1,\n};\nusing enum Pick2_Alternative;\n"
                      "// The first index no alternative of Pick2 has.\n"
                      "constexpr Pick2_Alternative Pick2_AlternativeCount = static_cast<Pick2_Alternative>(2);\n\n"
                      "struct Pick2 {\n  Pick2_Alternative index;",
                      self.h)
        self.assertNotIn("_Alternative", self.cpp)
        # the layout the nodes describe: the index is the first 32-bit word
        for choice in ("Pick", "Pick2"):
            self.assertIn("static_assert(sizeof(%s::index) == sizeof(int32_t) && offsetof(%s, index) == 0, "
                          % (choice, choice), self.cpp)

    def test_inline_numbering_inline_types_first_then_tags(self):
        self.assertIn("tc_SEQUENCE_OF", self.node("yASN1_Group_INLINE_0"))
        self.assertIn(".TagNumber = 0, .Tagged = {.BaseType = &yASN1_INTEGER, .TagKind = tk_Implicit}",
                      self.node("yASN1_Group_INLINE_1"))
        self.assertIn(".TagNumber = 1, .Tagged = {.BaseType = &yASN1_Group_INLINE_0,",
                      self.node("yASN1_Group_INLINE_2"))
        # threshold SEQUENCE, its three INTEGERs, level SEQUENCE, its INTEGER;
        # then the tags of threshold, level, a, b, c and d
        kinds = ["tc_SEQUENCE", "tc_INTEGER", "tc_INTEGER", "tc_INTEGER", "tc_SEQUENCE", "tc_INTEGER"]
        for n, kind in enumerate(kinds):
            self.assertIn(".TypeClass = %s," % kind, self.node("yASN1_Dtmf_INLINE_%d" % n))
        self.assertIn("&yASN1_Dtmf_INLINE_0,", self.node("yASN1_Dtmf_INLINE_6"))
        self.assertIn("&yASN1_Dtmf_INLINE_4,", self.node("yASN1_Dtmf_INLINE_7"))
        self.assertIn("&yASN1_Dtmf_INLINE_1,", self.node("yASN1_Dtmf_INLINE_8"))
        self.assertIn("&yASN1_Dtmf_INLINE_5,", self.node("yASN1_Dtmf_INLINE_11"))
        self.assertNotIn("yASN1_Dtmf_INLINE_12", self.cpp)

    def test_choice_tags_are_explicit(self):
        self.assertIn("tk_Explicit", self.node("yASN1_Unit_INLINE_1"))   # ref: a CHOICE
        self.assertIn("tk_Implicit", self.node("yASN1_Unit_INLINE_2"))   # gain
        self.assertIn("tk_Explicit", self.node("yASN1_Pick_INLINE_2"))   # more
        self.assertIn("tk_Implicit", self.node("yASN1_Pick_INLINE_3"))   # late

    def test_node_fields(self):
        self.assertIn(".Offset = offsetof(Unit, gain), .Size = sizeof(Unit::gain), "
                      ".PresentOffset = offsetof(Unit, gain_present) - offsetof(Unit, gain)", self.cpp)
        self.assertIn("static_assert(offsetof(Unit, gain_present) == offsetof(Unit, gain) + sizeof(Unit::gain)",
                      self.cpp)
        self.assertIn(".UnionOffset = offsetof(Pick, none), .PresentSize = sizeof(Pick::index), "
                      ".RootCount = &yASN1_Pick_root", self.node("yASN1_Pick"))
        self.assertIn("const uint32_t yASN1_Pick_root = 3;", self.cpp)
        self.assertIn(".LowerBound = nullptr, .UpperBound = nullptr", self.node("yASN1_Unit_INLINE_0"))
        self.assertIn(".MinSize = 1, .MaxSize = &yASN1_Pick2_INLINE_0_max", self.node("yASN1_Pick2_INLINE_0"))
        self.assertIn(".IncludeComponent = Group_INLINE_0_AppendCallback", self.node("yASN1_Group_INLINE_0"))
        self.assertIn(".TypeClass = tc_DEFINED", self.node("yASN1_Name"))
        self.assertIn('{.Name = "green", .Number = 1, .ItemFlag = if_FromRoot, .Index = 1}', self.cpp)
        self.assertIn(".GetValue = ValueEnumGet, .PutValue = ValueEnumPut", self.node("yASN1_Colour"))

    def test_operation_families(self):
        for sig in ["void Group_Assign(Group* target, Group source, AssignFlags flags);",
                    "Group Group_Make(int32_t group, Group_INLINE_0 trunks);",
                    "int32_t* Group_INLINE_0_Modify(Group_INLINE_0* list, int32_t position);",
                    "void Group_INLINE_0_AppendCallback(void* list, void* element);",
                    "Pick Pick_Make_late(Code late);",
                    "Unit Unit_Make(Pick2 ref, int32_t ssrc);",
                    "int Name_Decode(OctetString encoding, Name* target);",
                    "Colour Colour_Set(Colour* value, Colour position);",
                    "void Tiny_Init();"]:
            self.assertIn(sig, self.h)
        # a SEQUENCE without heap parts has no Assign, Free or Decode
        self.assertIn("int Dtmf_Equal(Dtmf a, Dtmf b);", self.h)
        self.assertNotIn("Dtmf_Free", self.h)
        self.assertNotIn("Dtmf_Assign", self.h)
        self.assertIn("Dtmf_INLINE_0 Dtmf_INLINE_0_Make(int32_t a, int32_t b, int32_t c);", self.h)
        self.assertIn("  Base_Init();", self.cpp)

    def test_refused_text(self):
        bad = {
            "DEFAULT": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= SEQUENCE { a [0] INTEGER DEFAULT 1 } END",
            "unknown type": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= SEQUENCE { a [0] B } END",
            "IMPLICIT tag": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= SEQUENCE { a [0] IMPLICIT C } "
                            "C ::= CHOICE { x [0] NULL } END",
            "not imported": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= SEQUENCE { a [0] B } END "
                            "N DEFINITIONS IMPLICIT TAGS ::= BEGIN B ::= INTEGER END",
            "SET": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= SET { a [0] INTEGER } END",
            "a bound beyond 32 bits": "M DEFINITIONS IMPLICIT TAGS ::= BEGIN A ::= INTEGER (0..4294967295) END",
        }
        for what, text in bad.items():
            with self.subTest(what), self.assertRaises(AsnError):
                generate({"bad.asn": text})

    def test_refused_choice_names(self):
        # (what meets the name, ASN.1 text, line and name in the refusal)
        head = "M DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
        cases = [
            ("a type", head + "Pick ::= CHOICE {\n none [0] NULL }\nPick_none ::= INTEGER\nEND",
             "line 3: .*Pick_none is already a type"),
            ("an operation of another part",
             head + "IMPORTS Pick_a FROM N;\nPick ::= CHOICE { x [0] NULL,\n a_Init [1] NULL }\nEND\n"
             "N DEFINITIONS IMPLICIT TAGS ::= BEGIN Pick_a ::= SEQUENCE { x [0] INTEGER } END",
             "line 4: .*Pick_a_Init is already an operation"),
            ("another CHOICE's alternative",
             head + "A ::= CHOICE { b_c [0] NULL }\nA_b ::= CHOICE {\n c [0] NULL }\nEND",
             "line 4: .*A_b_c is already a CHOICE name \\(line 2\\)"),
            ("the enum's own name", head + "Pick ::= CHOICE { x [0] NULL }\nPick_Alternative ::= INTEGER\nEND",
             "line 2: .*Pick_Alternative is already a type"),
            ("an ENUMERATED item", head + "Colour ::= ENUMERATED { red(0) }\nColour_red ::= INTEGER\nEND",
             "line 3: .*Colour_red is already an enumerated item"),
        ]
        for what, text, refusal in cases:
            with self.subTest(what), self.assertRaisesRegex(AsnError, refusal):
                generate({"bad.asn": text})


NODES = """
Nodes DEFINITIONS AUTOMATIC TAGS ::= BEGIN
Small ::= INTEGER (0..7, ...)
Abc ::= VisibleString (FROM ("A".."C" | "x")) (SIZE (1..4))
Rec ::= SEQUENCE { a BOOLEAN, ..., [[ g1 BOOLEAN, g2 Small OPTIONAL ]], ..., c BOOLEAN DEFAULT TRUE }
Bag ::= SET (SIZE (0..3)) OF BOOLEAN
Hue ::= ENUMERATED { red, green(0), blue, ..., pink }
Pa ::= SEQUENCE { p Small OPTIONAL, q Small OPTIONAL } (WITH COMPONENTS { p PRESENT, q ABSENT })
Tagged ::= [5] EXPLICIT Small
KIND ::= CLASS { &id INTEGER UNIQUE, &Type } WITH SYNTAX { ID &id TYPE &Type }
kInt KIND ::= { ID 1 TYPE INTEGER }
kAbc KIND ::= { ID 7 TYPE Abc }
Kinds KIND ::= { kInt | kAbc }
Holder ::= SET { kind KIND.&id ({Kinds}), body KIND.&Type ({Kinds}{@kind}) }
END
"""


class NodesOnly(unittest.TestCase):
    """The forms only the coder serves, with the nodes alone generated."""

    @classmethod
    def setUpClass(cls):
        files = generate({"nodes.asn": NODES}, nodes_only=True, folder="t")
        cls.h = files["Nodes.h"]
        cls.cpp = files["Nodes.cpp"]

    def node(self, name):
        return TinyModule.node(self, name)

    def test_no_value_engine(self):
        self.assertNotIn("ValueEngine", self.h + self.cpp)
        self.assertNotIn("_Init", self.h)
        self.assertIn('#include "t/Nodes.h"', self.cpp)
        self.assertIn(".GetValue = EnumWordGet, .PutValue = EnumWordPut", self.node("yASN1_Hue"))

    def test_automatic_tags_number_the_root_then_the_additions(self):
        # a, c (the root after the second marker), then g1, g2
        for inline, tag in [(0, 0), (1, 2), (2, 3), (3, 1)]:
            self.assertIn(".TagNumber = %d, " % tag, self.node("yASN1_Rec_INLINE_%d" % inline))

    def test_constraints_and_groups(self):
        self.assertIn(".Extensible = 1}", self.node("yASN1_Small"))
        self.assertIn('.MinSize = 1, .MaxSize = &yASN1_Abc_max, .Extensible = 0, .Alphabet = "ABCx", '
                      '.AlphabetLen = 4}', self.node("yASN1_Abc"))
        self.assertIn("const ExtensionGroup yASN1_Rec_groups[] = {{1, 2}};", self.cpp)
        self.assertIn(".RootCount = &yASN1_Rec_root, .AdditionsEnd = &yASN1_Rec_additions_end, "
                      ".ExtensionGroups = yASN1_Rec_groups, .NumberOfGroups = 1}", self.node("yASN1_Rec"))
        self.assertIn(".TypeClass = tc_SET_OF, .Name = \"yASN1_Bag\", .TagClass = tg_UNIVERSAL, .TagNumber = 17",
                      self.node("yASN1_Bag"))
        self.assertIn(".MinSize = 0, .MaxSize = &yASN1_Bag_max", self.node("yASN1_Bag"))
        self.assertIn("n->NoOfItems = 1;", self.cpp)
        self.assertIn('{.Name = "red", .Number = 1,', self.cpp)
        self.assertIn('{.Name = "blue", .Number = 2,', self.cpp)
        self.assertIn('{.Name = "pink", .Number = 3, .ItemFlag = if_FromExtension, .Index = 0}', self.cpp)
        self.assertIn(".TagClass = tg_CONTEXT, .TagNumber = 5, .Tagged = {.BaseType = &yASN1_Small, "
                      ".TagKind = tk_Explicit}", self.node("yASN1_Tagged"))

    def test_presence(self):
        self.assertIn("void yASN1_Rec_INLINE_3_default(void* field) { *static_cast<int32_t*>(field) = 1; }",
                      self.cpp)
        self.assertIn('.Name = "c", .Presence = cp_Default,', self.cpp)
        self.assertIn(".DefaultInit = yASN1_Rec_INLINE_3_default,", self.cpp)
        self.assertIn("  int32_t c;\n  int32_t c_present;\n", self.h)
        # PRESENT and ABSENT components have no flag
        self.assertIn("struct Pa {\n  Small p;\n  Small q;\n};", self.h)
        self.assertIn('.Name = "p", .Presence = cp_Present,', self.cpp)
        self.assertIn('.Name = "q", .Presence = cp_Absent,', self.cpp)

    def test_open_type(self):
        self.assertIn("struct Holder_INLINE_1 {\n  Holder_INLINE_1_Alternative index;\n  union {\n    int32_t kInt;\n"
                      "    Abc kAbc;\n  };\n};", self.h)
        self.assertIn("  Holder_INLINE_1_kAbc = 1,", self.h)
        self.assertIn(".TypeClass = tc_OPEN_IDENTIFIER,", self.node("yASN1_Holder_INLINE_0"))
        self.assertIn("const int32_t yASN1_Holder_INLINE_1_id1 = 7;", self.cpp)
        self.assertIn('{.Type = &yASN1_Abc, .Name = "kAbc", .InterfaceTag = 1, '
                      '.Identifier = &yASN1_Holder_INLINE_1_id1, .Match = yASN1_Holder_INLINE_1_match1}', self.cpp)
        self.assertIn(".IdentifierType = &yASN1_Holder_INLINE_0, .IdentifierPath = \"kind\"",
                      self.node("yASN1_Holder_INLINE_1"))
        self.assertIn("tk_Explicit", self.node("yASN1_Holder_INLINE_3"))  # the tag over the open type

    def test_refused_text(self):
        head = "M DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n"
        cls = "K ::= CLASS { &id INTEGER, &T } WITH SYNTAX { ID &id T &T }\nk K ::= { ID 1 T BOOLEAN }\n" \
              "Ks K ::= { k }\n"
        cases = [
            ("only the nodes serve it", "M DEFINITIONS AUTOMATIC TAGS ::= BEGIN A ::= SET { a INTEGER } END",
             False, "SET needs --nodes-only"),
            ("some tags written", head + "A ::= SEQUENCE { a [0] INTEGER, b INTEGER }\nEND", True,
             "line 2: tag every component"),
            ("a DEFAULT of another form", head + "A ::= SEQUENCE { a INTEGER DEFAULT x }\nEND", True,
             "the DEFAULT x of a"),
            ("ABSENT on a mandatory component",
             head + "A ::= SEQUENCE { a INTEGER } (WITH COMPONENTS { a ABSENT })\nEND", True, "cannot be made ABSENT"),
            ("a relation to no identifier",
             head + cls + "A ::= SEQUENCE { x INTEGER, b K.&T ({Ks}{@x}) }\nEND", True, "@x names no identifier"),
            ("an object without a name",
             head + "K ::= CLASS { &id INTEGER } WITH SYNTAX { ID &id }\nKs K ::= { { ID 1 } }\nEND", True,
             "needs a name of its own"),
        ]
        for what, text, nodes_only, refusal in cases:
            with self.subTest(what), self.assertRaisesRegex(AsnError, refusal):
                generate({"bad.asn": text}, nodes_only=nodes_only)


class WhatTheNodesCannotHold(unittest.TestCase):
    """A number beyond the node's field, or a name C++ cannot hold, is
    refused with its line; asn1gen.py exits with 1 and writes nothing."""

    HEAD = "M DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n"
    # (what, ASN.1 text after the head, the refusal).
    CASES = [
        ("an upper bound beyond 32 bits", "A ::= INTEGER (0..4294967295)\n", "line 2: .*4294967295"),
        ("an upper bound one past the largest", "A ::= INTEGER (0..2147483648)\n", "line 2: .*2147483648"),
        ("a lower bound one below the smallest", "A ::= INTEGER (-2147483649..0)\n", "line 2: .*-2147483649"),
        ("a bound in a component", "A ::= SEQUENCE {\n a INTEGER (0..99999999999) }\n", "line 3: .*99999999999"),
        ("a single value beyond 32 bits", "A ::= INTEGER (8589934592)\n", "line 2: .*8589934592"),
        ("a SIZE beyond 32 bits", "A ::= OCTET STRING (SIZE (0..4294967296))\n", "line 2: .*4294967296"),
        ("a negative SIZE", "A ::= IA5String (SIZE (-1..4))\n", "line 2: .*-1"),
        ("a list SIZE beyond 32 bits", "A ::= SEQUENCE (SIZE (2147483648)) OF BOOLEAN\n", "line 2: .*2147483648"),
        ("an item number beyond 32 bits", "A ::= ENUMERATED { a(4294967296) }\n", "line 2: .*4294967296"),
        ("a DEFAULT beyond 32 bits", "A ::= SEQUENCE {\n a INTEGER DEFAULT 2147483648 }\n",
         "line 3: .*2147483648"),
        ("a hyphen in a type name", "Long-Name ::= INTEGER\n", "line 2: .*Long-Name"),
        ("a hyphen in a component name", "A ::= SEQUENCE { ok BOOLEAN,\n not-ok BOOLEAN }\n",
         "line 3: .*not-ok"),
        ("a hyphen in an alternative name", "A ::= CHOICE {\n an-alternative NULL }\n",
         "line 3: .*an-alternative"),
        ("a hyphen in an object's name",
         "K ::= CLASS { &id INTEGER, &T } WITH SYNTAX { ID &id T &T }\nk-1 K ::= { ID 1 T BOOLEAN }\n"
         "Ks K ::= { k-1 }\nA ::= SEQUENCE { x K.&id ({Ks}), b K.&T ({Ks}{@x}) }\n", "line 3: .*k-1"),
        ("a hyphen in a module name", "END\nMore-Types DEFINITIONS AUTOMATIC TAGS ::= BEGIN\nA ::= BOOLEAN\n",
         "line 3: .*More-Types"),
    ]

    def test_refused_with_the_line_by_the_program(self):
        with tempfile.TemporaryDirectory() as out:
            for what, text, refusal in self.CASES:
                with self.subTest(what):
                    source = os.path.join(out, "bad.asn")
                    with open(source, "w") as f:
                        f.write(self.HEAD + text + "END\n")
                    done = subprocess.run([sys.executable, os.path.join(PROTOCOL, "gen", "asn1gen.py"),
                                           "--nodes-only", "--folder", "t", "--out", out, source],
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertRegex(done.stderr, "asn1gen: error: .*bad.asn: " + refusal)
                    self.assertFalse(os.path.exists(os.path.join(out, "t")))

    def test_the_largest_numbers_and_the_item_names_are_written(self):
        text = self.HEAD + ("A ::= INTEGER (-2147483648..2147483647)\n"
                            "B ::= OCTET STRING (SIZE (2147483647))\n"
                            "C ::= SEQUENCE { a INTEGER DEFAULT -2147483648 }\n"
                            "D ::= ENUMERATED { low(-2147483648), high(2147483647) }\nEND\n")
        cpp = generate({"good.asn": text}, nodes_only=True, folder="t")["M.cpp"]
        # A hyphen in an item name stays in the node's text.
        items = generate({"good.asn": self.HEAD + "E ::= ENUMERATED { low-level, high-level }\nEND\n"},
                         nodes_only=True, folder="t")["M.cpp"]
        self.assertIn('{.Name = "low-level", .Number = 0,', items)
        header = generate({"good.asn": self.HEAD + "E ::= ENUMERATED { low-level, high-level }\nEND\n"},
                          nodes_only=True, folder="t")["M.h"]
        self.assertIn("  E_low_level = 0,\n  E_high_level = 1,\n", header)
        self.assertIn("const int32_t yASN1_A_lower = -2147483648;", cpp)
        self.assertIn("const int32_t yASN1_A_upper = 2147483647;", cpp)
        self.assertIn(".MinSize = 2147483647, .MaxSize = &yASN1_B_max", cpp)
        self.assertIn("= -2147483648; }", cpp)
        self.assertIn('{.Name = "high", .Number = 2147483647,', cpp)


class NamesTheCompilerWouldRefuse(unittest.TestCase):
    """A C++ name the generated code would declare twice or that the run-time
    it includes declares, and a DEFAULT that its type does not hold, are
    refused with the file and line; asn1gen.py exits with 1 and writes
    nothing. Their near neighbours are written, and compile."""

    HEAD = "M DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
    # (what, ASN.1 text after the head, nodes only, the refusal).
    CASES = [
        ("a type named as the run-time's OCTET STRING", "OctetString ::= INTEGER\n", False,
         r"line 2: the type OctetString is already a name of the run-time \(Lib/ASN1/ucf/coderexport.h\)"),
        ("a type named as the coder's type node", "TypeNode ::= INTEGER\n", True,
         r"line 2: the type TypeNode is already a name of the run-time \(Lib/ASN1/ucf/coderexport.h\)"),
        ("a type named as a type of the value run-time", "Time ::= SEQUENCE { s [0] INTEGER }\n", False,
         r"line 2: the type Time is already a name of the run-time \(protocol/asn1runtime.h\)"),
        ("an operation named as one of the value run-time", "Value ::= SEQUENCE { t [0] IA5String }\n", False,
         r"line 2: the operation Value_Free is already a name of the run-time \(protocol/asn1runtime.h\)"),
        ("a type named as a built-in type", "IA5String ::= INTEGER\n", True,
         r"line 2: the type node yASN1_IA5String is already a name of the run-time"),
        ("a keyword's C++ name beside a component of that name",
         "A ::= SEQUENCE {\n class [0] INTEGER,\n class_ [1] INTEGER }\n", False,
         r"line 4: the component class_ takes the C\+\+ name class_, which the component class \(line 3\) of A has"),
        ("the index's C++ name beside an alternative of that name",
         "A ::= CHOICE {\n index [0] NULL,\n index_ [1] NULL }\n", False,
         r"line 4: the alternative index_ takes the C\+\+ name index_, which the alternative index \(line 3\)"),
        ("a present flag beside a component of its name",
         "A ::= SEQUENCE {\n a [0] INTEGER OPTIONAL,\n a_present [1] INTEGER }\n", False,
         r"line 4: the component a_present takes the C\+\+ name a_present, which the present flag of a \(line 3\)"),
        ("a present flag after a component of its name",
         "A ::= SEQUENCE {\n a_present [0] INTEGER,\n a [1] INTEGER OPTIONAL }\n", False,
         r"line 4: the present flag of a takes the C\+\+ name a_present, which the component a_present \(line 3\)"),
        ("a component named twice", "A ::= SEQUENCE {\n a [0] INTEGER,\n a [1] BOOLEAN }\n", True,
         r"line 4: the component a takes the C\+\+ name a, which the component a \(line 3\)"),
        ("a type named as another type's operation", "A ::= SEQUENCE {\n a [0] INTEGER }\nA_Init ::= INTEGER\n",
         False, r"line 4: the type A_Init is already an operation \(line 2\)"),
        ("a type named as a type written inside another",
         "A ::= SEQUENCE {\n a [0] SEQUENCE { b [0] INTEGER } }\nA_INLINE_0 ::= INTEGER\n", True,
         r"line 4: the type A_INLINE_0 is already a type \(line 3\)"),
        ("a type whose node is named as another node's data", "A ::= IA5String (SIZE (1..4))\nA_max ::= INTEGER\n",
         True, r"line 2: the name of the nodes' data yASN1_A_max is already a type node \(line 3\)"),
        ("a DEFAULT above its range", "A ::= SEQUENCE {\n a [0] INTEGER (0..10) DEFAULT 11 }\n", True,
         r"line 3: the DEFAULT 11 of a is outside its type's range 0..10"),
        ("a DEFAULT below the range of a named type",
         "Small ::= INTEGER (0..7)\nA ::= SEQUENCE {\n a [0] Small DEFAULT -1 }\n", True,
         r"line 4: the DEFAULT -1 of a is outside its type's range 0..7"),
        ("a DEFAULT above an upper bound alone", "A ::= SEQUENCE {\n a [0] INTEGER (MIN..5) DEFAULT 6 }\n", True,
         r"line 3: the DEFAULT 6 of a is outside its type's range MIN..5"),
        ("a refusal of the model", "A ::= SEQUENCE {\n a [0] B }\n", False, r"line 3: unknown type B"),
        ("a mandatory component named as the value A_Make makes",
         "A ::= SEQUENCE {\n b [0] INTEGER,\n r [1] INTEGER }\n", False,
         r"line 4: the component r of A takes the name r, which A_Make uses for the value it makes"),
        ("a mandatory component named as the arguments A_Make hands on",
         "A ::= SEQUENCE {\n args [0] INTEGER }\n", False,
         r"line 3: the component args of A takes the name args, which A_Make uses for its arguments"),
        ("an alternative named as the value A_Make_r makes", "A ::= CHOICE {\n r [0] INTEGER }\n", False,
         r"line 3: the alternative r of A takes the name r, which A_Make_r uses for the value it makes"),
        ("a component named as the type's own node",
         "A ::= SEQUENCE {\n yASN1_A [0] INTEGER }\n", False,
         r"line 3: the component yASN1_A of A takes the name yASN1_A, which A_Make uses for the type node"),
        ("a component named as the C++ type of a member",
         "A ::= SEQUENCE {\n int32_t [0] INTEGER,\n b [1] INTEGER }\n", True,
         r"line 3: the component int32_t of A takes the name int32_t, which A uses for the C\+\+ type of its members"),
        ("an alternative named as the C++ type of the index", "A ::= CHOICE {\n int32_t [0] NULL }\n", True,
         r"line 3: the alternative int32_t of A takes the name int32_t, which A uses for the C\+\+ type of its members"),
    ]

    # What the refusals leave alone: a keyword, a present flag's name, the
    # index's name and a run-time name each on its own, DEFAULT values in
    # range or in an extensible one, and a name of the value run-time where
    # it is not included.
    TAKEN = [
        ("A ::= SEQUENCE {\n r [0] INTEGER OPTIONAL,\n args [1] INTEGER OPTIONAL,\n yASN1_A [2] BOOLEAN OPTIONAL }\n"
         "B ::= SEQUENCE {\n r [0] INTEGER }\n", True),
        ("A ::= SEQUENCE {\n class [0] INTEGER OPTIONAL,\n a_present [1] INTEGER,\n index [2] BOOLEAN }\n"
         "B ::= CHOICE {\n index [0] NULL,\n index_2 [1] NULL }\n", False),
        ("A ::= SEQUENCE {\n a [0] INTEGER (0..10) DEFAULT 10,\n b [1] INTEGER (0..10, ...) DEFAULT 11,\n"
         " c [2] INTEGER (MIN..5) DEFAULT -7 }\nTime ::= INTEGER\nValue ::= SEQUENCE { t [0] IA5String }\n", True),
    ]

    def test_the_names_a_header_declares_at_namespace_scope(self):
        text = """#define MACRO(x) x
            /* struct Commented; */ // int commented;
            enum Plain : int { kA = 1 << 2, kB = F(1, 2), kC };
            enum class Scoped { kHidden };
            typedef void (*Proc)(void* field);
            typedef char* Text;
            using Alias = int;
            struct Record { int member; void Method(); };
            struct Forward;
            template <class T> inline void Tmpl(T** p) { int local = 0; (void)local; }
            [[noreturn]] void Halt();
            constexpr int kLimit = 4, kOther = 5;
            extern const Record* const kTable[];
            inline int Defaulted(int a = 0) { return a; }
            extern "C" { int CEntry(const char* text = "{"); }
            namespace named { int Inside; }
            namespace { int Unnamed; }
            static_assert(sizeof(Record) > 0, "a record");
            """
        self.assertEqual(sorted(namespace_names(text)),
                         sorted(["MACRO", "Plain", "kA", "kB", "kC", "Scoped", "Proc", "Text", "Alias", "Record",
                                 "Forward", "Tmpl", "Halt", "kLimit", "kOther", "kTable", "Defaulted", "CEntry",
                                 "named", "Unnamed"]))

    def run_generator(self, out, text, nodes_only):
        source = os.path.join(out, "bad.asn")
        with open(source, "w") as f:
            f.write(self.HEAD + text + "END\n")
        flags = ["--nodes-only", "--folder", "t"] if nodes_only else []
        return subprocess.run([sys.executable, os.path.join(PROTOCOL, "gen", "asn1gen.py")] + flags +
                              ["--out", out, source], capture_output=True, text=True)

    def test_refused_with_the_file_and_line_by_the_program(self):
        for what, text, nodes_only, refusal in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as out:
                done = self.run_generator(out, text, nodes_only)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertRegex(done.stderr, "^asn1gen: error: .*/bad.asn: " + refusal)
                self.assertEqual(os.listdir(out), ["bad.asn"])

    def test_the_near_neighbours_are_written_and_compile(self):
        cxx = os.environ.get("MUVA_CXX")
        for text, nodes_only in self.TAKEN:
            with self.subTest(text), tempfile.TemporaryDirectory() as out:
                done = self.run_generator(out, text, nodes_only)
                self.assertEqual(done.returncode, 0, done.stderr)
                if cxx is None:
                    continue  # the compiler is given by the build's test run
                folder = os.path.join(out, "t" if nodes_only else "protocol")
                built = subprocess.run([cxx, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                        "-I", os.path.join(PROTOCOL, ".."), "-I", out,
                                        os.path.join(folder, "M.cpp")], capture_output=True, text=True)
                self.assertEqual(built.returncode, 0, built.stderr)


class ProtocolSource(unittest.TestCase):
    """The protocol's own source: each CHOICE's and ENUMERATED type's enum
    says the positions its node gives the alternatives or items."""

    @staticmethod
    def generated():
        texts = {}
        for path in sorted(glob.glob(os.path.join(PROTOCOL, "asn1", "*.asn"))):
            with open(path) as f:
                texts[path] = f.read()
        return generate(texts)

    def test_enum_values_are_the_node_positions(self):
        files = self.generated()
        enums = {}
        for text in files.values():
            for choice, body, count, number in re.findall(
                    r"enum class (\w+)_Alternative : int32_t \{\n(.*?)\};\nusing enum \w+;\n"
                    r"// [^\n]*\nconstexpr \w+ (\w+) = static_cast<\w+>\((\d+)\);", text, re.S):
                enums[choice] = re.findall(r"  (\w+) = (\d+),", body) + [(count, number)]
        checked = 0
        for text in files.values():
            for choice, body in re.findall(r"const Alternative yASN1_(\w+)_alternatives\[\] = \{\n(.*?)\};",
                                           text, re.S):
                nodes = re.findall(r'\.Name = "(\w+)", .*?\.InterfaceTag = (\d+),', body)
                expected = [("%s_%s" % (choice, alt), tag) for alt, tag in nodes]
                expected.append(("%s_AlternativeCount" % choice, str(len(nodes))))
                self.assertEqual(enums.pop(choice), expected, choice)
                checked += 1
        self.assertEqual(enums, {})
        self.assertGreater(checked, 0)

    def test_enumerated_items_are_the_node_positions(self):
        files = self.generated()
        headers = "".join(text for name, text in files.items() if name.endswith(".h"))
        enums = {name: re.findall(r"  (\w+) = (\d+),", body)
                 for name, body in re.findall(r"enum class (\w+) : int32_t \{\n(.*?)\};\nusing enum \1;", headers, re.S)}
        checked = 0
        for text in files.values():
            for name, body in re.findall(r"const EnumItem yASN1_(\w+)_items\[\] = \{\n(.*?)\};", text, re.S):
                items = re.findall(r'\.Name = "([\w-]+)"', body)
                self.assertEqual(enums.get(name), [("%s_%s" % (name, item.replace("-", "_")), str(i))
                                                   for i, item in enumerate(items)], name)
                # no number alias is left for it
                self.assertNotIn("using %s = int32_t;" % name, headers)
                checked += 1
        self.assertGreater(checked, 20)


if __name__ == "__main__":
    unittest.main()
