// PER encoder: (type, value, hex) tables over every wire form, plus the
// entry point's error paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "tests/common/encode_fixtures.h"

using namespace encfix;

namespace {

int SilentHook(const char*, uint8_t, va_list) { return 0; }

// The tables provoke encoder errors on purpose, so the hook is replaced for the length of each
// test. The earlier hook is put back afterwards so that later tests keep their own reporting.
struct QuietErrors : ::testing::Test {
  ErrorHook saved = nullptr;
  void SetUp() override {
    saved = ASN1GetErrorHook();
    ASN1SetErrorHook(SilentHook);
  }
  void TearDown() override { ASN1SetErrorHook(saved); }
};

// Encodes one value into a fresh buffer: the hex of the buffer, or "ERR <code>".
std::string Encode(const TypeNode* type, const void* value) {
  Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  const int rc = PEREncode(buf.b, type, value);
  // The write is ended before the result is looked at, so a refused value leaves the buffer closed
  // in the same way as an encoded one.
  buf.b->EndWrite(buf.b->buf);
  if (rc != 0) return "ERR " + std::to_string(rc);
  return buf.Contents();
}

// The value pointer is untyped: it must point to the C layout that the type descriptor describes,
// and it must stay valid until RunTable has finished. A mismatch is not caught at compile time.
struct Case {
  const char* label;
  const TypeNode* type;
  const void* value;
  std::string hex;
};

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Encode(c.type, c.value), c.hex);
  }
}

// The result only points into the vector, which must outlive it and must not be resized meanwhile.
// For a BIT STRING the vector holds one octet per bit, 0 or 1, so the length counts bits: {1, 1,
// 0} is three bits and encodes as C0.
OctetString Bytes(std::vector<uint8_t>& v) {
  return OctetString{static_cast<int32_t>(v.size()), 0, v.data()};
}

using EncodeTable = QuietErrors;

// ------------------------------------------------- BOOLEAN, NULL, INTEGER (W3-W5)

TEST_F(EncodeTable, BooleanNullAndIntegers) {
  const int32_t t = 1, f = 0, zero = 0, i127 = 127, i128 = 128, m1 = -1, m129 = -129,
                imax = INT32_MAX, imin = INT32_MIN, i5 = 5, i300 = 300, i2047 = 2047,
                i4095 = 4095, i254 = 254, i255 = 255, i256 = 256, big = 0x011170, i3 = 3,
                i9 = 9, im7 = -7, i1 = 1;
  // A range's size picks the form. 0..254 has 255 values and fits an 8-bit field, 0..255 has 256
  // and takes an aligned octet. For 0..100000 up to three octets are needed, so a 2-bit field
  // holds the octet count minus one: 70000 (011170) gives count bits 10, padded to 80, then 01 11
  // 70. A lower bound is subtracted first, so 5 in 1..MAX is written as 4. Outside an extensible
  // range the first bit is 1 and the value follows as if unbounded.
  RunTable({
      {"BOOLEAN TRUE", &yASN1_BOOLEAN, &t, "80"},
      {"BOOLEAN FALSE", &yASN1_BOOLEAN, &f, "00"},
      {"NULL is one zero octet", &yASN1_NULL, &zero, "00"},
      {"empty SEQUENCE is one zero octet", &SeqEmpty, &zero, "00"},
      // W5
      {"unbounded 0", &yASN1_INTEGER, &zero, "0100"},
      {"unbounded 127", &yASN1_INTEGER, &i127, "017F"},
      {"unbounded 128", &yASN1_INTEGER, &i128, "020080"},
      {"unbounded -1", &yASN1_INTEGER, &m1, "01FF"},
      {"unbounded -129", &yASN1_INTEGER, &m129, "02FF7F"},
      {"unbounded max", &yASN1_INTEGER, &imax, "047FFFFFFF"},
      {"unbounded min", &yASN1_INTEGER, &imin, "0480000000"},
      {"upper bound only is unconstrained", &IntMin_5, &im7, "01F9"},
      // W3
      {"(0..7) 5", &Int0_7, &i5, "A0"},
      {"(0..254) is a bit field", &Int0_254, &i254, "FE"},
      {"(0..255) one aligned octet", &Int0_255, &i255, "FF"},
      {"(0..256) two aligned octets", &Int0_256, &i256, "0100"},
      {"(0..2047) 2047", &Int0_2047, &i2047, "07FF"},
      {"(0..4095) 4095", &Int0_4095, &i4095, "0FFF"},
      {"(0..65535) 300", &Int0_65535, &i300, "012C"},
      {"(0..100000) length field then octets", &Int0_100000, &big, "80011170"},
      {"(0..100000) 1 takes one octet", &Int0_100000, &i1, "0001"},
      {"(5..5) writes nothing", &Int5_5, &i5, "00"},
      {"full 32-bit range is a 32-bit field", &IntFull, &zero, "80000000"},
      {"full 32-bit range, min", &IntFull, &imin, "00000000"},
      // W4
      {"(1..MAX) 5", &Int1_Max, &i5, "0104"},
      {"(1..MAX) max", &Int1_Max, &imax, "047FFFFFFE"},
      // extensible range
      {"(0..7, ...) 3 in range", &Int0_7x, &i3, "30"},
      {"(0..7, ...) 9 outside", &Int0_7x, &i9, "800109"},
      {"(0..7, ...) -1 outside", &Int0_7x, &m1, "8001FF"},
  });
}

// ------------------------------------------------------------ ENUMERATED (W3, W7)

TEST_F(EncodeTable, Enumerated) {
  const uint32_t p2 = 2, p3 = 3, p4 = 4, p5 = 5;
  // Root item 3 is extension bit 0 and index 11, so 011 padded is 60. An extension index below 64
  // takes a 0 bit and six bits; index 70 takes a 1 bit, then a length and the value on octet
  // boundaries: C0 01 46. Values 4 and 5 go out as 0 and 70, so the index written is not simply
  // the value minus the root count.
  RunTable({
      {"not extensible, 8 items, item 2", &Enum8, &p2, "40"},
      {"extensible root item 3", &EnumExt, &p3, "60"},
      {"extension item with index 0", &EnumExt, &p4, "80"},
      {"extension item with index 70", &EnumExt, &p5, "C00146"},
  });
}

// -------------------------------------------------------------------- REAL

TEST_F(EncodeTable, Real) {
  const double one = 1.0, half = 0.5, m3 = -3.0, e9 = 3e9, zero = 0.0, nzero = -0.0,
               max = DBL_MAX, nmax = -DBL_MAX, inf = HUGE_VAL, ninf = -HUGE_VAL,
               tiny = 5e-324, five = 5.0, limit = 2147483647.0;
  // Contents are a sign and format octet, a base 2 exponent and a whole mantissa. The mantissa is
  // not reduced to an odd number: 1.0 is written as 2 x 2^-1 (80 FF 02). 3e9 is over the limit of
  // 2147483647, so it is halved to 1500000000 with exponent 1. The smallest subnormal needs the
  // two-octet exponent FBCE, which is -1074, and so starts with 81.
  RunTable({
      {"1.0", &yASN1_REAL, &one, "0380FF02"},
      {"0.5", &yASN1_REAL, &half, "0380FF01"},
      {"-3.0", &yASN1_REAL, &m3, "03C0FF06"},
      {"3e9", &yASN1_REAL, &e9, "06800159682F00"},
      {"5.0", &yASN1_REAL, &five, "0380FF0A"},
      {"the limit itself is not halved", &yASN1_REAL, &limit, "0680007FFFFFFF"},
      {"0.0", &yASN1_REAL, &zero, "00"},
      {"-0.0", &yASN1_REAL, &nzero, "00"},
      {"largest finite is PLUS-INFINITY", &yASN1_REAL, &max, "0140"},
      {"its negative is MINUS-INFINITY", &yASN1_REAL, &nmax, "0141"},
      {"IEEE +infinity ends as PLUS-INFINITY", &yASN1_REAL, &inf, "0140"},
      {"IEEE -infinity ends as MINUS-INFINITY", &yASN1_REAL, &ninf, "0141"},
      // 2^-1074 becomes a whole number (1) after 1074 doublings.
      {"smallest subnormal", &yASN1_REAL, &tiny, "0481FBCE01"},
  });
  const double nan = std::nan("");
  EXPECT_EQ(Encode(&yASN1_REAL, &nan), "ERR 36");
}

// ------------------------------------------------------- OBJECT IDENTIFIER

TEST_F(EncodeTable, ObjectIdentifier) {
  // The first two arcs share one number, 40 x first + second: {1 1} gives 41 (29) and {2 39} gives
  // 119 (77). That is why eight arcs take only seven octets. Each further arc is split into groups
  // of 7 bits with the top bit set on all but the last, so 840 = 6 x 128 + 72 becomes 86 48.
  Oid protocol{1, 1, 1, 1, 1, 1, 1, 1};
  Oid rsadsi{1, 2, 840};
  Oid large{2, 39, 0x7FFFFFFF, 0, 128};
  std::vector<uint32_t> many(3000, 16383);  // two octets each: 6001 octets of contents
  Oid longOid{1, 2};
  for (uint32_t a : many) {
    auto* n = static_cast<SequenceOfNode*>(Malloc(OBJECT_IDENTIFIER_NODE_SIZE));
    n->next = nullptr;
    *ObjectIdentifierArc(n) = a;
    // The node is linked behind the old tail before tail moves on, and length grows with it. The
    // list starts with two arcs, so there is a tail to link to. With 6001 octets of contents (1771
    // in hex) the length becomes 97 71.
    longOid.value.tail->next = n;
    longOid.value.tail = n;
    ++longOid.value.length;
  }
  RunTable({
      {"eight arcs of 1", &yASN1_OBJECT_IDENTIFIER, &protocol.value, "0729010101010101"},
      {"{1 2 840}", &yASN1_OBJECT_IDENTIFIER, &rsadsi.value, "032A8648"},
      {"large arcs", &yASN1_OBJECT_IDENTIFIER, &large.value, "097787FFFFFF7F008100"},
      {"contents over two-octet length", &yASN1_OBJECT_IDENTIFIER, &longOid.value,
       "9771" "2A" + Repeat("FF7F", 3000)},
  });
}

// ---------------------------------------------- BIT STRING, OCTET STRING (W9)

TEST_F(EncodeTable, ByteAndBitStrings) {
  std::vector<uint8_t> ab{0xAB, 0xCD}, abc{0xAB, 0xCD, 0xEF}, none;
  std::vector<uint8_t> bits16{1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  std::vector<uint8_t> bits20(20, 1), bits3{1, 1, 0}, bits5(5, 1);
  // The leading flag of 1 puts the string at bit 1, so the output shows whether the encoder
  // aligned. Two octets of fixed size follow the flag directly: 1, AB, CD gives D5 E6 80. With
  // SIZE(0..10) the flag and the 4-bit length 0010 give 90, and the data starts on the next octet.
  FlagAndString empty{1, Bytes(none)}, two{1, Bytes(ab)}, three{1, Bytes(abc)};
  FlagAndString b16{1, Bytes(bits16)}, b20{1, Bytes(bits20)};
  const OctetString plain = Bytes(abc), bs3 = Bytes(bits3), bs5 = Bytes(bits5);
  RunTable({
      {"(SIZE(0..10)) empty still aligns", &FlagOctets0_10, &empty, "80"},
      {"(SIZE(0..10)) two octets", &FlagOctets0_10, &two, "90ABCD"},
      {"(SIZE(2)) not aligned", &FlagOctets2, &two, "D5E680"},
      {"(SIZE(3)) aligned", &FlagOctets3, &three, "80ABCDEF"},
      {"BIT STRING (SIZE(16)) not aligned", &FlagBits16, &b16, "D57800"},
      {"BIT STRING (SIZE(20)) aligned", &FlagBits20, &b20, "80FFFFF0"},
      {"OCTET STRING without size", &yASN1_OCTET_STRING, &plain, "03ABCDEF"},
      {"BIT STRING without size", &yASN1_BIT_STRING, &bs3, "03C0"},
      {"extensible size, in range", &Bits0_4x, &bs3, "30C0"},
      {"extensible size, outside", &Bits0_4x, &bs5, "8005F8"},
  });
}

// Fragmentation at 16K, on the documented lengths and around them.
TEST_F(EncodeTable, OctetStringFragments) {
  // A bar in head marks the place where a chunk of data interrupts the length octets. C1 to C4
  // announce one to four blocks of 16384 octets. The last header is an ordinary length and must be
  // there even if nothing remains, so 16384 octets are "C1|00".
  struct Size {
    size_t n;
    std::string head;  // the length octets of the whole encoding, in order
  };
  for (const Size& s : std::vector<Size>{
           {127, "7F"},
           {128, "8080"},
           {16383, "BFFF"},
           {16384, "C1|00"},
           {32768 + 5, "C2|05"},
           {49152, "C3|00"},
           {65536, "C4|00"},
           {65536 + 300, "C4|812C"},
           {65536 + 16384 + 1, "C4|C1|01"},
       }) {
    SCOPED_TRACE(s.n);
    std::vector<uint8_t> data(s.n);
    // Neighbouring octets differ, so a chunk that starts one octet too early or too late shows up.
    for (size_t i = 0; i < s.n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    const OctetString v = Bytes(data);
    // Expected: each header, then its chunk of octets.
    std::string expected;
    size_t done = 0;
    size_t pos = 0;
    // Each pass takes one header up to the next bar and adds the chunk it announces. "C4|C1|01"
    // with 81921 octets yields chunks of 65536, 16384 and 1.
    while (pos <= s.head.size()) {
      const size_t bar = s.head.find('|', pos);
      const std::string h = s.head.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
      expected += h;
      size_t chunk;
      if (h == "C4") chunk = 65536;
      else if (h == "C3") chunk = 49152;
      else if (h == "C2") chunk = 32768;
      else if (h == "C1") chunk = 16384;
      else chunk = s.n - done;
      expected += BytesToHex(data.data() + done, chunk);
      done += chunk;
      if (bar == std::string::npos) break;
      pos = bar + 1;
    }
    // This checks the table entry itself: headers that do not add up to n would make the expected
    // text meaningless.
    ASSERT_EQ(done, s.n);
    EXPECT_EQ(Encode(&yASN1_OCTET_STRING, &v), expected);
  }
}

TEST_F(EncodeTable, LargeSizeBoundsUseTheGeneralLength) {
  std::vector<uint8_t> data(65536, 0x5A), shortData(3, 0x5A);
  const OctetString fixed = Bytes(data), small = Bytes(shortData);
  // A size bound of 65536 no longer counts as a small constraint. Even the fixed size therefore
  // gets a fragment header and a closing 00, and the short string gets a plain length octet.
  EXPECT_EQ(Encode(&Octets65536, &fixed), "C4" + Repeat("5A", 65536) + "00");
  EXPECT_EQ(Encode(&Octets0_65536, &small), "035A5A5A");
}

// --------------------------------------------------- character strings (W8)

TEST_F(EncodeTable, CharacterStrings) {
  Text abc("abc"), ab("ab"), abcdef("abcdef"), digits("12"), cab("CAB"), aaa("aaa"),
      low("\x03\x01"), numeric20("01234567890123456789"), empty(""), mark("xy", 'V');
  // A sized string writes its length minus the lower bound: three characters in 1..64 give 2 in
  // six bits, padded to 08. NumericString characters are positions in the alphabet that starts
  // with the space, so "12" becomes 2 and 3. CAB in the alphabet ABC is 10 00 01, padded to 84.
  // The mark V never reaches the output, which holds just the length and "xy".
  RunTable({
      {"IA5String (SIZE(1..64)) abc", &Ia5_1_64, &abc.value, "08616263"},
      {"IA5String (SIZE(1..64)) ab", &Ia5_1_64, &ab.value, "046162"},
      {"variable mark", &Ia5_1_64, &mark.value, "047879"},
      {"NumericString without size", &yASN1_NumericString, &digits.value, "0223"},
      {"NumericString (SIZE(2)) 8 bits unaligned", &Numeric2, &digits.value, "23"},
      {"NumericString (SIZE(20)) aligned", &Numeric20, &numeric20.value,
       "123456789A123456789A"},
      {"alphabet ABC: positions in 2 bits, fixed size unaligned", &PrintABC3, &cab.value, "84"},
      {"one-character alphabet takes no bits", &PrintA1_4, &aaa.value, "80"},
      {"alphabet whose codes fit: codes in 2 bits", &Ia5Low2, &low.value, "D0"},
      {"IA5String without size, empty", &yASN1_IA5String, &empty.value, "00"},
      {"extensible size in range", &Ia5_1_4x, &ab.value, "206162"},
      {"extensible size outside", &Ia5_1_4x, &abcdef.value, "8006616263646566"},
  });
  std::string text(70000, 'q');
  Text longText(text);
  // After the block of 65536, 4464 characters remain; 4464 is 1170 in hex, so the closing length
  // is 91 70.
  EXPECT_EQ(Encode(&yASN1_IA5String, &longText.value),
            "C4" + Repeat("71", 65536) + "9170" + Repeat("71", 70000 - 65536));
}

// ---------------------------------------------------------- SEQUENCE, SET

TEST_F(EncodeTable, SequencesAndAdditions) {
  Slots rootOnly{}, withAddition{}, params{}, nullAdd{}, groupAbsent{}, groupPresent{},
      markers{}, presence{}, groupEmpty{};
  // Each slot is a value and its presence flag. Root components that are not optional keep the
  // flag at 0 and are written all the same.
  rootOnly.s[0] = {2, 0};
  rootOnly.s[1] = {1, 0};
  withAddition = rootOnly;
  withAddition.s[2] = {1, 1};
  // Slot 5 is the first addition of Params. The output starts with extension bit 1, five zero bits
  // for the root, the count 8 written as 7 in seven bits, and the bitmap 10000000, which together
  // give 80 3C 00. The addition follows as an open field of two octets, 01 03. Slot 12 sets the
  // last bitmap bit instead.
  params.s[5] = {3, 1};
  nullAdd.s[12] = {0, 1};
  groupAbsent.s[0] = {1, 0};
  groupAbsent.s[3] = {0, 1};
  groupPresent.s[0] = {1, 0};
  groupPresent.s[1] = {5, 1};
  groupEmpty.s[0] = {0, 0};
  markers.s[0] = {1, 0};
  markers.s[2] = {0, 0};
  presence.s[0] = {1, 0};
  presence.s[1] = {1, 0};  // cp_Absent: never written, whatever it holds
  presence.s[2] = {1, 1};
  RunTable({
      {"root only, addition absent", &SeqAdd, &rootOnly, "21"},
      {"addition present", &SeqAdd, &withAddition, "A1010140"},
      {"first of eight additions", &Params, &params, "803C00020103"},
      {"empty additions: extension bit 0, no bitmap", &Params, &groupEmpty, "00"},
      {"NULL addition is one zero octet", &Params, &nullAdd, "8038080100"},
      // group = bit 0, d = bit 1 (not bit 2): two additions
      {"group absent, next addition present", &SeqGroup, &groupAbsent, "C0A00100"},
      {"group present: its own bitmap inside", &SeqGroup, &groupPresent, "C0C001A8"},
      {"components after the second marker are root", &SeqTwoMarkers, &markers, "40"},
      {"present and absent presence forms", &SeqPresence, &presence, "B8"},
  });
}

// Bitmaps beyond the short forms, on descriptors built at run time: more
// than 64 additions take the long normally-small length, 65536 or more root
// presence bits go under the fragmenting length.
TEST_F(EncodeTable, LongBitmaps) {
  struct Flagged {
    int32_t v;
    int32_t present;
  };
  // The descriptor returned points into comps and keeps the root pointer, so both must outlive it.
  // Calling build again with the same vector would invalidate the earlier descriptor, hence the
  // separate rootComps below. Component i sits at offset 8 x i, the size of one Flagged, with its
  // presence word four bytes in. A null root makes the type non-extensible, while a count of 0
  // turns every component into an addition.
  auto build = [](uint32_t n, const uint32_t* root, std::vector<Component>& comps) {
    comps.clear();
    for (uint32_t i = 0; i < n; ++i) {
      comps.push_back({&yASN1_BOOLEAN, "f", cp_Optional, static_cast<uint32_t>(8 * i), 4, 4,
                       nullptr, nullptr});
    }
    return TypeNode{.TypeClass = tc_SEQUENCE, .Name = "yASN1_Long", .TagClass = tg_UNIVERSAL,
                    .TagNumber = 16,
                    .Struct = {.Components = comps.data(), .NumberOfComponents = n,
                               .RootCount = root, .AdditionsEnd = nullptr,
                               .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
  };
  std::vector<Component> comps;
  const uint32_t noRoot = 0;
  const TypeNode additions = build(70, &noRoot, comps);
  std::vector<Flagged> v70(70, Flagged{0, 0});
  v70[69] = {1, 1};
  // extension bit, long-form bit, length 70, 69 zero bits and a one, then
  // the open field of TRUE.
  EXPECT_EQ(Encode(&additions, v70.data()), "C046" + Repeat("00", 8) + "04" + "0180");

  std::vector<Component> rootComps;
  const TypeNode root = build(65536, nullptr, rootComps);
  std::vector<Flagged> v(65536, Flagged{0, 0});
  v[65535] = {1, 1};
  // The bitmap is fragmented by bits, not octets: C4 stands for 65536 bits, which is 8192 octets
  // with only the very last bit set. The 00 closes the fragments, and TRUE follows as 80.
  EXPECT_EQ(Encode(&root, v.data()), "C4" + Repeat("00", 8191) + "01" + "00" + "80");
}

// -------------------------------------------------- SEQUENCE OF, SET OF

TEST_F(EncodeTable, Lists) {
  WordList empty({}), tf({1, 0}), ttf({1, 1, 0}), three({1, 0, 1});
  WordBag bag({{7, 2}, {9, 1}});
  // The count covers repeats, not nodes: {7, 2} and {9, 1} are two nodes but three elements.
  // Elements follow a constrained count without padding, so 0010 for two, then 1 and 0, makes 28.
  RunTable({
      {"unbounded, empty", &BoolList, &empty.value, "00"},
      {"(SIZE(0..10)) TRUE FALSE: no alignment", &BoolList0_10, &tf.value, "28"},
      {"fixed size 3: no count", &BoolList3, &ttf.value, "C0"},
      {"extensible size outside", &BoolList0_2x, &three.value, "8003A0"},
      {"extensible size inside", &BoolList0_2x, &tf.value, "50"},
      {"SET OF repeats", &ByteBag, &bag.value, "03070709"},
  });
  std::vector<int32_t> many(16384, 1);
  WordList sixteenK(many);
  // A fragment counts elements, so 16384 BOOLEANs at one bit each fill only 2048 octets.
  EXPECT_EQ(Encode(&BoolList, &sixteenK.value), "C1" + Repeat("FF", 2048) + "00");
  // One node repeated across a fragment boundary continues in the next chunk.
  WordBag across({{1, 16385}});
  EXPECT_EQ(Encode(&BoolBag, &across.value), "C1" + Repeat("FF", 2048) + "0180");
}

// ------------------------------------------------ CHOICE, references, OPEN

TEST_F(EncodeTable, ChoicesReferencesAndOpen) {
  ChoiceValue media{Body_media, 0, {}}, term{Body_term, 0, {}}, acp{Body_acp, 0, {}},
      single{Body_acp, 0, {}}, version{Command_version, 0, {}},
      channel{Command_channel1_block1, 0, {}}, last{Command_x16, 0, {}};
  // Both integers are written inside an open field: length 05, a zero octet, then 01 01 and 01 02.
  // The octet 80 before it is extension bit 1 with index 0. The last alternative has index 10,
  // hence 8A.
  channel.u.slots.s[0] = {1, 0};
  channel.u.slots.s[1] = {2, 0};
  last.u.word = 1;
  const int32_t i5 = 5;
  // The identifier and the chosen body have to agree, as they do here: 1 with Number, 2 with Flag.
  // The body carries its own length, so 5 comes out as 02 01 05 after the identifier 01.
  OpenRecord open{};
  open.id = 1;
  open.body.present = OpenBody_Number;
  open.body.u.word = 5;
  OpenRecord flag{};
  flag.id = 2;
  flag.body.present = OpenBody_Flag;
  flag.body.u.word = 1;
  RunTable({
      {"first of three", &Body, &media, "00"},
      {"term", &Body, &term, "40"},
      {"acp", &Body, &acp, "80"},
      {"single alternative: no index", &Single, &single, "00"},
      {"root alternative of an extensible CHOICE", &Command, &version, "00"},
      {"extension alternative as an open type", &Command, &channel, "80050001010102"},
      {"last extension alternative", &Command, &last, "8A0180"},
      {"TAGGED and DEFINED encode their base", &DefinedInt, &i5, "A0"},
      {"OPEN selected by its identifier", &OpenSeq, &open, "01020105"},
      {"OPEN, other object", &OpenSeq, &flag, "020180"},
  });
}

// ------------------------------------------------------------ entry point

using EncodeEntry = QuietErrors;

TEST_F(EncodeEntry, StickyErrorWritesNothing) {
  Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  // An error code already set on the buffer is returned as it stands, before the value is looked
  // at, so a run of calls keeps its first error.
  buf.b->errCode = 82;
  const int32_t t = 1;
  EXPECT_EQ(PEREncode(buf.b, &yASN1_BOOLEAN, &t), 82);
  buf.b->EndWrite(buf.b->buf);
  EXPECT_EQ(buf.Contents(), "");
}

TEST_F(EncodeEntry, PendingBufferErrorBecomesSticky) {
  Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  // Here the error is pending in bufError only. The call has to copy it to errCode, so that the
  // next call stops as well.
  buf.b->bufError = 49;
  const int32_t t = 1;
  EXPECT_EQ(PEREncode(buf.b, &yASN1_BOOLEAN, &t), 49);
  EXPECT_EQ(buf.b->errCode, 49);
  buf.b->EndWrite(buf.b->buf);
  EXPECT_EQ(buf.Contents(), "");
}

TEST_F(EncodeEntry, RefusedValueLeavesBufferUsable) {
  Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  const int32_t bad = 2, good = 1;
  EXPECT_EQ(PEREncode(buf.b, &yASN1_BOOLEAN, &bad), ec_WRONG_VALUE);
  EXPECT_EQ(buf.b->errCode, 0);
  // The 2 is not a bit and comes after a valid one, just as D comes after two valid letters in
  // "ABD" below. A value refused partway must not leave octets behind; the final comparison would
  // show them.
  std::vector<uint8_t> bits{1, 2, 0};
  const OctetString badBits = Bytes(bits);
  EXPECT_EQ(PEREncode(buf.b, &yASN1_BIT_STRING, &badBits), ec_WRONG_VALUE);
  Text outside("abcdef");
  EXPECT_EQ(PEREncode(buf.b, &Ia5_1_64, &outside.value), 0);  // 6 chars fit 1..64
  Text cross("ABD");
  EXPECT_EQ(PEREncode(buf.b, &PrintABC3, &cross.value), ec_WRONG_VALUE);
  // The valid value goes after the earlier encoding: encodings append.
  EXPECT_EQ(PEREncode(buf.b, &yASN1_BOOLEAN, &good), 0);
  buf.b->EndWrite(buf.b->buf);
  // Six characters in 1..64 give length 5 in six bits, padded to 14. The BOOLEAN starts on a new
  // octet because each encoding is padded to whole octets.
  EXPECT_EQ(buf.Contents(), "14616263646566" "80");
}

TEST_F(EncodeEntry, NotANumberIsStickyAndReported) {
  Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  const double nan = std::nan("");
  EXPECT_EQ(PEREncode(buf.b, &yASN1_REAL, &nan), ec_WRONG_VALUE);
  // The return code is the same as for a refused value, but here it also stays in errCode, so the
  // buffer takes no further encodings.
  EXPECT_EQ(buf.b->errCode, ec_WRONG_VALUE);
  buf.b->EndWrite(buf.b->buf);
}

// The raw reverse-buffer calls: SmlBufOwner only makes forward buffers.
TEST(EncodeDeath, ReverseBufferEndsTheProcess) {
  // The statement runs in a child process, so ending it does not stop the test run. Both exit code
  // 1 and the message on stderr have to match. Nothing is freed because the call is not expected
  // to return.
  EXPECT_EXIT(
      {
        BaseBuf* b = SmlBufInitReverseBaseBuf(static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf))));
        b->buf = b->Create(b);
        b->BeginWrite(b->buf);
        const int32_t t = 1;
        PEREncode(b, &yASN1_BOOLEAN, &t);
      },
      ::testing::ExitedWithCode(1), "FATAL ERROR in PEREncode: PER encode procedure can't work in reverse order");
}

}  // namespace
