// Value and type printer: golden texts for a value of every kind, the
// indentation of nested values and the refusal of invalid values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/coderprint.h"
#include "tests/common/encode_fixtures.h"

using namespace encfix;

namespace {

int SilentHook(const char*, uint8_t, va_list) { return 0; }

// Runs one printer into memory; returns its code and the text.
template <class Print>
std::pair<int32_t, std::string> Capture(Print print) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  const int32_t rc = print(out);
  fclose(out);
  std::string text(data, size);
  free(data);
  return {rc, text};
}

std::string PrintValue(const TypeNode* type, const void* value) {
  auto [rc, text] = Capture([&](FILE* out) { return ASN1PrintValue(out, type, value); });
  EXPECT_EQ(rc, 0);
  return text;
}

std::string PrintType(const TypeNode* type) {
  auto [rc, text] = Capture([&](FILE* out) { return ASN1PrintType(out, type); });
  EXPECT_EQ(rc, 0);
  return text;
}

// ----------------------------------------------- a Message-shaped value tree

struct Cmd {
  uint32_t present;
  uint32_t pad;
  int32_t destroy;
};
struct Pdu {
  uint32_t present;
  uint32_t pad;
  Cmd command;
};
struct Media {
  int32_t ref;
  uint32_t pad;
  Pdu pdu;
};
struct MsgBodyValue {
  uint32_t present;
  uint32_t pad;
  Media media;
};
struct Msg {
  ObjectIdentifier protocolIdentifier;
  int32_t seq;
  uint32_t pad;
  MsgBodyValue body;
};

enum Cmd_Alternative : int32_t { Cmd_create, Cmd_destroy };
const Alternative kCmdAlts[] = {{&yASN1_NULL, "create", ap_Normal, Cmd_create, 4},
                                {&yASN1_NULL, "destroy", ap_Normal, Cmd_destroy, 4}};
const TypeNode yASN1_Cmd = {.TypeClass = tc_CHOICE, .Name = "yASN1_Cmd", .TagClass = tg_UNIVERSAL,
                            .TagNumber = 0,
                            .Choice = {.Alternatives = kCmdAlts, .NumberOfAlternatives = 2,
                                       .UnionOffset = offsetof(Cmd, destroy), .PresentSize = 4,
                                       .RootCount = nullptr, .ExtensionGroups = nullptr,
                                       .NumberOfGroups = 0}};
enum Pdu_Alternative : int32_t { Pdu_command };
const Alternative kPduAlts[] = {{&yASN1_Cmd, "command", ap_Normal, Pdu_command, sizeof(Cmd)}};
const TypeNode yASN1_Pdu = {.TypeClass = tc_CHOICE, .Name = "yASN1_Pdu", .TagClass = tg_UNIVERSAL,
                            .TagNumber = 0,
                            .Choice = {.Alternatives = kPduAlts, .NumberOfAlternatives = 1,
                                       .UnionOffset = offsetof(Pdu, command), .PresentSize = 4,
                                       .RootCount = nullptr, .ExtensionGroups = nullptr,
                                       .NumberOfGroups = 0}};
const Component kMediaComps[] = {
    {&yASN1_INTEGER, "ref", cp_Mandatory, offsetof(Media, ref), 4, 4, nullptr, nullptr},
    {&yASN1_Pdu, "pdu", cp_Mandatory, offsetof(Media, pdu), sizeof(Pdu), sizeof(Pdu), nullptr,
     nullptr},
};
const TypeNode yASN1_MediaPDU = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_MediaPDU",
                                 .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                 .Struct = {.Components = kMediaComps, .NumberOfComponents = 2,
                                            .RootCount = nullptr, .AdditionsEnd = nullptr,
                                            .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
enum MessageBody_Alternative : int32_t { MessageBody_media, MessageBody_term };
const Alternative kMsgBodyAlts[] = {{&yASN1_MediaPDU, "media", ap_Normal, MessageBody_media, sizeof(Media)},
                                    {&yASN1_NULL, "term", ap_Normal, MessageBody_term, 4}};
const TypeNode yASN1_MessageBody = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_MessageBody", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {.Alternatives = kMsgBodyAlts, .NumberOfAlternatives = 2,
               .UnionOffset = offsetof(MsgBodyValue, media), .PresentSize = 4, .RootCount = nullptr,
               .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
const Component kMsgComps[] = {
    {&yASN1_OBJECT_IDENTIFIER, "protocolIdentifier", cp_Mandatory,
     offsetof(Msg, protocolIdentifier), sizeof(ObjectIdentifier), sizeof(ObjectIdentifier),
     nullptr, nullptr},
    {&yASN1_INTEGER, "seq", cp_Mandatory, offsetof(Msg, seq), 4, 4, nullptr, nullptr},
    {&yASN1_MessageBody, "body", cp_Mandatory, offsetof(Msg, body), sizeof(MsgBodyValue), sizeof(MsgBodyValue),
     nullptr, nullptr},
};
const TypeNode yASN1_Message = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Message",
                                .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                .Struct = {.Components = kMsgComps, .NumberOfComponents = 3,
                                           .RootCount = nullptr, .AdditionsEnd = nullptr,
                                           .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// SEQUENCE { n INTEGER DEFAULT 4, l SEQUENCE OF BOOLEAN }
struct WithDefault {
  int32_t n;
  int32_t nPresent;
  SequenceOf l;
};
void DefaultFour(void* field) { *static_cast<int32_t*>(field) = 4; }
const Component kDefaultComps[] = {
    {&yASN1_INTEGER, "n", cp_Default, offsetof(WithDefault, n), 4, 4, DefaultFour, nullptr},
    {&BoolList, "l", cp_Mandatory, offsetof(WithDefault, l), sizeof(SequenceOf),
     sizeof(SequenceOf), nullptr, nullptr},
};
const TypeNode yASN1_WithDefault = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_WithDefault",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                    .Struct = {.Components = kDefaultComps, .NumberOfComponents = 2,
                                               .RootCount = nullptr, .AdditionsEnd = nullptr,
                                               .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

struct PrintTest : ::testing::Test {
  ErrorHook saved = nullptr;
  void SetUp() override {
    saved = ASN1GetErrorHook();
    ASN1SetErrorHook(SilentHook);
  }
  void TearDown() override { ASN1SetErrorHook(saved); }
};

TEST_F(PrintTest, MessageTrace) {
  Oid pid{1, 1, 1, 1, 1, 1, 1, 1};
  Msg m{};
  m.protocolIdentifier = pid.value;
  m.seq = 17;
  m.body.present = MessageBody_media;
  m.body.media.ref = 7;
  m.body.media.pdu.present = Pdu_command;
  m.body.media.pdu.command.present = Cmd_destroy;
  EXPECT_EQ(PrintValue(&yASN1_Message, &m),
            "Message ::= {\n"
            "  protocolIdentifier {1 1 1 1 1 1 1 1},\n"
            "  seq 17,\n"
            "  body media:{\n"
            "      ref 7,\n"
            "      pdu command:destroy:NULL\n"
            "    }\n"
            "}\n");
}

TEST_F(PrintTest, EveryKind) {
  const int32_t t = 1, minus5 = -5, zero = 0;
  const uint32_t active1 = 2, muchLater = 5;
  Oid rsadsi{1, 2, 840};
  std::vector<uint8_t> octets{0x0A, 0xFF}, bits{1, 0, 1, 1, 0}, nine(9, 1), none;
  const OctetString os{2, 0, octets.data()}, bs{5, 0, bits.data()}, bs9{9, 0, nine.data()},
      empty{0, 0, none.data()};
  Text tab("A\tB"), plain("abc");
  Slots params{}, group{}, presence{};
  group.s[0] = {1, 0};
  group.s[1] = {5, 1};
  group.s[3] = {0, 1};
  presence.s[0] = {1, 0};
  presence.s[2] = {1, 1};
  WordList emptyList({}), tf({1, 0});
  WordBag bag({{7, 2}, {9, 1}});
  ChoiceValue term{Body_term, 0, {}}, channel{Command_channel1_block1, 0, {}};
  channel.u.slots.s[0] = {1, 0};
  channel.u.slots.s[1] = {2, 0};
  OpenRecord open{};
  open.id = 1;
  open.body.present = OpenBody_Number;
  open.body.u.word = 5;
  WordList one({1});
  WithDefault withDefault{4, 1, one.value};

  struct Case {
    const TypeNode* type;
    const void* value;
    const char* text;
  };
  const Case cases[] = {
      {&yASN1_BOOLEAN, &t, "BOOLEAN ::= TRUE\n"},
      {&yASN1_BOOLEAN, &zero, "BOOLEAN ::= FALSE\n"},
      {&yASN1_INTEGER, &minus5, "INTEGER ::= -5\n"},
      {&EnumExt, &active1, "EnumExt ::= active1  -- 2 --\n"},
      {&EnumExt, &muchLater, "EnumExt ::= muchLater  -- 80 --\n"},
      {&yASN1_NULL, &zero, "NULL ::= NULL\n"},
      {&yASN1_OBJECT_IDENTIFIER, &rsadsi.value, "OBJECT_IDENTIFIER ::= {1 2 840}\n"},
      {&yASN1_OCTET_STRING, &os, "OCTET_STRING ::= '0aff'H\n"},
      {&yASN1_OCTET_STRING, &empty, "OCTET_STRING ::= ''H\n"},
      {&yASN1_BIT_STRING, &bs, "BIT_STRING ::= '10110'B  -- 'b0'H --\n"},
      {&yASN1_BIT_STRING, &bs9, "BIT_STRING ::= '111111111'B  -- 'ff80'H --\n"},
      {&yASN1_IA5String, &tab.value, "IA5String ::= \"A.B\"  -- '410942'H --\n"},
      {&Ia5_1_64, &plain.value, "Ia5_1_64 ::= \"abc\"  -- '616263'H --\n"},
      {&Params, &params, "Params ::= {\n\n}\n"},
      {&SeqGroup, &group, "SeqGroup ::= {\n  a TRUE,\n  b 5,\n  d FALSE\n}\n"},
      {&SeqPresence, &presence, "SeqPresence ::= {\n  x TRUE,\n  z TRUE\n}\n"},
      {&BoolList, &emptyList.value, "BoolList ::= {\n}\n"},
      {&BoolList, &tf.value, "BoolList ::= {\n  TRUE,\n  FALSE\n}\n"},
      {&ByteBag, &bag.value, "ByteBag ::= {\n  7,\n  7,\n  9\n}\n"},
      {&Body, &term, "Body ::= term:NULL\n"},
      {&Command, &channel, "Command ::= channel1_block1:{\n    channel 1,\n    block 2\n  }\n"},
      {&DefinedInt, &t, "DefinedInt ::= 1\n"},
      {&OpenSeq, &open, "OpenSeq ::= {\n  id 1,\n  body Number:5\n}\n"},
      {&yASN1_WithDefault, &withDefault, "WithDefault ::= {\n  n 4,\n  l {\n    TRUE\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrintValue(c.type, c.value), c.text);
  }
}

TEST_F(PrintTest, Reals) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "{ mantissa 1, base 2, exponent -1 }"},
      {5.0, "{ mantissa 10, base 2, exponent -1 }"},
      {-3.0, "{ mantissa -6, base 2, exponent -1 }"},
      {3e9, "{ mantissa 1500000000, base 2, exponent 1 }"},
      {DBL_MAX, "PLUS-INFINITY"},
      {-DBL_MAX, "MINUS-INFINITY"},
      // Not in the value model, but they must not hang the trace.
      {HUGE_VAL, "PLUS-INFINITY"},
      {-HUGE_VAL, "MINUS-INFINITY"},
      {std::nan(""), "NOT-A-NUMBER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrintValue(&yASN1_REAL, &c.v), std::string("REAL ::= ") + c.text + "\n");
  }
}

TEST_F(PrintTest, InvalidValuePrintsNothing) {
  Charstring null = nullptr;
  auto [rc, text] = Capture([&](FILE* out) { return ASN1PrintValue(out, &yASN1_IA5String, &null); });
  EXPECT_EQ(rc, ec_NULL_POINTER);
  EXPECT_EQ(text, "");
  const int32_t two = 2;
  auto [rc2, text2] = Capture([&](FILE* out) { return ASN1PrintValue(out, &yASN1_BOOLEAN, &two); });
  EXPECT_EQ(rc2, ec_WRONG_VALUE);
  EXPECT_EQ(text2, "");
}

TEST_F(PrintTest, Names) {
  EXPECT_STREQ(ASN1TypeName(&yASN1_Message), "Message");
  const TypeNode inlineNode = {.TypeClass = tc_NULL, .Name = "yASN1_Message_INLINE_2",
                               .TagClass = tg_UNIVERSAL, .TagNumber = 5, .Integer = {}};
  EXPECT_STREQ(ASN1TypeName(&inlineNode), "Message_INLINE_2");
  const TypeNode bare = {.TypeClass = tc_Unknown, .Name = "plain", .TagClass = tg_UNIVERSAL,
                         .TagNumber = 0, .Integer = {}};
  EXPECT_STREQ(ASN1TypeName(&bare), "plain");
  EXPECT_STREQ(ASN1TypeClassName(&bare), "Unknown type");
  EXPECT_STREQ(ASN1TypeClassName(&yASN1_OBJECT_IDENTIFIER), "OBJECT IDENTIFIER");
  const TypeNode bmp = {.TypeClass = tc_BMPString, .Name = "b", .TagClass = tg_UNIVERSAL,
                        .TagNumber = 30, .Integer = {}};
  EXPECT_STREQ(ASN1TypeClassName(&bmp), "BMPString");
  const TypeNode beyond = {.TypeClass = static_cast<TypeClass>(38), .Name = "b",
                           .TagClass = tg_UNIVERSAL, .TagNumber = 0, .Integer = {}};
  EXPECT_STREQ(ASN1TypeClassName(&beyond), "Unknown type");
}

// The type printer has no caller in the system: one pass over its forms.
TEST_F(PrintTest, Types) {
  const struct {
    const TypeNode* type;
    const char* text;
  } cases[] = {
      {&Int0_7x, "Int0_7x ::= INTEGER (0 .. 7, ...)\n"},
      {&Int1_Max, "Int1_Max ::= INTEGER (1 .. MAX)\n"},
      {&IntMin_5, "IntMin_5 ::= INTEGER (MIN .. 5)\n"},
      {&Octets0_10, "Octets0_10 ::= OCTET STRING ( SIZE (0 .. 10) )\n"},
      {&Ia5_1_4x, "Ia5_1_4x ::= IA5String( SIZE (1 .. 4, ...) )\n"},
      {&PrintABC3, "PrintABC3 ::= PrintableString( FROM (\"ABC\") ^ SIZE (3 .. 3) )\n"},
      {&TaggedInt, "TaggedInt ::= [3] IMPLICIT INTEGER (0 .. 7)\n"},
      {&BoolList0_2x, "BoolList0_2x ::= SEQUENCE SIZE (0..2,...) OF BOOLEAN\n"},
      {&EnumExt,
       "EnumExt ::= ENUMERATED {\n  idle(0),\n  active(1),\n  active1(2),\n  gone(3),\n  ...,\n"
       "  later(10),\n  muchLater(80)\n}\n"},
      {&SeqAdd,
       "SeqAdd ::= SEQUENCE {\n  a ENUMERATED {\n    e0(0),\n    e1(1),\n    e2(2),\n    e3(3),\n"
       "    e4(4),\n    e5(5),\n    e6(6),\n    e7(7)\n  },\n  b INTEGER (0 .. 15),\n  ...,\n"
       "  c ENUMERATED {\n    e0(0),\n    e1(1),\n    e2(2),\n    e3(3)\n  } OPTIONAL\n}\n"},
      {&SeqTwoMarkers,
       "SeqTwoMarkers ::= SEQUENCE {\n  a BOOLEAN,\n  ...,\n  b BOOLEAN OPTIONAL,\n  ...,\n"
       "  c BOOLEAN\n}\n"},
      {&Channel, "Channel ::= SEQUENCE {\n  channel INTEGER,\n  block INTEGER,\n  ...\n}\n"},
      {&yASN1_WithDefault,
       "WithDefault ::= SEQUENCE {\n  n INTEGER DEFAULT 4,\n  l SEQUENCE OF BOOLEAN\n}\n"},
      {&Body, "Body ::= CHOICE {\n  media NULL,\n  term NULL,\n  acp NULL\n}\n"},
      {&OpenSeq,
       "OpenSeq ::= SEQUENCE {\n  id INTEGER (0 .. 255),\n  body  -- open type (id) --  CHOICE {\n"
       "    number  INTEGER,\n    flag  BOOLEAN\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrintType(c.type), c.text);
  }
}

}  // namespace
