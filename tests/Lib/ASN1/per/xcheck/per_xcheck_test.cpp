// Cross-check of the PER coder against Erlang/OTP's asn1 application
// (aligned PER) on XCheckModule.asn, both ways:
//  - values built here, encoded here, must decode in Erlang and encode there
//    to the same bytes;
//  - Erlang's encodings (random values and chosen terms) must decode here and
//    encode here to the same bytes.
// Where the coder's own wire rules knowingly differ from the standard, the
// case is a named exclusion below, and a test shows the difference.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "platform/Strings.h"
#include "tests/common/dec_fixture.h"
#include "tests/common/erlang/ErlangHarness.h"
#include "tests/common/testmodule.h"
#include "xcheck/XCheckModule.h"

using dectest::Decode;
using dectest::Hex;
using dectest::Release;
using muva::erlang::CompiledModules;

namespace {

// The module's node of a type, by its ASN.1 name.
const TypeNode* Lookup(const std::string& name) {
  for (uint32_t i = 0; i < XCheckModule_TypeCount; i++) {
    if ("yASN1_" + name == XCheckModule_Types[i]->Name) return XCheckModule_Types[i];
  }
  return nullptr;
}

// The identifiers of the objects of the module's set Kinds.
constexpr int32_t kKindInt = 1;
constexpr int32_t kKindName = 2;

const char* const kModule = "XCheckModule";

// The named exclusions: where the coder's bytes knowingly differ from a
// standard aligned-PER encoder (Erlang here). Each is shown by
// NamedExclusionsDifferAsStated. (CHOICE, SET and ENUMERATED indexes follow
// the descriptor order; the descriptors here are in canonical order, so no
// case of that kind arises. A variable-size string of length 0 is padded
// after its length here, and by Erlang too: ZeroThen is checked like any
// other type.)
const std::map<std::string, std::string> kExclusions = {
    {"IntFull", "a range over all 32 bits is computed in 32 bits and wraps to 0: the offset "
                "travels as a plain 32-bit field without its length"},
    {"TestAbc", "a variable-size character string with ub x b <= 16 is aligned after its length"},
    {"OneX", "a one-character alphabet takes 0 bits per character (Erlang: 1)"},
    {"SeqDef", "a DEFAULT component is sent whenever its flag is set, also when it equals the "
               "default (values with the flag clear or another value match)"},
    {"REAL", "a REAL mantissa is doubled until whole (at most 31 bits, the rest "
             "dropped), so it may be even where Erlang sends the odd one (same number); the "
             "decimal form is not decoded (78)"},
    {"TestAll", "holds TestAbc"},
    {"GrpSeq with its group absent", "an extension group holding a mandatory component is "
                                     "always sent (the value has no absent form for it)"},
    {"TestOid 2.40 and above", "the first subidentifier is split by 40 and second arcs are "
                               "0..39: identifiers under arc 2 with a second arc of 40 or "
                               "more are refused (39)"},
    {"EnumExt with an unknown extension item",
     "an extension index that names no item leaves the value as it was (a zeroed one reads "
     "as the first item) and is sent on as that item; Erlang decodes it as {asn1_enum,N} "
     "and cannot encode it again"},
    {"TestChoice with an unknown extension alternative",
     "refused after decoding (44): read as the first alternative filled with zeros it would "
     "pass for a value the peer never sent; Erlang decodes it as {asn1_ExtAlt,Octets} and "
     "cannot encode it again"},
};

// Limits of Erlang/OTP 25 itself, worked around where they show:
// - an extension group followed by a further addition (GrpSeq): Erlang's
//   encoder fails, or drops the later addition; such values are checked
//   against Erlang's decoder only;
// - REAL 0 (no contents octets): Erlang's decoder refuses it;
// - an empty complete encoding (SeqEmpty, the octet 00): Erlang's decoder
//   leaves the octet unread, so its round trip reports a trailing octet.

const CompiledModules& Erlang() {
  static CompiledModules m({std::string(MUVA_SOURCE_DIR) + "/tests/Lib/ASN1/per/xcheck/XCheckModule.asn"});
  return m;
}

class XCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    MUVA_SKIP_WITHOUT_ERLANG();
    ASSERT_TRUE(Erlang().ok()) << Erlang().compileErrors();
  }
};

std::string EncodeHere(const TypeNode* type, const void* value) {
  SmlBufOwner buf;
  BaseBuf* b = buf.get();
  b->BeginWrite(b->buf);
  const int err = PEREncode(b, type, value);
  b->EndWrite(b->buf);
  if (err != 0) return "ERR " + std::to_string(err);
  const std::span<const uint8_t> octets = buf.Octets();
  return BytesToHex(octets.data(), octets.size());
}

// Decodes here and encodes again: the hex, or "ERR <code>".
std::string RecodeHere(const TypeNode* type, const std::string& hex) {
  alignas(16) unsigned char value[512] = {};
  int err = Decode(type, hex, value);
  std::string out = err != 0 ? "ERR " + std::to_string(err) : EncodeHere(type, value);
  Release(type, value);
  return out;
}

// ------------------------------------------------------------ value makers

Charstring Str(const std::string& s) { return testmodule::Text(s.c_str()); }

OctetString Bytes(int32_t n, uint8_t first = 1) {
  OctetString o{n, 0, nullptr};
  if (n > 0) {
    o.data = static_cast<uint8_t*>(Malloc(static_cast<uint32_t>(n)));
    for (int32_t i = 0; i < n; i++) o.data[i] = static_cast<uint8_t>(first + i * 7);
  }
  return o;
}

BitString Bits(const std::string& pattern) {
  BitString b{static_cast<int32_t>(pattern.size()), 0, nullptr};
  if (!pattern.empty()) {
    b.data = static_cast<uint8_t*>(Malloc(static_cast<uint32_t>(pattern.size())));
    for (size_t i = 0; i < pattern.size(); i++) b.data[i] = pattern[i] == '1';
  }
  return b;
}

SequenceOf IntsList(std::vector<int32_t> v) {
  SequenceOf l{};
  for (int32_t x : v) testmodule::AppendElement(&l, &x, sizeof x);
  return l;
}

// One value built here: the type's ASN.1 name and a filled value record.
struct Case {
  std::string type;
  alignas(16) unsigned char value[256];
};

class Cases {
 public:
  template <class T>
  T& Add(const std::string& type) {
    static_assert(sizeof(T) <= sizeof(Case::value));
    cases_.push_back(std::make_unique<Case>());
    cases_.back()->type = type;
    std::memset(cases_.back()->value, 0, sizeof(Case::value));
    return *reinterpret_cast<T*>(cases_.back()->value);
  }
  ~Cases() {
    for (auto& c : cases_) Release(Lookup(c->type), c->value);
  }
  std::vector<std::unique_ptr<Case>>& all() { return cases_; }

 private:
  std::vector<std::unique_ptr<Case>> cases_;
};

void BuildCases(Cases& c) {
  for (int32_t v : {INT32_MIN, -129, -128, -1, 0, 127, 128, 255, 256, 65535, INT32_MAX})
    c.Add<int32_t>("IntU") = v;
  c.Add<int32_t>("Int0to7") = 7;
  c.Add<int32_t>("Int0to254") = 254;
  c.Add<int32_t>("Int0to255") = 255;
  c.Add<int32_t>("Int0to256") = 256;
  c.Add<int32_t>("Int0to65535") = 65535;
  c.Add<int32_t>("Int0to65536") = 65536;
  c.Add<int32_t>("Int0to100000") = 100000;
  c.Add<int32_t>("Int0to100000") = 255;
  c.Add<int32_t>("IntNeg") = -100;
  c.Add<int32_t>("IntNeg") = 100;
  for (int32_t v : {1, 128, 1000000, INT32_MAX}) c.Add<int32_t>("IntSemi") = v;
  for (int32_t v : {-5, 0, 300}) c.Add<int32_t>("IntSemiNeg") = v;
  c.Add<int32_t>("IntOne") = 5;
  for (int32_t v : {0, 2047, 2048, -1, 5000}) c.Add<int32_t>("TestIntExt") = v;
  c.Add<int32_t>("TestAlias") = 7;
  for (uint32_t v : {0u, 2u}) c.Add<uint32_t>("Enum3") = v;
  for (uint32_t v : {0u, 3u, 4u}) c.Add<uint32_t>("EnumExt") = v;
  for (uint32_t v : {0u, 2u, 3u, 4u}) c.Add<uint32_t>("TestColor") = v;

  for (const char* p : {"", "1", "101100111", "1111111100000000111"}) c.Add<BitString>("BitsU") = Bits(p);
  c.Add<BitString>("Bits4") = Bits("0110");
  c.Add<BitString>("Bits20") = Bits("10110011100011110000");
  for (const char* p : {"", "1010101010", "10101010101"}) c.Add<BitString>("BitsExt") = Bits(p);
  c.Add<BitString>("TestBits") = Bits("101");
  c.Add<BitString>("TestBits") = Bits("10000001");
  for (int32_t n : {0, 1, 127, 128, 16383, 16384, 65536 + 300}) c.Add<OctetString>("OctU") = Bytes(n);
  c.Add<OctetString>("Oct2") = Bytes(2);
  c.Add<OctetString>("Oct5") = Bytes(5);
  for (int32_t n : {1, 4, 5, 0}) c.Add<OctetString>("OctExt") = Bytes(n);
  c.Add<OctetString>("TestOctets") = Bytes(2);
  c.Add<OctetString>("TestOctets") = Bytes(4);

  for (const std::string& s : {std::string(""), std::string("a"), std::string(200, 'q')})
    c.Add<Charstring>("Ia5U") = Str(s);
  c.Add<Charstring>("Ia5Fixed3") = Str("abc");
  for (const char* s : {"a", "abcdefghij", "abcdefghijk"}) c.Add<Charstring>("Ia5Ext") = Str(s);
  c.Add<Charstring>("NumU") = Str("0123 456789");
  c.Add<Charstring>("VisU") = Str("Hello World~");
  c.Add<Charstring>("Upper") = Str("HELLO");
  c.Add<Charstring>("TestName") = Str(std::string(64, 'z'));
  c.Add<Charstring>("TestDigits") = Str("12 34");
  c.Add<Charstring>("TestPrint") = Str("Ab1 '()+,-./:=?");

  c.Add<SequenceOf>("ListU");
  c.Add<SequenceOf>("ListU") = IntsList({0, 1, 255});
  std::vector<int32_t> many;
  for (int i = 0; i < 200; i++) many.push_back(i);
  c.Add<SequenceOf>("ListU") = IntsList(many);
  c.Add<SequenceOf>("List3") = IntsList({1, 0, 1});
  c.Add<SequenceOf>("ListExt") = IntsList({1});
  c.Add<SequenceOf>("ListExt") = IntsList({1, 0, 1, 0, 1});
  c.Add<SequenceOf>("ListExt") = IntsList({1, 0, 1, 0, 1, 1});
  c.Add<SequenceOf>("TestList") = IntsList({0, 2047, 5});
  {
    SequenceOf& bag = c.Add<SequenceOf>("TestBag");
    int32_t yes = 1, no = 0;
    testmodule::AppendSetElement(&bag, &yes, sizeof yes, 2);
    testmodule::AppendSetElement(&bag, &no, sizeof no, 1);
  }
  c.Add<ObjectIdentifier>("TestOid") = testmodule::Oid({1, 2, 840});
  c.Add<ObjectIdentifier>("TestOid") = testmodule::Oid({2, 39, 2147483647u, 0});
  c.Add<ObjectIdentifier>("TestOid") = testmodule::Oid({1, 1, 1, 1, 1, 1, 1, 1});

  {
    auto& one = c.Add<ChoiceOne>("ChoiceOne");
    one.index = ChoiceOne_only;
    one.only = 1;
    auto& a = c.Add<Choice3>("Choice3");
    a.index = Choice3_a;
    a.a = 1;
    auto& b = c.Add<Choice3>("Choice3");
    b.index = Choice3_b;
    b.b = 200;
    c.Add<Choice3>("Choice3").index = Choice3_c;
  }
  {
    auto& ch = c.Add<TestChoice>("TestChoice");
    ch.index = TestChoice_num;
    ch.num = -70000;
    auto& t = c.Add<TestChoice>("TestChoice");
    t.index = TestChoice_text;
    t.text = Str("text");
    auto& r = c.Add<TestChoice>("TestChoice");
    r.index = TestChoice_real;
    r.real = 2.5;
    for (double d : {1.0, -3.0, 3e9, 0.375, -1024.0, 1.0 / 1048576}) {
      auto& x = c.Add<TestChoice>("TestChoice");
      x.index = TestChoice_real;
      x.real = d;
    }
  }
  c.Add<SeqAfter>("SeqAfter") = SeqAfter{1, 1, 1, 5};
  c.Add<SeqAfter>("SeqAfter") = SeqAfter{0, 0, 0, 7};
  c.Add<ZeroThen>("ZeroThen") = ZeroThen{{0, 0, nullptr}, 1};
  c.Add<ZeroThen>("ZeroThen") = ZeroThen{Bytes(3), 0};
  c.Add<int32_t>("ExplicitTag") = 5;
  c.Add<SeqDef>("SeqDef") = SeqDef{4, 1, 1};
  c.Add<SeqDef>("SeqDef") = SeqDef{3, 0, 0};
  c.Add<ExtSeq>("ExtSeq") = ExtSeq{static_cast<Enum8>(7), 15, ExtSeq_INLINE_1_e3, 1};
  {
    auto& r = c.Add<TestRecord>("TestRecord");
    r.id = 1;
    r.name = Str("rec");
    r.name_present = 1;
    r.flag = 0;
    r.flag_present = 1;
    r.color = static_cast<TestColor>(1);
    r.color_present = 1;
    auto& r2 = c.Add<TestRecord>("TestRecord");
    r2.id = 2047;
    r2.flag = 1;
    r2.extra = -5;
    r2.extra_present = 1;
    r2.nul_present = 1;
    r2.color = static_cast<TestColor>(4);
    r2.color_present = 1;
  }
  c.Add<TestSet>("TestSet") = TestSet{-3, 1, 1};
  c.Add<TestSet>("TestSet") = TestSet{300, 0, 0};
  {
    auto& o = c.Add<TestOpenHolder>("TestOpenHolder");
    o.kind = kKindInt;
    o.body.index = TestOpenHolder_INLINE_1_int;
    o.body.int_ = -7;
    auto& n = c.Add<TestOpenHolder>("TestOpenHolder");
    n.kind = kKindName;
    n.body.index = TestOpenHolder_INLINE_1_name;
    n.body.name = Str("opened");
  }
  c.Add<TestPresAbs>("TestPresAbs") = TestPresAbs{5, 99};
}

// ------------------------------------------------------------------ tests

TEST_F(XCheck, ValuesEncodedHereDecodeInErlangToTheSameBytes) {
  Cases cases;
  BuildCases(cases);
  std::vector<std::pair<std::string, std::string>> typeHex;
  for (auto& c : cases.all()) {
    const TypeNode* node = Lookup(c->type);
    ASSERT_NE(node, nullptr) << c->type;
    std::string hex = EncodeHere(node, c->value);
    ASSERT_EQ(hex.rfind("ERR", 0), std::string::npos) << c->type << ": " << hex;
    typeHex.emplace_back(c->type, hex);
  }
  std::vector<std::string> back = Erlang().Roundtrip(kModule, typeHex);
  ASSERT_EQ(back.size(), typeHex.size());
  for (size_t i = 0; i < typeHex.size(); i++) {
    const std::string& type = typeHex[i].first;
    const std::string& ours = typeHex[i].second;
    // The same bytes decode here and encode again unchanged.
    EXPECT_EQ(RecodeHere(Lookup(type), ours), ours) << type;
    if (kExclusions.count(type) > 0) continue;
    auto* choice = reinterpret_cast<TestChoice*>(cases.all()[i]->value);
    if (type == "TestChoice" && choice->index == TestChoice_real) {
      // REAL: the same number, not necessarily the same mantissa.
      TestChoice theirs{};
      ASSERT_EQ(Decode(&yASN1_TestChoice, back[i], &theirs), 0) << back[i];
      EXPECT_EQ(theirs.real, choice->real) << back[i];
      continue;
    }
    EXPECT_EQ(back[i], ours) << type;
  }
}

TEST_F(XCheck, ExtensionGroupsAgainstErlangsDecoder) {
  const struct {
    GrpSeq value;
    const char* term;
  } cases[] = {
      {{1, 1, 0, 1, 2, 1}, "{'GrpSeq',true,true,false,2}"},
      {{0, 0, 0, 0, 1, 1}, "{'GrpSeq',false,false,asn1_NOVALUE,1}"},
      {{1, 0, 0, 0, 0, 0}, "{'GrpSeq',true,false,asn1_NOVALUE,asn1_NOVALUE}"},
  };
  for (const auto& tc : cases) {
    std::string hex = EncodeHere(&yASN1_GrpSeq, &tc.value);
    EXPECT_EQ(Erlang().Decode(kModule, "GrpSeq", hex), tc.term) << hex;
    EXPECT_EQ(RecodeHere(&yASN1_GrpSeq, hex), hex);
  }
  // A group absent and an addition present: not sent by this encoder (its
  // group holds a mandatory component), but read from another one.
  GrpSeq v{};
  ASSERT_EQ(Decode(&yASN1_GrpSeq, "C0A00140", &v), 0);
  EXPECT_EQ(Erlang().Decode(kModule, "GrpSeq", "C0A00140"),
            "{'GrpSeq',true,asn1_NOVALUE,asn1_NOVALUE,1}");
  EXPECT_EQ(v.x_present, 1);
  EXPECT_EQ(v.x, 1);
}

// Types that Erlang's value generator serves; the others take chosen terms.
const char* const kGenerated[] = {
    "TestInt", "TestIntExt", "TestColor", "TestOctets", "TestName",
    "TestAlias", "TestSet", "TestList", "TestBag", "TestOid", "IntU", "Int0to7", "Int0to254",
    "Int0to255", "Int0to256", "Int0to65535", "Int0to65536", "Int0to100000", "IntNeg", "IntSemi",
    "IntSemiNeg", "IntOne", "Enum3", "EnumExt", "OctU", "Oct2", "Oct5", "OctExt", "Ia5U",
    "Ia5Fixed3", "Ia5Ext", "VisU", "ListU", "List3", "ListExt", "ChoiceOne", "Choice3",
    "SeqAfter", "SeqEmpty", "ExplicitTag", "ExtSeq", "ZeroThen", "Int0to3", "Int0to5", "Int0to15",
    "Int0to4095", "Int0to7Ext", "Int0toMAX", "IntToMax", "Ia5to5", "Ia5Empty", "Oct0to10", "ExtChoice",
    "Opt3", "Enum4"};

// First subidentifier of an OBJECT IDENTIFIER encoding (W6 length, then the
// contents): 120 and more stand for arcs 2.40 and above.
uint64_t FirstSubidentifier(const std::string& hex) {
  std::vector<uint8_t> o = Hex(hex);
  uint64_t v = 0;
  for (size_t i = 1; i < o.size(); i++) {
    v = (v << 7) | (o[i] & 0x7Fu);
    if ((o[i] & 0x80u) == 0) break;
  }
  return v;
}

TEST_F(XCheck, ErlangEncodingsDecodeHereToTheSameBytes) {
  unsigned seed = 11;
  for (const char* type : kGenerated) {
    SCOPED_TRACE(type);
    const TypeNode* node = Lookup(type);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> generated;
    try {
      generated = Erlang().Generate(kModule, type, 25, seed++);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    for (const std::string& hex : generated) {
      if (node == &yASN1_TestOid && FirstSubidentifier(hex) >= 120) {
        // Arcs 2.40 and above: the value model holds second arcs 0..39 only.
        EXPECT_EQ(RecodeHere(node, hex), "ERR 39") << hex;
        continue;
      }
      EXPECT_EQ(RecodeHere(node, hex), hex) << hex;
    }
  }
  // Chosen terms of the types the generator does not serve.
  const std::pair<const char*, const char*> terms[] = {
      {"BitsU", "<<>>"},
      {"BitsU", "<<1:1,0:1,1:1,1:1,0:1,0:1,1:1,1:1,1:1>>"},
      {"Bits4", "<<6:4>>"},
      {"Bits20", "<<16#ABCDE:20>>"},
      {"BitsExt", "<<5:3>>"},
      {"BitsExt", "<<16#7FF:11>>"},
      {"TestBits", "<<5:3>>"},
      {"Upper", "\"HELLO\""},
      {"TestDigits", "\"12 34\""},
      {"TestDigits", "\"\""},
      {"NumU", "\"0123456789 \""},
      {"TestPrint", "\"Ab1 '()+,-./:=?\""},
      {"GrpSeq", "{'GrpSeq',true,true,asn1_NOVALUE,asn1_NOVALUE}"},
      {"TestRecord", "{'TestRecord',1,\"rec\",false,asn1_NOVALUE,green,asn1_NOVALUE}"},
      {"TestRecord", "{'TestRecord',2047,asn1_NOVALUE,true,-5,white,'NULL'}"},
      {"TestRecord", "{'TestRecord',0,asn1_NOVALUE,true,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE}"},
      {"TestPresAbs", "{'TestPresAbs',5,asn1_NOVALUE}"},
      {"SeqDef", "{'SeqDef',3,true}"},
      {"SeqDef", "{'SeqDef',4,false}"},
      {"SeqDef", "{'SeqDef',asn1_DEFAULT,true}"},
      {"TestChoice", "{real,{5,2,-1}}"},
      {"TestChoice", "{text,\"abc\"}"},
      {"TestOpenHolder", "{'TestOpenHolder',1,-7}"},
      {"TestOpenHolder", "{'TestOpenHolder',2,\"opened\"}"},
      {"PresAbs", "{'PresAbs',false,asn1_NOVALUE}"},
      {"AbsAlt", "{x,true}"},
      {"OpenSeq", "{'OpenSeq',1,true}"},
      {"OpenSeq", "{'OpenSeq',2,200}"},
  };
  for (const auto& [type, term] : terms) {
    SCOPED_TRACE(std::string(type) + " " + term);
    std::string hex = Erlang().Encode(kModule, type, term);
    ASSERT_EQ(hex.rfind("ERR", 0), std::string::npos) << hex;
    EXPECT_EQ(RecodeHere(Lookup(type), hex), hex);
  }
}

TEST_F(XCheck, AdditionsOfANewerVersionAreSkipped) {
  // ExtSeqV2 carries a single addition and a group this coder's ExtSeq does
  // not know: decoded here as ExtSeq they are skipped, and the value encodes
  // as Erlang encodes the same value of ExtSeq.
  std::string v2 = Erlang().Encode(kModule, "ExtSeqV2", "{'ExtSeqV2',e2,1,e1,\"hello\",7,true}");
  std::string v1 = Erlang().Encode(kModule, "ExtSeq", "{'ExtSeq',e2,1,e1}");
  ASSERT_EQ(v2.rfind("ERR", 0), std::string::npos);
  EXPECT_EQ(RecodeHere(&yASN1_ExtSeq, v2), v1);
}

// Each exclusion: the coder's bytes and Erlang's differ in the stated way.
TEST_F(XCheck, NamedExclusionsDifferAsStated) {
  int32_t five = 5;
  std::string ours = EncodeHere(&yASN1_IntFull, &five);
  EXPECT_EQ(ours, "80000005");
  EXPECT_EQ(Erlang().Encode(kModule, "IntFull", "5"), "C080000005");

  Charstring c = Str("C");
  EXPECT_EQ(EncodeHere(&yASN1_TestAbc, &c), "0080");
  EXPECT_EQ(Erlang().Encode(kModule, "TestAbc", "\"C\""), "20");
  Mfree(c);

  Charstring x = Str("xxx");
  EXPECT_EQ(EncodeHere(&yASN1_OneX, &x), "03");
  EXPECT_EQ(Erlang().Encode(kModule, "OneX", "\"xxx\""), "0300");
  Mfree(x);

  std::string noGroup = Erlang().Encode(kModule, "GrpSeq",
                                        "{'GrpSeq',false,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE}");
  EXPECT_EQ(noGroup, "00");
  EXPECT_EQ(RecodeHere(&yASN1_GrpSeq, noGroup), "80C00100");

  SeqDef d{3, 1, 1};
  std::string withDefault = EncodeHere(&yASN1_SeqDef, &d);
  EXPECT_EQ(withDefault, "B8");
  EXPECT_NE(Erlang().Roundtrip(kModule, {{"SeqDef", withDefault}})[0], withDefault);

  // REAL 1.0 from Erlang as {1,2,0}; here it is sent as 2 x 2^-1.
  std::string one = Erlang().Encode(kModule, "TestChoice", "{real,{1,2,0}}");
  EXPECT_EQ(one, "8004038000" "01");
  EXPECT_EQ(RecodeHere(&yASN1_TestChoice, one), "80040380FF02");
  std::string decimal = Erlang().Encode(kModule, "TestChoice", "{real,\"2.5\"}");
  EXPECT_EQ(RecodeHere(&yASN1_TestChoice, decimal), "ERR 78");

  // Extension index 6 of EnumExt, which knows extension index 0 only.
  EXPECT_EQ(Erlang().Decode(kModule, "EnumExt", "86"), "{asn1_enum,6}");
  EXPECT_EQ(Erlang().Roundtrip(kModule, {{"EnumExt", "86"}})[0].rfind("ERR", 0), 0u);
  EXPECT_EQ(RecodeHere(&yASN1_EnumExt, "86"), "00");
  // Extension index 1 of TestChoice (its alternative 3), a field of one octet.
  EXPECT_EQ(Erlang().Decode(kModule, "TestChoice", "810100"), "{asn1_ExtAlt,<<0>>}");
  EXPECT_EQ(RecodeHere(&yASN1_TestChoice, "810100"), "ERR 44");
}

}  // namespace
