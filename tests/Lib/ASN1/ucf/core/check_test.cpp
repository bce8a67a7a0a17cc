// Value check over the hand-built test module, and the type check.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Lib/ASN1/ucf/codercheck.h"
#include "tests/Lib/ASN1/ucf/core/hookrecorder.h"
#include "tests/common/testmodule.h"

using namespace testmodule;

namespace {

// Runs the value check on its own stack and releases the stack as an entry
// point does (asserting that a success left nothing behind).
int Check(const TypeNode* type, const void* value) {
  // Each call gets a new stack, so whatever a failed check leaves behind cannot reach the next
  // one.
  MemoryStack* stack = MemStackCreate();
  int rc = ASN1CheckOpenValue(type, value, stack);
  // The result goes along because the release treats success and failure differently: only after a
  // 0 must the stack be empty.
  MemStackRelease(stack, rc);
  return rc;
}

// Counterpart of Check for descriptors alone: the same stack handling, but no value is involved.
int CheckType(const TypeNode* type) {
  MemoryStack* stack = MemStackCreate();
  int rc = ASN1CheckType(type, stack);
  MemStackRelease(stack, rc);
  return rc;
}

// Gives each test its own fully built value. TearDown passes v to FreeAll, so a test that swaps
// pointers, indexes or lengths in v has to leave it in a state that can still be released.
struct Fixture : ::testing::Test {
  TestAll v;
  void SetUp() override { MakeAll(&v); }
  void TearDown() override { FreeAll(&v); }
};

using ValueCheck = Fixture;

// Runs the check twice on one value: first as MakeAll built it, then switched to the variants the
// first pass did not reach. A single recorder spans both runs, so the last expectation covers
// both.
TEST_F(ValueCheck, ValidValueOfEveryKindPasses) {
  HookRecorder hook;
  EXPECT_EQ(Check(&yASN1_TestAll, &v), 0);
  // Variants: extension alternative, extension addition, open body of the other object.
  Mfree(v.choice.text);
  // The alternatives share storage, so the text had to be freed while its pointer was still there;
  // writing real overwrites it.
  v.choice.index = TestChoice_real;
  v.choice.real = -1.5;
  // Setting the flag is what brings the addition into the check. The value -100000 passes because
  // extra, unlike id, is not held to a small range.
  v.record.extra_present = 1;
  v.record.extra = -100000;
  v.record.nul_present = 1;
  Mfree(v.open.body.name);
  // The identifier and the body index have to move together, since the check compares the body
  // with the object that kind selects. Changing one alone gives error 48, as two rows of the
  // invalid table show.
  v.open.kind = kKindInt;
  v.open.body.index = TestOpenHolder_INLINE_1_int;
  v.open.body.int_ = 12;
  // TestList accepts zero elements. FreeNodes must also leave the list record itself empty,
  // because the check walks it next and TearDown releases it again.
  FreeNodes(&v.list);  // the empty list
  EXPECT_EQ(Check(&yASN1_TestAll, &v), 0);
  EXPECT_TRUE(hook.errors().empty());
}

// One row of the table below: how to break a good value, how to make it releasable again, and the
// exact report expected.
struct InvalidCase {
  const char* what;
  std::function<void(TestAll&)> mutate;
  std::function<void(TestAll&)> restore;  // gives back heap parts the mutation hid
  // Expected twice: as the return value of the check and as the code handed to the error hook.
  int code;
  const char* label;
  const char* text;
};

TEST_F(ValueCheck, InvalidValuesFailWithCodeAndLabel) {
  // Keeps the one pointer that a mutation takes out of the value until the restore of the same row
  // puts it back. Being static, it can be used by lambdas that capture nothing.
  static char* hidden;
  // For rows whose broken value FreeAll can release as it stands.
  auto none = [](TestAll&) {};
  // Frees the old text before storing the new one, so the value keeps owning exactly one. The mark
  // is passed on to Text; the check accepts the default 'T', while the choice row passes 'Q' to
  // have it refused.
  auto replaceText = [](Charstring* field, const char* chars, char mark = 'T') {
    Mfree(*field);
    *field = Text(chars, mark);
  };
  // One character more than the 64 that TestName allows. It is declared outside the lambda, which
  // captures it by reference, so it has to outlive the loop over the table.
  const std::string longName(65, 'x');
  // Each row breaks one thing, mostly right beside a limit: 2048 and -1 around the range 0..2047,
  // 5 and 1 octets around the sizes 2..4, and second arc 40 where 39 is the last allowed under arc
  // 1. The row with 0x100 keeps the low octet of a valid choice index, so a check reading one
  // octet only would pass it. The ring row links the tail back to the head: a walk that stopped
  // only at null would never end, so the count has to stop it.
  const InvalidCase cases[] = {
      {"BOOLEAN 2", [](TestAll& t) { t.boolean = 2; }, none, 36, "CHECK_VALUE_BOOLEAN", "Wrong BOOLEAN value"},
      {"INTEGER above", [](TestAll& t) { t.integer = 2048; }, none, 36, "CHECK_VALUE_INTEGER", "Wrong INTEGER value"},
      {"INTEGER below", [](TestAll& t) { t.integer = -1; }, none, 36, "CHECK_VALUE_INTEGER", "Wrong INTEGER value"},
      {"DEFINED follows its base", [](TestAll& t) { t.alias = 3000; }, none, 36, "CHECK_VALUE_INTEGER", "Wrong INTEGER value"},
      {"ENUMERATED past the items", [](TestAll& t) { t.color = static_cast<TestColor>(5); }, none, 46, "CHECK_VALUE_ENUMERATED", "Wrong ENUMERATED index"},
      {"ENUMERATED negative", [](TestAll& t) { t.color = static_cast<TestColor>(-1); }, none, 46, "CHECK_VALUE_ENUMERATED", "Wrong ENUMERATED index"},
      {"NULL not 0", [](TestAll& t) { t.nul = 1; }, none, 36, "CHECK_NULL_VALUE", "Wrong NULL value"},
      {"OCTET STRING too long", [](TestAll& t) { t.octets.length = 5; }, none, 36, "CHECK_VALUE_OCTET_STRING", "Wrong OCTET STRING value"},
      {"OCTET STRING too short", [](TestAll& t) { t.octets.length = 1; }, none, 36, "CHECK_VALUE_OCTET_STRING", "Wrong OCTET STRING value"},
      {"OCTET STRING negative", [](TestAll& t) { t.octets.length = -1; }, none, 37, "CHECK_VALUE_OCTET_STRING", "Wrong OCTET STRING length"},
      {"OCTET STRING no data", [](TestAll& t) { hidden = reinterpret_cast<char*>(t.octets.data); t.octets.data = nullptr; },
       [](TestAll& t) { t.octets.data = reinterpret_cast<uint8_t*>(hidden); }, 36, "CHECK_VALUE_OCTET_STRING", "Wrong OCTET STRING value"},
      {"BIT STRING bit 2", [](TestAll& t) { t.bits.data[1] = 2; }, none, 36, "CHECK_VALUE_BIT_STRING", "Wrong BIT STRING value"},
      {"BIT STRING too short", [](TestAll& t) { t.bits.length = 2; }, none, 36, "CHECK_VALUE_BIT_STRING", "Wrong BIT STRING value"},
      {"BIT STRING negative", [](TestAll& t) { t.bits.length = -3; }, none, 37, "CHECK_VALUE_BIT_STRING", "Wrong BIT STRING length"},
      {"null text", [](TestAll& t) { Mfree(t.name); t.name = nullptr; }, none, 1, "CHECK_POINTER", "Can not be NULL pointer to string value"},
      {"text mark", [](TestAll& t) { t.name[0] = 'X'; }, none, 36, "CHECK_VALUE_Charstring", "Wrong character string value"},
      {"text too long", [&](TestAll& t) { replaceText(&t.name, longName.c_str()); }, none, 36, "CHECK_VALUE_Charstring", "Wrong character string value"},
      {"text too short", [&](TestAll& t) { replaceText(&t.name, ""); }, none, 36, "CHECK_VALUE_Charstring", "Wrong character string value"},
      {"IA5String octet 0x80", [&](TestAll& t) { replaceText(&t.name, "a\x80"); }, none, 36, "CHECK_VALUE_IA5String", "Wrong IA5String value"},
      {"NumericString letter", [&](TestAll& t) { replaceText(&t.digits, "12a"); }, none, 36, "CHECK_VALUE_NumericString", "Wrong NumericString value"},
      {"PrintableString star", [&](TestAll& t) { replaceText(&t.print, "a*b"); }, none, 36, "CHECK_VALUE_PrintableString", "Wrong PrintableString value"},
      {"outside FROM", [&](TestAll& t) { replaceText(&t.abc, "ABD"); }, none, 36, "CHECK_VALUE_Charstring", "Wrong character string value"},
      {"OID one arc", [](TestAll& t) { FreeNodes(&t.oid); t.oid = Oid({1}); }, none, 40, "CHECK_VALUE_OBJECT_IDENTIFIER",
       "Wrong subidentifiers number of OBJECT IDENTIFIER value"},
      {"OID no arcs", [](TestAll& t) { FreeNodes(&t.oid); }, none, 40, "CHECK_VALUE_OBJECT_IDENTIFIER",
       "Wrong subidentifiers number of OBJECT IDENTIFIER value"},
      {"OID first arc", [](TestAll& t) { FreeNodes(&t.oid); t.oid = Oid({3, 5}); }, none, 39, "CHECK_VALUE_OBJECT_IDENTIFIER",
       "Wrong 1 subidentifier of OBJECT IDENTIFIER value"},
      {"OID second arc", [](TestAll& t) { FreeNodes(&t.oid); t.oid = Oid({1, 40}); }, none, 39, "CHECK_VALUE_OBJECT_IDENTIFIER",
       "Wrong 2 subidentifier of OBJECT IDENTIFIER value"},
      {"OID negative arc", [](TestAll& t) { FreeNodes(&t.oid); t.oid = Oid({1, 2, 3, 0x80000000u}); }, none, 39,
       "CHECK_VALUE_OBJECT_IDENTIFIER", "Wrong 4 subidentifier of OBJECT IDENTIFIER value"},
      {"OID tail", [](TestAll& t) { t.oid.tail = t.oid.head; }, none, 41, "CHECK_VALUE_OBJECT_IDENTIFIER",
       "Wrong pointer to last component of OBJECT IDENTIFIER value"},
      {"OID length", [](TestAll& t) { t.oid.length = 9; }, [](TestAll& t) { t.oid.length = 8; }, 43,
       "CHECK_VALUE_OBJECT_IDENTIFIER", "Wrong length of OBJECT IDENTIFIER value"},
      {"OID length without nodes", [](TestAll& t) { FreeNodes(&t.oid); t.oid.length = 2; }, [](TestAll& t) { t.oid.length = 0; },
       43, "CHECK_VALUE_OBJECT_IDENTIFIER", "Wrong length of OBJECT IDENTIFIER value"},
      {"OPTIONAL flag 2", [](TestAll& t) { t.record.name_present = 2; }, none, 38, "CHECK_VALUE_COMPONENT",
       "Wrong present of SEQUENCE value component"},
      {"SET flag 3", [](TestAll& t) { t.set.b_present = 3; }, none, 38, "CHECK_VALUE_COMPONENT", "Wrong present of SET value component"},
      {"SET OPTIONAL checked when present", [](TestAll& t) { t.set.b_present = 1; t.set.b = 2; }, none, 36, "CHECK_VALUE_BOOLEAN",
       "Wrong BOOLEAN value"},
      {"tagged component", [](TestAll& t) { t.record.id = 4000; }, none, 36, "CHECK_VALUE_INTEGER", "Wrong INTEGER value"},
      {"DEFAULT checked when present", [](TestAll& t) { t.record.flag = 7; }, none, 36, "CHECK_VALUE_BOOLEAN", "Wrong BOOLEAN value"},
      {"extension group member", [](TestAll& t) { t.record.color = static_cast<TestColor>(9); }, none, 46, "CHECK_VALUE_ENUMERATED", "Wrong ENUMERATED index"},
      {"CHOICE index", [](TestAll& t) { t.choice.index = static_cast<TestChoice_Alternative>(TestChoice_AlternativeCount); }, [](TestAll& t) { t.choice.index = TestChoice_text; }, 44, "CHECK_VALUE_CHOICE",
       "Wrong interface tag of CHOICE value"},
      {"CHOICE index high octets", [](TestAll& t) { t.choice.index = static_cast<TestChoice_Alternative>(static_cast<int32_t>(TestChoice_text) | 0x100); }, [](TestAll& t) { t.choice.index = TestChoice_text; }, 44,
       "CHECK_VALUE_CHOICE", "Wrong interface tag of CHOICE value"},
      {"CHOICE alternative", [&](TestAll& t) { replaceText(&t.choice.text, "x", 'Q'); }, none, 36, "CHECK_VALUE_Charstring",
       "Wrong character string value"},
      {"SEQUENCE OF size", [](TestAll& t) { int32_t x = 1; AppendElement(&t.list, &x, sizeof x); }, none, 36,
       "CHECK_VALUE_SEQUENCE_OF", "Wrong SEQUENCE OF value"},
      {"SEQUENCE OF element", [](TestAll& t) { *static_cast<int32_t*>(SequenceOfNodeValue(t.list.tail)) = 5000; }, none, 36,
       "CHECK_VALUE_INTEGER", "Wrong INTEGER value"},
      {"SEQUENCE OF length", [](TestAll& t) { t.list.length = 2; }, [](TestAll& t) { t.list.length = 3; }, 43,
       "CHECK_VALUE_SEQUENCE_OF", "Wrong length of SEQUENCE OF value"},
      {"SEQUENCE OF tail", [](TestAll& t) { t.list.tail = t.list.head; }, none, 41, "CHECK_VALUE_SEQUENCE_OF",
       "Wrong pointer to last component of SEQUENCE OF value"},
      {"SEQUENCE OF ring", [](TestAll& t) { t.list.tail->next = t.list.head; }, [](TestAll& t) { t.list.tail->next = nullptr; }, 43,
       "CHECK_VALUE_SEQUENCE_OF", "Wrong length of SEQUENCE OF value"},
      {"SET OF NoOfItems 0", [](TestAll& t) { reinterpret_cast<SetOfNode*>(t.bag.head)->NoOfItems = 0; t.bag.length = 0; }, none, 42,
       "CHECK_VALUE_SET_OF", "Wrong NoOfItems of SET OF value"},
      {"SET OF length", [](TestAll& t) { t.bag.length = 1; }, none, 43, "CHECK_VALUE_SET_OF", "Wrong length of SET OF value"},
      {"SET OF head", [](TestAll& t) { hidden = reinterpret_cast<char*>(t.bag.head); t.bag.head = nullptr; },
       [](TestAll& t) { t.bag.head = reinterpret_cast<SequenceOfNode*>(hidden); }, 41, "CHECK_VALUE_SET_OF",
       "Wrong pointer to last component of SET OF value"},
      {"SET OF element", [](TestAll& t) { *static_cast<int32_t*>(SetOfNodeValue(reinterpret_cast<SetOfNode*>(t.bag.head))) = 3; },
       none, 36, "CHECK_VALUE_BOOLEAN", "Wrong BOOLEAN value"},
      {"OPEN object of another identifier", [](TestAll& t) { t.open.kind = 3; }, [](TestAll& t) { t.open.kind = kKindName; }, 48,
       "ASN1CheckOpenValue", "Wrong OPEN table identifier"},
      {"OPEN index against its object", [](TestAll& t) { t.open.body.index = TestOpenHolder_INLINE_1_int; }, [](TestAll& t) { t.open.body.index = TestOpenHolder_INLINE_1_name; }, 48,
       "ASN1CheckOpenValue", "Wrong OPEN table identifier"},
      {"OPEN body value", [&](TestAll& t) { replaceText(&t.open.body.name, ""); }, none, 36, "CHECK_VALUE_Charstring",
       "Wrong character string value"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate value for each row, apart from the fixture's v, so no damage carries over to the
    // next row.
    TestAll t;
    MakeAll(&t);
    c.mutate(t);
    // Created after the mutation and just before the check, so it holds the reports of this row
    // alone.
    HookRecorder hook;
    EXPECT_EQ(Check(&yASN1_TestAll, &t), c.code);
    // Exactly one report is allowed: an error found deep inside TestAll must not be reported again
    // by the types around it. The assertion also guards the accesses to element 0 below.
    ASSERT_EQ(hook.errors().size(), 1u);
    EXPECT_EQ(hook.errors()[0].code, c.code);
    EXPECT_EQ(hook.errors()[0].name, c.label);
    EXPECT_EQ(hook.errors()[0].text, c.text);
    // Has to run before FreeAll, which relies on pointers, indexes and links being right. In the
    // ring row, for example, the tail's next pointer must be null again before the list is
    // released.
    c.restore(t);
    FreeAll(&t);
  }
}

// Shows that the flag, not the content, decides whether an optional component is looked at, and
// that the two kinds without a flag are fixed one way each.
TEST_F(ValueCheck, AbsentOptionalIsNotCheckedAndPresenceKindsAreHonoured) {
  HookRecorder hook;
  // Keeps the real pointer while the field holds garbage.
  Charstring name = v.record.name;
  // Reading through this address would crash the test, so an access to the absent component cannot
  // go unnoticed.
  v.record.name = reinterpret_cast<Charstring>(0x10);  // garbage that must not be read
  v.record.name_present = 0;
  // 99 names no item. With the flag set, an index past the items gives error 46, as the extension
  // group row shows with 9.
  v.record.color = static_cast<TestColor>(99);
  v.record.color_present = 0;
  EXPECT_EQ(Check(&yASN1_TestAll, &v), 0);
  // Put back before TearDown, so that FreeAll never meets the address 0x10.
  v.record.name = name;

  // 5000 lies outside the range of the first component. No flag exists that could excuse it, so
  // the check fails with 36.
  TestPresAbs pa = {5000, 0};
  EXPECT_EQ(Check(&yASN1_TestPresAbs, &pa), 36);  // cp_Present: always checked
  // The same 5000, now in the second component, goes unnoticed, because an absent component is
  // skipped whatever it holds.
  pa = {5, 5000};
  EXPECT_EQ(Check(&yASN1_TestPresAbs, &pa), 0);  // cp_Absent: never checked
}

// Checks nodes on their own, without TestAll around them. One recorder serves the whole test, so
// each expectation looks at the latest report through back().
TEST(ValueCheckDirect, SingleNodes) {
  HookRecorder hook;
  // A null value is refused under the general label CHECK_VALUE, not under the one for BOOLEAN.
  EXPECT_EQ(Check(&yASN1_BOOLEAN, nullptr), 35);
  EXPECT_EQ(hook.errors().back().name, "CHECK_VALUE");
  // The octet 0x7F is DEL, one past the last visible character 0x7E. It comes last, so the check
  // has to go through the whole text to find it.
  Charstring bad = Text("ab\x7f");
  EXPECT_EQ(Check(&yASN1_VisibleString, &bad), 36);
  EXPECT_EQ(hook.errors().back().name, "CHECK_VALUE_VisibleString");
  Mfree(bad);
  int32_t big = 5000;
  // TestIntExt has the root range 0..2047, but its extension marker lets a value such as 5000
  // through.
  EXPECT_EQ(Check(&yASN1_TestIntExt, &big), 0);  // extensible range is not enforced
  // An IA5String of sizes 1..64 with 64 characters and mark 'V'.
  Charstring full = Text(std::string(64, 'y').c_str(), 'V');
  // 64 is the largest size allowed, the counterpart of the 65-character row above. The mark 'V' is
  // accepted as well as 'T'.
  EXPECT_EQ(Check(&yASN1_TestName, &full), 0);
  Mfree(full);
  // An OPEN value without its identifier in scope.
  TestOpenHolder_INLINE_1 body{};
  body.index = TestOpenHolder_INLINE_1_int;
  body.int_ = 1;
  // The component that names the object lives in the holder, which is not part of this check, so
  // there is nothing to look the body up by. That is error 47, distinct from 48, where an
  // identifier is there but does not match.
  EXPECT_EQ(Check(&yASN1_TestOpenHolder_INLINE_1, &body), 47);
  EXPECT_EQ(hook.errors().back().name, "ASN1CheckOpenValue");
}

TEST(ValueCheckDeathTest, UnsupportedKindStopsAtAssertion) {
  // In this style the child process starts the test program afresh and runs only this test,
  // instead of going on from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // UTCTime is a real ASN.1 type with universal tag 23, so the kind is the only thing for the
  // check to refuse. The empty Integer part just fills the union.
  static const TypeNode utc = {.TypeClass = tc_UTCTime, .Name = "yASN1_UTC", .TagClass = tg_UNIVERSAL, .TagNumber = 23,
                               .Integer = {}};
  int32_t word = 0;
  // An unsupported kind ends the program and returns no error code. The text is matched against
  // what the child writes to its error output.
  EXPECT_DEATH(Check(&utc, &word), "Assertion failed: ASN1IsSupportedTypeClass");
}

// ------------------------------------------------------------- type check

const int32_t kTen = 10;
// Lower than kTen on purpose: used as upper bound with kTen as lower bound, it makes an empty
// range.
const int32_t kFive = 5;
// Descriptors take their root count by address, hence a named constant.
const uint32_t kOne = 1;

// The control for the broken nodes further down: they borrow parts from this module, so their
// errors mean something only if the module itself passes.
TEST(TypeCheck, TestModulePasses) {
  HookRecorder hook;
  EXPECT_EQ(CheckType(&yASN1_TestAll), 0);
  EXPECT_TRUE(hook.errors().empty());
}

// A SEQUENCE holding a list of itself is checked without endless recursion.
// (Its list is never appended to: the type check alone reads it.)
void NoAppend(void*, void*) {}
// The two descriptors point at each other, so one must be named before it is defined. Without
// extern these lines would be definitions themselves.
extern const TypeNode yASN1_Tree;
extern const TypeNode yASN1_TreeList;
struct Tree {
  int32_t value;
  SequenceOf children;
};
// Sizes and offsets must match the struct above: value lies at its start, and children is placed
// by offsetof because padding may come before it.
const Component kTreeComponents[] = {
    {&yASN1_INTEGER, "value", cp_Mandatory, 0, 4, 0, nullptr, nullptr},
    {&yASN1_TreeList, "children", cp_Mandatory, static_cast<uint32_t>(offsetof(Tree, children)), sizeof(SequenceOf), 0,
     nullptr, nullptr},
};
// Closes the circle: the list's element is yASN1_Tree, which holds this list again.
const TypeNode yASN1_TreeList = {.TypeClass = tc_SEQUENCE_OF, .Name = "yASN1_TreeList", .TagClass = tg_UNIVERSAL,
                                 .TagNumber = 16,
                                 .List = {.ElementType = &yASN1_Tree, .ElementSize = sizeof(Tree),
                                          .IncludeComponent = NoAppend, .MinSize = 0, .MaxSize = nullptr,
                                          .Extensible = 0}};
const TypeNode yASN1_Tree = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Tree", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                             .Struct = {.Components = kTreeComponents, .NumberOfComponents = 2, .RootCount = nullptr,
                                        .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// Following each reference blindly would go from Tree to TreeList and back without end. A failure
// would thus show as a hang or an exhausted stack, not as a wrong code.
TEST(TypeCheck, RecursiveTypeTerminates) { EXPECT_EQ(CheckType(&yASN1_Tree), 0); }

// A permitted alphabet may hold only characters of its kind's set; the NUL
// that ends a C text is none of them.
TEST(TypeCheck, AlphabetCharactersOutsideTheKindsSetAreReported) {
  // The length is passed separately because an alphabet here may begin with NUL, where counting up
  // to the terminator would give 0.
  auto node = [](TypeClass kind, uint32_t tag, const char* alphabet, uint32_t length) {
    return TypeNode{.TypeClass = kind, .Name = "yASN1_A", .TagClass = tg_UNIVERSAL, .TagNumber = tag,
                    .Chars = {.MinSize = 0, .MaxSize = nullptr, .Extensible = 0, .Alphabet = alphabet,
                              .AlphabetLen = length}};
  };
  // Each literal is written so that its \0 escape ends at once: in "\0 09" the space stops it,
  // while digits placed directly behind would be read as part of the escape. The lengths count the
  // NUL, so that one has 4 characters. The first PrintableString row holds all 11 punctuation
  // marks and the space, plus the ends of both letter ranges, 16 in all.
  struct Case {
    TypeNode type;
    int code;
    const char* label;
    const char* text;
  } cases[] = {
      {node(tc_NumericString, 18, " 09", 3), 0, nullptr, nullptr},
      {node(tc_NumericString, 18, "\0 09", 4), 31, "CHECK_TYPE_NumericString",
       "Wrong permitted alphabet of NumericString constraint"},
      {node(tc_PrintableString, 19, " '()+,-./:=?AZaz", 16), 0, nullptr, nullptr},
      {node(tc_PrintableString, 19, "\0AB", 3), 31, "CHECK_TYPE_PrintableString",
       "Wrong permitted alphabet of PrintableString constraint"},
      {node(tc_PrintableString, 19, "!AB", 3), 31, "CHECK_TYPE_PrintableString",
       "Wrong permitted alphabet of PrintableString constraint"},
      {node(tc_VisibleString, 26, "\0AB", 3), 31, "CHECK_TYPE_VisibleString",
       "Wrong permitted alphabet of VisibleString constraint"},
      {node(tc_IA5String, 22, "\0AB", 3), 0, nullptr, nullptr},  // NUL is an IA5 character
  };
  for (const Case& c : cases) {
    // The rows have no names, so the distance from the start of the array identifies them.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    HookRecorder hook;
    EXPECT_EQ(CheckType(&c.type), c.code);
    // Valid rows carry null for label and text, so they must leave the loop before the
    // comparisons.
    if (c.code == 0) {
      EXPECT_TRUE(hook.errors().empty());
      continue;
    }
    ASSERT_EQ(hook.errors().size(), 1u);
    EXPECT_EQ(hook.errors()[0].name, c.label);
    EXPECT_EQ(hook.errors()[0].text, c.text);
  }
}

// Nodes broken one way each, most of them built from parts of the test
// module's good nodes.
TEST(TypeCheck, BrokenNodesAreReported) {
  // Borrowing the components of a node known to be good keeps the intended fault the only one.
  const StructInfo& record = yASN1_TestRecord.Struct;
  // The lower bound 10 is above the upper bound 5, so no value could fit.
  static const TypeNode badBounds = {.TypeClass = tc_INTEGER, .Name = "yASN1_B", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
                                     .Integer = {.LowerBound = &kTen, .UpperBound = &kFive, .Extensible = 0}};
  // The universal tag of BOOLEAN is 1; the 3 used here belongs to BIT STRING.
  static const TypeNode badTag = {.TypeClass = tc_BOOLEAN, .Name = "yASN1_B", .TagClass = tg_UNIVERSAL, .TagNumber = 3, .Integer = {}};
  // Needs the cast because 0x20 is none of the tag classes. The tag number is the right one, so
  // only the class can be refused.
  static const TypeNode badTagClass = {.TypeClass = tc_BOOLEAN, .Name = "yASN1_B", .TagClass = static_cast<TagClass>(0x20),
                                       .TagNumber = 1, .Integer = {}};
  static const TypeNode noName = {.TypeClass = tc_BOOLEAN, .Name = nullptr, .TagClass = tg_UNIVERSAL, .TagNumber = 1, .Integer = {}};
  // Takes everything from the good choice except PresentSize: 1 octet is stated for an index that
  // occupies 4.
  static const TypeNode narrowChoice = {.TypeClass = tc_CHOICE, .Name = "yASN1_C", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                        .Choice = {.Alternatives = yASN1_TestChoice.Choice.Alternatives,
                                                   .NumberOfAlternatives = 3, .UnionOffset = 8, .PresentSize = 1,
                                                   .RootCount = yASN1_TestChoice.Choice.RootCount,
                                                   .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
  // The item numbers run 2, then 1, where the check wants them ascending.
  static const EnumItem unordered[] = {{"a", 2, if_FromRoot, 0}, {"b", 1, if_FromRoot, 1}};
  static const TypeNode badEnum = {.TypeClass = tc_ENUMERATED, .Name = "yASN1_E", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
                                   .Enumerated = {.Items = unordered, .NumberOfItems = 2, .ValueSize = 4,
                                                  .GetValue = yASN1_TestColor.Enumerated.GetValue,
                                                  .PutValue = yASN1_TestColor.Enumerated.PutValue, .RootCount = nullptr}};
  // The overlap is one of tags, not of memory: at offsets 0 and 16 the fields keep clear of each
  // other. Both are optional with the same tag [1], so a decoder that finds one of them could not
  // tell which it is.
  static const Component overlapping[] = {
      {record.Components[1].Type, "x", cp_Optional, 0, 8, 8, nullptr, nullptr},  // name [1], twice
      {record.Components[1].Type, "y", cp_Optional, 16, 8, 8, nullptr, nullptr},
  };
  static const TypeNode badSeq = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_S", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                  .Struct = {.Components = overlapping, .NumberOfComponents = 2, .RootCount = nullptr,
                                             .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
  // An implicit tag replaces the tag of its base type, but a CHOICE has none of its own to
  // replace, so ASN.1 allows only an explicit tag here.
  static const TypeNode implicitChoice = {.TypeClass = tc_TAGGED, .Name = "yASN1_T", .TagClass = tg_CONTEXT, .TagNumber = 0,
                                          .Tagged = {.BaseType = &yASN1_TestChoice, .TagKind = tk_Implicit}};
  // A plain copy of a good node. It fails only because it is checked without its holder, whose
  // kind component supplies the identifier.
  static const TypeNode openWithoutIdentifier = yASN1_TestOpenHolder_INLINE_1;
  // Component 5 falls into both groups, while a component may belong to one group at most.
  static const ExtensionGroup overlappingGroups[] = {{4, 5}, {5, 5}};
  // A root count of 1 puts components 4 and 5 among the additions, where groups are allowed, which
  // leaves the overlap as the fault.
  static const TypeNode badGroups = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_G", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                     .Struct = {.Components = record.Components, .NumberOfComponents = 6, .RootCount = &kOne,
                                                .AdditionsEnd = nullptr, .ExtensionGroups = overlappingGroups,
                                                .NumberOfGroups = 2}};
  // Plain pointers suffice, as the nodes above are static and outlive the table.
  struct Case {
    const TypeNode* node;
    int code;
    const char* label;
    const char* text;
  } cases[] = {
      {&badBounds, 30, "CHECK_TYPE_INTEGER", "Wrong constraint bounds of INTEGER constraint"},
      {&badTag, 10, "CHECK_UT_TAG", "Wrong initialization tag class number of BOOLEAN"},
      {&badTagClass, 8, "CHECK_TYPE", "Unknown tag class"},
      {&noName, 2, "CHECK_POINTER_TO_NAME", "Can not be NULL pointer to name of type"},
      {&narrowChoice, 15, "CHECK_TYPE_CHOICE", "Wrong CHOICE present type size"},
      {&badEnum, 18, "CHECK_TYPE_ENUMERATED", "Wrong order of ENUMERATED items numbers"},
      {&badSeq, 24, "CHECK_TYPE_SEQUENCE_S", "Wrong tags of SEQUENCE components"},
      {&implicitChoice, 25, "CHECK_TYPE_TAGGED_S", "Wrong implicit using of TAGGED"},
      {&openWithoutIdentifier, 32, "ASN1CheckType", "None OPEN table identifier"},
      {&badGroups, 29, "CHECK_EXTENSION_GROUPS", "Wrong extension group of SEQUENCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HookRecorder hook;
    EXPECT_EQ(CheckType(c.node), c.code);
    // One fault must give one report, so the check has to stop at the first error and not repeat
    // it on the way out.
    ASSERT_EQ(hook.errors().size(), 1u);
    EXPECT_EQ(hook.errors()[0].name, c.label);
    EXPECT_EQ(hook.errors()[0].text, c.text);
  }
}

}  // namespace
