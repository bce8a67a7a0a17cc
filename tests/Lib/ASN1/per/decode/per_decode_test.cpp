// PER decoder: wire forms, malformed input, extensions, deferred appends and
// the bounds that keep a decoding proportional to its input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "tests/common/dec_fixture.h"
#include "tests/common/dec_types.h"

using namespace dectest;

namespace {

using PairBool = PairOf<&yASN1_BOOLEAN>;

std::string Text(Charstring s) { return s == nullptr ? std::string("<null>") : std::string(s); }

std::vector<int32_t> Ints(const SequenceOf& l) {
  std::vector<int32_t> out;
  for (SequenceOfNode* n = l.head; n != nullptr; n = n->next) {
    out.push_back(*static_cast<int32_t*>(SequenceOfNodeValue(n)));
  }
  return out;
}

// ---------------------------------------------------------------- numbers

struct IntCase {
  const TypeNode* type;
  bool pair;  // the number follows a BOOLEAN TRUE
  const char* hex;
  int32_t expect;
};

TEST(PerDecodeWire, IntegerForms) {
  const IntCase cases[] = {
      {&yASN1_INTEGER, false, "01 00", 0},
      {&yASN1_INTEGER, false, "01 7F", 127},
      {&yASN1_INTEGER, false, "02 00 80", 128},
      {&yASN1_INTEGER, false, "01 FF", -1},
      {&yASN1_INTEGER, false, "02 FF 7F", -129},
      {&yASN1_INTEGER, false, "04 7F FF FF FF", INT32_MAX},
      {&yASN1_INTEGER, false, "04 FF FF FF FE", -2},
      {&yASN1_INTEGER, false, "01 80", -128},
      // Octets beyond four that only extend the sign are accepted.
      {&yASN1_INTEGER, false, "06 FF FF FF FF FF FE", -2},
      {&yASN1_INTEGER, false, "05 00 00 00 00 05", 5},
      {&yASN1_IntToMax, false, "01 FB", -5},  // upper bound only: unconstrained
      {&yASN1_Int0to7, false, "A0", 5},
      {&yASN1_Int0to65535, false, "01 2C", 300},
      {&yASN1_TestInt, false, "07 FF", 2047},
      {&yASN1_Int0to4095, false, "0F FF", 4095},
      {&yASN1_Int0to100000, false, "80 01 11 70", 70000},
      {&yASN1_IntSemi, false, "01 04", 5},
      {&yASN1_IntSemi, false, "00", 1},
      {&yASN1_Int0to7Ext, false, "30", 3},
      {&yASN1_Int0to7Ext, false, "80 01 09", 9},
      {&yASN1_Int0to254, true, "E4 00", 200},    // 8-bit field, not aligned
      {&yASN1_Int0to255, true, "80 C8", 200},    // one aligned octet
      {&yASN1_Int0to256, true, "80 00 C8", 200}, // two aligned octets
      {&yASN1_IntOne, true, "80", 5},           // nothing read
      {&yASN1_IntFull, true, "C0 00 00 02 80", 5},  // full range: a 32-bit field
      {&yASN1_IntFull, true, "FF FF FF FF 80", INT32_MAX},
  };
  for (const IntCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.type->Name) + " " + tc.hex);
    if (tc.pair) {
      Pair v{};
      const TypeNode* pt = nullptr;
      if (tc.type == &yASN1_Int0to254) pt = &PairOf<&yASN1_Int0to254>::node;
      if (tc.type == &yASN1_Int0to255) pt = &PairOf<&yASN1_Int0to255>::node;
      if (tc.type == &yASN1_Int0to256) pt = &PairOf<&yASN1_Int0to256>::node;
      if (tc.type == &yASN1_IntOne) pt = &PairOf<&yASN1_IntOne>::node;
      if (tc.type == &yASN1_IntFull) pt = &PairOf<&yASN1_IntFull>::node;
      ASSERT_EQ(Decode(pt, tc.hex, &v), 0);
      EXPECT_EQ(v.b, 1);
      EXPECT_EQ(v.v.i, tc.expect);
    } else {
      int32_t v = 12345;
      ASSERT_EQ(Decode(tc.type, tc.hex, &v), 0);
      EXPECT_EQ(v, tc.expect);
    }
  }
}

TEST(PerDecodeWire, EnumeratedIndexes) {
  uint32_t v = 99;
  EXPECT_EQ(Decode(&yASN1_EnumExt, "60", &v), 0);  // root index 3 in two bits
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(Decode(&yASN1_EnumExt, "80", &v), 0);  // extension index 0
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(Decode(&yASN1_Enum3, "80", &v), 0);
  EXPECT_EQ(v, 2u);
}

TEST(PerDecodeWire, Real) {
  struct {
    const char* hex;
    double expect;
  } cases[] = {
      {"00", 0.0},
      {"03 80 FF 02", 1.0},
      {"03 80 FF 01", 0.5},
      {"03 C0 FF 06", -3.0},
      {"06 80 01 59 68 2F 00", 3e9},
      {"01 40", DBL_MAX},
      {"01 41", -DBL_MAX},
      {"03 90 FE 01", 1.0 / 64},     // base 8
      {"03 A4 01 03", 96.0},          // base 16, scale factor 1: 3 * 2 * 16
      {"04 83 01 FF 03", 1.5},        // exponent length in its own octet
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.hex);
    double v = -7;
    ASSERT_EQ(Decode(&yASN1_REAL, tc.hex, &v), 0);
    EXPECT_EQ(v, tc.expect);
  }
}

// ---------------------------------------------------------------- strings

TEST(PerDecodeWire, CharacterStrings) {
  Charstring s = nullptr;
  ASSERT_EQ(Decode(&yASN1_TestName, "04 61 62", &s), 0);
  EXPECT_EQ(Text(s), "Tab");
  Release(&yASN1_TestName, &s);

  ASSERT_EQ(Decode(&yASN1_NumericString, "02 23", &s), 0);
  EXPECT_EQ(Text(s), "T12");
  Release(&yASN1_NumericString, &s);

  // Length 0, variable or fixed: a text of the mark only (a null text would
  // fail the value check).
  ASSERT_EQ(Decode(&yASN1_Ia5to5, "00", &s), 0);
  EXPECT_EQ(Text(s), "T");
  Release(&yASN1_Ia5to5, &s);
  ASSERT_EQ(Decode(&yASN1_Ia5Empty, "00", &s), 0);
  EXPECT_EQ(Text(s), "T");
  Release(&yASN1_Ia5Empty, &s);

  // A one-character alphabet takes no bits per character.
  ASSERT_EQ(Decode(&yASN1_OneX3, "00", &s), 0);
  EXPECT_EQ(Text(s), "Txxx");
  Release(&yASN1_OneX3, &s);
  ASSERT_EQ(Decode(&yASN1_OneX, "04", &s), 0);
  EXPECT_EQ(Text(s), "Txxxx");
  Release(&yASN1_OneX, &s);
}

TEST(PerDecodeWire, ByteAndBitStrings) {
  OctetString o{};
  ASSERT_EQ(Decode(&yASN1_OCTET_STRING, "03 01 02 03", &o), 0);
  ASSERT_EQ(o.length, 3);
  EXPECT_EQ(o.data[2], 3);
  Release(&yASN1_OCTET_STRING, &o);

  ASSERT_EQ(Decode(&yASN1_Oct0to10, "00", &o), 0);
  EXPECT_EQ(o.length, 0);
  EXPECT_EQ(o.data, nullptr);

  Pair p{};
  ASSERT_EQ(Decode(&PairOf<&yASN1_Oct2>::node, "D5 E6 80", &p), 0);  // two octets, not aligned
  ASSERT_EQ(p.v.s.length, 2);
  EXPECT_EQ(p.v.s.data[0], 0xAB);
  EXPECT_EQ(p.v.s.data[1], 0xCD);
  Release(&PairOf<&yASN1_Oct2>::node, &p);

  BitString b{};
  ASSERT_EQ(Decode(&yASN1_Bits4, "A0", &b), 0);
  ASSERT_EQ(b.length, 4);
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
  Release(&yASN1_Bits4, &b);

  // 16384 octets: one fragment, then the closing length 0.
  std::string hex = "C1" + std::string(16384 * 2, 'A') + "00";
  ASSERT_EQ(Decode(&yASN1_OCTET_STRING, hex, &o), 0);
  EXPECT_EQ(o.length, 16384);
  EXPECT_EQ(o.data[16383], 0xAA);
  Release(&yASN1_OCTET_STRING, &o);

  // 65536 + 300 octets: a 64K fragment, then a two-octet length.
  hex = "C4" + std::string(65536 * 2, '1') + "812C" + std::string(300 * 2, '2');
  ASSERT_EQ(Decode(&yASN1_OCTET_STRING, hex, &o), 0);
  EXPECT_EQ(o.length, 65836);
  EXPECT_EQ(o.data[65535], 0x11);
  EXPECT_EQ(o.data[65536], 0x22);
  Release(&yASN1_OCTET_STRING, &o);
}

TEST(PerDecodeWire, ObjectIdentifier) {
  ObjectIdentifier id{};
  ASSERT_EQ(Decode(&yASN1_OBJECT_IDENTIFIER, "07 29 01 01 01 01 01 01", &id), 0);
  EXPECT_EQ(Ints(id), (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1}));
  Release(&yASN1_OBJECT_IDENTIFIER, &id);
  ASSERT_EQ(Decode(&yASN1_OBJECT_IDENTIFIER, "03 2A 86 48", &id), 0);
  EXPECT_EQ(Ints(id), (std::vector<int32_t>{1, 2, 840}));
  EXPECT_EQ(id.length, 3);
  Release(&yASN1_OBJECT_IDENTIFIER, &id);
}

// ------------------------------------------------------------ structures

TEST(PerDecodeWire, OptionalComponents) {
  Opt3 v;
  std::memset(&v, 0x55, sizeof(v));
  // presence bits 1 0 1, then a = TRUE, c = TRUE
  ASSERT_EQ(Decode(&yASN1_Opt3, "B8", &v), 0);
  EXPECT_EQ(v.a_present, 1u);
  EXPECT_EQ(v.a, 1);
  EXPECT_EQ(v.b_present, 0u);
  EXPECT_EQ(v.b, 0);  // an absent one is zeroed
  EXPECT_EQ(v.c_present, 1u);
  EXPECT_EQ(v.c, 1);

  PresAbs pa{7, 7};
  ASSERT_EQ(Decode(&yASN1_PresAbs, "A0", &pa), 0);
  EXPECT_EQ(pa.p, 1);
  EXPECT_EQ(pa.q, 7);  // an absent-form component is never written
  ASSERT_EQ(Decode(&yASN1_PresAbs, "00", &pa), 0);
  EXPECT_EQ(pa.p, 0);
}

// SEQUENCE { s IA5String DEFAULT "abc" }: the absent form is a text its own
// routine makes, which only its pair may release.
int gDefaultTextFrees = 0;
void DefaultText(void* field) {
  char* text = static_cast<char*>(Malloc(5));
  std::memcpy(text, "Tabc", 5);  // marked temporary, as a decoded text is
  *static_cast<Charstring*>(field) = text;
}
void FreeDefaultText(void* field) {
  ++gDefaultTextFrees;
  Charstring* text = static_cast<Charstring*>(field);
  Mfree(*text);
  *text = nullptr;
}
struct DefaultTextValue {
  Charstring s;
  uint32_t s_present;
};
const Component kDefaultTextComps[1] = {{&yASN1_IA5String, "s", cp_Default, offsetof(DefaultTextValue, s),
                                         sizeof(Charstring), sizeof(Charstring), DefaultText, FreeDefaultText}};
const TypeNode kDefaultText = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_DefaultText",
                               .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                               .Struct = {kDefaultTextComps, 1, nullptr, nullptr, nullptr, 0}};

TEST(PerDecodeRelease, ADefaultComponentNotPresentGoesToItsOwnRelease) {
  // The component is present only when its flag is 1 (the test every walk
  // shares): any other flag leaves the default form to its routine.
  struct Case {
    const char* hex;
    uint32_t flagAfter;  // the flag the value then holds
    int frees;
  };
  const Case cases[] = {{"00", 0, 1}, {"80 03 61 62 63", 1, 0}, {"00", 2, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.hex) + ", flag " + std::to_string(k.flagAfter));
    DefaultTextValue v{};
    ASSERT_EQ(Decode(&kDefaultText, k.hex, &v), 0);
    EXPECT_EQ(Text(v.s), "Tabc");
    v.s_present = k.flagAfter;
    gDefaultTextFrees = 0;
    Release(&kDefaultText, &v);
    EXPECT_EQ(gDefaultTextFrees, k.frees);
    EXPECT_EQ(v.s, nullptr);
  }
}

TEST(PerDecodeWire, FixedAndConstrainedListCounts) {
  SequenceOf l{};
  AppendCalls().clear();
  ASSERT_EQ(Decode(&yASN1_Bool3, "A0", &l), 0);  // three elements, no count
  EXPECT_EQ(Ints(l), (std::vector<int32_t>{1, 0, 1}));
  Release(&yASN1_Bool3, &l);
  ASSERT_EQ(Decode(&yASN1_Bool0_10, "28", &l), 0);  // count 2 in four bits, no alignment
  EXPECT_EQ(Ints(l), (std::vector<int32_t>{1, 0}));
  Release(&yASN1_Bool0_10, &l);
}

// ----------------------------------------------------------- malformed

struct BadCase {
  const TypeNode* type;
  const char* hex;
  int code;
  const char* label;
};

TEST(PerDecodeMalformed, CodeAndLabel) {
  using TailInt = ThenTail<&yASN1_ExtSeq, ExtSeq>;
  const BadCase cases[] = {
      // truncation
      {&yASN1_NULL, "", 49, "SmlBufGetByte"},
      {&yASN1_INTEGER, "02 01", 49, "SmlBufGetByte"},
      {&yASN1_OCTET_STRING, "81", 49, "SmlBufGetByte"},
      {&yASN1_OCTET_STRING, "05 01 02", 49, "PERDecodeOCTET_STRINGconstruct"},
      {&yASN1_IntList, "64 01 02", 49, "PERDecodeSEQUENCE_OFconstruct"},
      {&yASN1_IA5String, "10 61", 49, "PERDecodeCharstringconstruct"},
      {&yASN1_OBJECT_IDENTIFIER, "09 29", 49, "PERDecodeBytesconstruct"},
      {&yASN1_ExtSeq, "A1 01 05 40", 49, "PERDecodeOpen"},
      // padding and trailing bits
      {&yASN1_BOOLEAN, "81", 80, "PERDecodeLastOctet"},
      {&PairOf<&yASN1_Int0to255>::node, "C0 C8", 80, "PERDecodeOctetAlignedBitField"},
      {&yASN1_ExtSeq, "A1 01 01 41", 80, "PERDecodeLastOctet"},  // inside an open field
      // empty encodings
      {&yASN1_NULL, "01", 73, "PERDecode"},
      // bad length forms
      {&yASN1_OCTET_STRING, "C5", 82, "PERDecodeOCTET_STRINGconstruct"},
      {&yASN1_OCTET_STRING, "C0", 82, "PERDecodeOCTET_STRINGconstruct"},
      {&yASN1_BIT_STRING, "FF", 82, "PERDecodeBIT_STRINGconstruct"},
      {&yASN1_IA5String, "C5", 82, "PERDecodeCharstringconstruct"},
      {&yASN1_OBJECT_IDENTIFIER, "C5", 82, "PERDecodeBytesconstruct"},
      {&yASN1_IntList, "C5", 82, "PERDecodeSEQUENCE_OFconstruct"},
      {&yASN1_ExtSeq, "A1 01 C5", 82, "PERDecodeOpen"},
      {&TailInt::node, "A1 05 80 01 40 C5", 82, "PERSkip"},
      {&yASN1_INTEGER, "00", 75, "PERDecodeUnconstrained"},
      {&yASN1_IntSemi, "80", 74, "PERDecodeSemiConstrained"},
      {&yASN1_EnumExt, "C0 80", 74, "PERDecodeSemiConstrained"},
      // numbers that do not fit 32 bits
      {&yASN1_INTEGER, "05 01 00 00 00 00", 74, "PERDecodeUnconstrained"},
      {&yASN1_INTEGER, "05 FF 7F FF FF FF", 74, "PERDecodeUnconstrained"},
      {&yASN1_Int0toMAX, "05 01 00 00 00 00", 74, "PERDecodeSemiConstrained"},
      {&yASN1_IntSemi, "04 7F FF FF FF", 74, "PERDecodeINTEGER"},
      {&yASN1_OBJECT_IDENTIFIER, "06 29 9F FF FF FF 7F", 74, "PERDecodeOBJECT_IDENTIFIERcontent"},
      {&yASN1_OBJECT_IDENTIFIER, "07 29 81 81 81 81 81 01", 74, "PERDecodeOBJECT_IDENTIFIERcontent"},
      {&yASN1_OBJECT_IDENTIFIER, "01 81", 75, "PERDecodeOBJECT_IDENTIFIERcontent"},
      {&yASN1_OBJECT_IDENTIFIER, "00", 75, "PERDecodeOBJECT_IDENTIFIERcontent"},
      // REAL
      {&yASN1_REAL, "01 42", 76, "PERDecodeREALcontent"},
      {&yASN1_REAL, "02 03 30", 78, "PERDecodeREALcontent"},
      {&yASN1_REAL, "03 B0 01 01", 77, "PERDecodeREALcontent"},
      {&yASN1_REAL, "02 80 01", 75, "PER_DECODE_INTEGER"},
      {&yASN1_REAL, "07 80 01 01 02 03 04 05", 74, "PER_DECODE_INTEGER"},
      {&yASN1_REAL, "02 81 01", 74, "PER_DECODE_INTEGER"},  // exponent longer than the count
      {&yASN1_REAL, "07 83 04 7F FF FF FF 01", 74, "PERDecodeREALcontent"},  // beyond a double
      // characters and indexes
      {&yASN1_NumericString, "01 B0", 79, "PERDecodeCharstringconstruct"},
      {&yASN1_Enum3, "C0", 64, "PERDecodeENUMERATED"},
      {&yASN1_ExtChoice, "60", 65, "PERDecodeCHOICE"},  // root index 3 of a root of 3
      {&yASN1_PresAbs, "E0", 85, "PERDecVal"},
      {&yASN1_AbsAlt, "80", 86, "PERDecVal"},
      // open types
      {&yASN1_OpenSeq, "C0 01 80", 84, "PERDecodeOpencontent"},
  };
  for (const BadCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.type->Name) + " [" + tc.hex + "]");
    ReportRecorder rec;
    alignas(16) char value[64] = {};
    ReadBuffer in(Hex(tc.hex));
    EXPECT_EQ(PERDecode(in.get(), tc.type, value), tc.code);
    EXPECT_EQ(in.get()->errCode, tc.code);
    ASSERT_FALSE(ReportRecorder::reports().empty());
    EXPECT_EQ(ReportRecorder::First().name, tc.label);
    EXPECT_EQ(ReportRecorder::First().code, tc.code);
    EXPECT_EQ(ReportRecorder::reports().size(), 1u);  // reported once
    Release(tc.type, value);
  }
}

TEST(PerDecodeMalformed, ErrorsAreStickyButValueChecksAreNot) {
  ReportRecorder rec;
  int32_t v = 0;
  ReadBuffer bad(Hex("81 80"));
  EXPECT_EQ(PERDecode(bad.get(), &yASN1_BOOLEAN, &v), 80);
  int32_t before = bad.remaining();
  EXPECT_EQ(PERDecode(bad.get(), &yASN1_BOOLEAN, &v), 80);
  EXPECT_EQ(bad.remaining(), before);  // nothing read

  // INTEGER (0..5) receiving 7 in its three bits: decoded, refused by the check.
  ReadBuffer check(Hex("E0 00"));
  EXPECT_EQ(PERDecode(check.get(), &yASN1_Int0to5, &v), 36);
  EXPECT_EQ(check.get()->errCode, 0);
  EXPECT_EQ(PERDecode(check.get(), &yASN1_Int0to5, &v), 0);
  EXPECT_EQ(v, 0);

  ReadBuffer pending(Hex("80"));
  pending.get()->bufError = 49;
  EXPECT_EQ(PERDecode(pending.get(), &yASN1_BOOLEAN, &v), 49);
  EXPECT_EQ(pending.get()->errCode, 49);
}

TEST(PerDecodeWhole, EmptyEncodingsAndTrailingOctets) {
  int32_t v = 5;
  EXPECT_EQ(Decode(&yASN1_NULL, "00", &v), 0);
  EXPECT_EQ(v, 0);
  PresAbs pa{};
  ReadBuffer in(Hex("80 FF EE"));
  EXPECT_EQ(PERDecode(in.get(), &yASN1_BOOLEAN, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(in.remaining(), 2);  // left unread

  uint8_t octets[] = {0x80};
  OctetString mem{1, 0, octets};
  v = 0;
  EXPECT_EQ(PERDecodeFromMemory(mem, &yASN1_BOOLEAN, &v), 0);
  EXPECT_EQ(v, 1);
  (void)pa;
}

// ------------------------------------------------------------ extensions

TEST(PerDecodeExtensions, KnownAndUnknownAdditions) {
  ExtSeq v;
  std::memset(&v, 0x55, sizeof(v));
  ASSERT_EQ(Decode(&yASN1_ExtSeq, "21", &v), 0);
  EXPECT_EQ(static_cast<int32_t>(v.e), 2);
  EXPECT_EQ(v.i, 1);
  EXPECT_EQ(v.add_present, 0u);
  EXPECT_EQ(static_cast<int32_t>(v.add), 0);
  ASSERT_EQ(Decode(&yASN1_ExtSeq, "A1 01 01 40", &v), 0);
  EXPECT_EQ(v.add_present, 1u);
  EXPECT_EQ(static_cast<int32_t>(v.add), 1);

  // Three addition bits 1 1 0: the known one, then two this type does not
  // know; the present unknown one is skipped and decoding goes on after it.
  using WithTail = ThenTail<&yASN1_ExtSeq, ExtSeq>;
  WithTail::Value t{};
  ASSERT_EQ(Decode(&WithTail::node, "A1 05 80 01 40 02 AB CD 7F", &t), 0);
  EXPECT_EQ(static_cast<int32_t>(t.s.add), 1);
  EXPECT_EQ(t.tail, 0x7F);
  // An unknown addition of exactly 16384 octets ends with a length 0.
  std::string big = "A1 04 40 C1" + std::string(16384 * 2, '0') + "00 7F";
  ASSERT_EQ(Decode(&WithTail::node, big, &t), 0);
  EXPECT_EQ(t.s.add_present, 0u);
  EXPECT_EQ(t.tail, 0x7F);
}

TEST(PerDecodeExtensions, GroupIsOneAddition) {
  // a TRUE, additions: the group [[g1 TRUE, g2 FALSE]] and x = 2.
  GrpSeq v;
  std::memset(&v, 0x55, sizeof(v));
  ASSERT_EQ(Decode(&yASN1_GrpSeq, "C0 E0 01 C0 01 80", &v), 0);
  EXPECT_EQ(v.a, 1);
  EXPECT_EQ(v.g1, 1);
  EXPECT_EQ(v.g2_present, 1u);
  EXPECT_EQ(v.g2, 0);
  EXPECT_EQ(v.x_present, 1u);
  EXPECT_EQ(v.x, 2);
  // Group absent, x present.
  std::memset(&v, 0x55, sizeof(v));
  ASSERT_EQ(Decode(&yASN1_GrpSeq, "C0 A0 01 40", &v), 0);
  EXPECT_EQ(v.g1, 0);
  EXPECT_EQ(v.g2_present, 0u);
  EXPECT_EQ(v.x_present, 1u);
  EXPECT_EQ(v.x, 1);
}

TEST(PerDecodeExtensions, ChoiceAlternatives) {
  ExtChoice v{};
  ASSERT_EQ(Decode(&yASN1_ExtChoice, "10", &v), 0);
  EXPECT_EQ(v.index, ExtChoice_a);
  EXPECT_EQ(v.a, 1);
  ASSERT_EQ(Decode(&yASN1_ExtChoice, "20 C8", &v), 0);
  EXPECT_EQ(v.index, ExtChoice_b);
  EXPECT_EQ(v.b, 200);
  ASSERT_EQ(Decode(&yASN1_ExtChoice, "80 03 02 68 69", &v), 0);
  EXPECT_EQ(v.index, ExtChoice_d);
  EXPECT_EQ(Text(v.d), "Thi");
  Release(&yASN1_ExtChoice, &v);
}

TEST(PerDecodeExtensions, UnknownAlternativeIsSkippedAndNeverReadsAsAKnownOne) {
  using WithTail = ThenTail<&yASN1_ExtChoice, ExtChoice>;
  WithTail::Value t{};
  // Extension index 5 (unknown), its field, then the tail.
  ReadBuffer in(Hex("8A 02 12 34 7F"));
  uint8_t octet = 0;
  uint32_t bits = 0;
  MemoryStack* stack = MemStackCreate();
  OpenTypeList* list = OpenTypeListCreate(stack);
  ASSERT_EQ(PERDecVal(in.get(), &WithTail::node, &t, &octet, &bits, list, stack), 0);
  EXPECT_EQ(t.tail, 0x7F);
  const ChoiceInfo& alternatives = yASN1_ExtChoice.Choice;
  for (uint32_t i = 0; i < alternatives.NumberOfAlternatives; i++) {
    EXPECT_NE(static_cast<uint32_t>(t.s.index), alternatives.Alternatives[i].InterfaceTag);
  }
  OpenTypeListFree(list, stack);
  MemStackRelease(stack, 0);

  // The entry point's value check refuses the unknown alternative.
  ReportRecorder rec;
  EXPECT_EQ(Decode(&WithTail::node, "8A 02 12 34 7F", &t), 44);
}

TEST(PerDecodeExtensions, UnknownEnumeratedItemLeavesTheValueAsItWas) {
  // Extension index 6 (this type knows extension index 0 only), then the
  // known extension item e0, then the root item r2 (bit 0, index 10).
  struct Case {
    const char* hex;
    uint32_t before, after;
  } cases[] = {{"86", 0, 0}, {"86", 2, 2}, {"80", 2, 4}, {"40", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ReportRecorder rec;
    uint32_t e = c.before;
    EXPECT_EQ(Decode(&yASN1_EnumExt, c.hex, &e), 0);
    EXPECT_EQ(e, c.after);
  }
  // A field of a SEQUENCE keeps what it held, and decoding goes on after it.
  using WithTail = ThenTail<&yASN1_EnumExt, uint32_t>;
  WithTail::Value v{1, 0};
  ASSERT_EQ(Decode(&WithTail::node, "86 7F", &v), 0);
  EXPECT_EQ(v.s, 1u);
  EXPECT_EQ(v.tail, 0x7F);
  // A list element starts zeroed, so it reads as the first item.
  static constexpr TypeNode list = ListNode("yASN1_EnumList", &yASN1_EnumExt, 4, AppendCopy<4>, 0, nullptr, 0);
  SequenceOf l{};
  ASSERT_EQ(Decode(&list, "02 86 40", &l), 0);
  ASSERT_EQ(l.length, 2);
  EXPECT_EQ(*static_cast<uint32_t*>(SequenceOfNodeValue(l.head)), 0u);
  EXPECT_EQ(*static_cast<uint32_t*>(SequenceOfNodeValue(l.tail)), 2u);
  Release(&list, &l);
}

TEST(PerDecodeExtensions, OpenTypeBodies) {
  OpenSeq v{};
  ASSERT_EQ(Decode(&yASN1_OpenSeq, "40 01 80", &v), 0);
  EXPECT_EQ(v.id, 1);
  EXPECT_EQ(v.body.index, OpenSeq_INLINE_1_flag);
  EXPECT_EQ(v.body.flag, 1);
  ASSERT_EQ(Decode(&yASN1_OpenSeq, "80 01 C8", &v), 0);
  EXPECT_EQ(v.body.index, OpenSeq_INLINE_1_count);
  EXPECT_EQ(v.body.count, 200);
}

// ------------------------------------------------------- deferred appends

TEST(PerDecodeAppends, InElementOrderAfterTheWholeValue) {
  TwoLists v{};
  AppendCalls().clear();
  ASSERT_EQ(Decode(&yASN1_TwoLists, "02 01 02 01 03", &v), 0);
  ASSERT_EQ(AppendCalls().size(), 3u);
  EXPECT_EQ(AppendCalls()[0].list, &v.l1);
  EXPECT_EQ(AppendCalls()[1].list, &v.l1);
  EXPECT_EQ(AppendCalls()[2].list, &v.l2);
  EXPECT_EQ(Ints(v.l1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ints(v.l2), (std::vector<int32_t>{3}));
  Release(&yASN1_TwoLists, &v);

  // An element's own list is complete when the element is appended.
  SequenceOf outer{};
  AppendCalls().clear();
  ASSERT_EQ(Decode(&yASN1_OuterList, "02 07 02 01 02 08 01 03", &outer), 0);
  ASSERT_EQ(AppendCalls().size(), 5u);
  EXPECT_EQ(AppendCalls()[2].list, &outer);
  EXPECT_EQ(AppendCalls()[2].listLengthOfElement, 2);
  EXPECT_EQ(AppendCalls()[4].list, &outer);
  EXPECT_EQ(AppendCalls()[4].listLengthOfElement, 1);
  Release(&yASN1_OuterList, &outer);
}

TEST(PerDecodeAppends, FailureAppendsNothingAndLeaksNothing) {
  TwoLists v{};
  AppendCalls().clear();
  ReportRecorder rec;
  EXPECT_EQ(Decode(&yASN1_TwoLists, "02 01 02 05 03", &v), 49);
  EXPECT_TRUE(AppendCalls().empty());
  EXPECT_EQ(v.l1.length, 0);
  EXPECT_EQ(v.l1.head, nullptr);

  // Elements holding texts, then truncation: the texts of the elements never
  // appended are released (the leak checker of the sanitizer build sees it).
  SequenceOf l{};
  EXPECT_EQ(Decode(&yASN1_StrList, "03 01 61 01 62 05 63", &l), 49);
  EXPECT_TRUE(AppendCalls().empty());
  EXPECT_EQ(l.head, nullptr);
}

TEST(PerDecodeAppends, ExactFragmentOf16384Elements) {
  SequenceOf l{};
  AppendCalls().clear();
  std::string hex = "C1";
  for (int i = 0; i < 16384; i++) hex += "07";
  hex += "00";
  ASSERT_EQ(Decode(&yASN1_IntList, hex, &l), 0);
  EXPECT_EQ(l.length, 16384);
  EXPECT_EQ(AppendCalls().size(), 16384u);
  Release(&yASN1_IntList, &l);
}

// --------------------------------------------------------------- bounds

TEST(PerDecodeBounds, EmptyItemsAreBudgetedAndNestingIsBounded) {
  ReportRecorder rec;
  SequenceOf l{};
  AppendCalls().clear();
  // Each octet C4 announces 65536 NULL elements that take no input.
  EXPECT_EQ(Decode(&yASN1_NullList, "C4 C4 C4 C4 00", &l), 110);
  EXPECT_EQ(ReportRecorder::First().name, "PERDecodeSEQUENCE_OFconstruct");
  EXPECT_TRUE(AppendCalls().empty());

  Charstring s = nullptr;
  EXPECT_EQ(Decode(&yASN1_OneX, "C4 C4 00", &s), 110);
  EXPECT_EQ(ReportRecorder::reports().back().name, "PERDecodeCharstringconstruct");
  Release(&yASN1_OneX, &s);

  // Within the budget a fragment of such elements decodes.
  ASSERT_EQ(Decode(&yASN1_NullList, "82 00", &l), 0);
  EXPECT_EQ(l.length, 512);
  Release(&yASN1_NullList, &l);

  // Nest ::= SEQUENCE { kids SEQUENCE OF Nest }, 300 levels deep.
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "01";
  deep += "00";
  SequenceOf n{};
  EXPECT_EQ(Decode(&yASN1_Nest, deep, &n), 108);
  EXPECT_EQ(ReportRecorder::reports().back().name, "PERDecVal");
  // A shallow one decodes.
  ASSERT_EQ(Decode(&yASN1_Nest, "01 01 00", &n), 0);
  EXPECT_EQ(n.length, 1);
  Release(&yASN1_Nest, &n);
}

}  // namespace
