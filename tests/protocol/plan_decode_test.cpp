// PERDecode follows the type's plans and checks only what it could not vouch
// for; PERDecodeByNodes walks the nodes, appends every list through its
// callback afterwards and checks the whole value. For every packet of the
// fuzz corpus, each of its truncations and its one-bit changes, both must
// give the same code, the same reports and the same value: words, texts
// with their marks, strings, lists and identifiers with their flags.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/ValueEngine.h"

namespace {

// The error hook is a plain function with no context argument, so the reports are collected in one
// shared list. Decode clears it before each run and copies it afterwards.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

// Stores the type name, the code and the formatted text, so two runs agree only if their reports
// match in content and in order. Text beyond the 256-octet array is cut off, for both decoders
// alike.
int Record(const char* name, uint8_t code, va_list args) {
  char text[256];
  ASN1Vsnprintf(text, sizeof text, ASN1ErrorMessage(code), args);
  Reports().push_back(std::string(name) + " " + std::to_string(code) + " " + text);
  return 0;
}

// Wrappers can be nested, so the loop goes on until a type with a representation of its own is
// reached. A tagged node keeps its base in a different member than the other three kinds.
const TypeNode* Strip(const TypeNode* t) {
  while (t->TypeClass == tc_TAGGED || t->TypeClass == tc_DEFINED || t->TypeClass == tc_SELECTION ||
         t->TypeClass == tc_CONSTRAINED)
    t = t->TypeClass == tc_TAGGED ? t->Tagged.BaseType : t->Ref.BaseType;
  return t;
}

const char* At(const void* v, uint32_t offset) { return static_cast<const char*>(v) + offset; }

// The first difference between two values of a type ("" when none).
std::string Difference(const TypeNode* type, const void* a, const void* b, const std::string& path) {
  const TypeNode* t = Strip(type);
  auto words = [&](size_t n) { return std::memcmp(a, b, n) == 0 ? std::string() : path; };
  switch (t->TypeClass) {
    case tc_BOOLEAN:
    case tc_INTEGER:
    case tc_ENUMERATED:
    case tc_NULL:
      return words(4);
    case tc_REAL:
      return words(8);
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString: {
      const char* x = *static_cast<const Charstring*>(a);
      const char* y = *static_cast<const Charstring*>(b);
      // Two null texts are equal, but a null and an empty text are not.
      if (x == nullptr || y == nullptr) return x == y ? "" : path + " (null text)";
      return std::strcmp(x, y) == 0 ? "" : path + " ('" + x + "' / '" + y + "')";
    }
    case tc_OCTET_STRING:
    case tc_BIT_STRING: {
      const OctetString* x = static_cast<const OctetString*>(a);
      const OctetString* y = static_cast<const OctetString*>(b);
      if (x->length != y->length || x->isVariable != y->isVariable) return path + " (length or flag)";
      // With length zero the data pointers are not touched, as they may be null.
      if (x->length > 0 && std::memcmp(x->data, y->data, static_cast<size_t>(x->length)) != 0) return path;
      return "";
    }
    case tc_OBJECT_IDENTIFIER:
    case tc_SEQUENCE_OF: {
      // An identifier is read through the list record as well, since both are chains with length,
      // flag, head and tail; only the comparison of the elements differs.
      const SequenceOf* x = static_cast<const SequenceOf*>(a);
      const SequenceOf* y = static_cast<const SequenceOf*>(b);
      if (x->length != y->length || x->isVariable != y->isVariable) return path + " (length or flag)";
      const SequenceOfNode* n = x->head;
      const SequenceOfNode* m = y->head;
      for (int i = 0; n != nullptr && m != nullptr; ++i, n = n->next, m = m->next) {
        // Each chain must reach its own tail at the same position. A stale tail would go unseen in
        // the elements but break a later append.
        if ((n == x->tail) != (m == y->tail)) return path + " (tail)";
        std::string d = t->TypeClass == tc_OBJECT_IDENTIFIER
                            ? (ObjectIdentifierArc(n) == ObjectIdentifierArc(m) ? "" : path + " (arc)")
                            : Difference(t->List.ElementType, SequenceOfNodeValue(n), SequenceOfNodeValue(m),
                                         path + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return n == nullptr && m == nullptr ? "" : path + " (nodes)";
    }
    case tc_SEQUENCE:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        std::string p = path + "." + c.Name;
        // The present flag's offset counts from the start of the component and not from the
        // record. When the flags agree the component is compared even if absent, so leftovers in
        // an absent member are a difference too.
        if (c.Presence != cp_Mandatory &&
            std::memcmp(At(a, c.Offset + c.PresentOffset), At(b, c.Offset + c.PresentOffset), 4) != 0)
          return p + " (present flag)";
        std::string d = Difference(c.Type, At(a, c.Offset), At(b, c.Offset), p);
        if (!d.empty()) return d;
      }
      return "";
    case tc_CHOICE: {
      uint32_t present = ASN1GetPresent(a);
      if (present != ASN1GetPresent(b)) return path + " (present)";
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
        const Alternative& alt = t->Choice.Alternatives[i];
        if (alt.Presence == ap_Normal && alt.InterfaceTag == present)
          return Difference(alt.Type, At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset),
                            path + ":" + alt.Name);
      }
      // No listed alternative matches the index, so there is no type to follow, and the union's
      // octets are compared over the size of the first alternative.
      return std::memcmp(At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset),
                         t->Choice.Alternatives[0].Size) == 0
                 ? ""
                 : path + " (unknown alternative)";
    }
    default:
      // A kind with no case above counts as a difference, so it cannot pass unnoticed.
      return path + " (kind not compared)";
  }
}

struct Outcome {
  int code;
  std::vector<std::string> reports;
  Message message{};
};

// Decodes `octets` into a zeroed Message by one of the two ways.
void Decode(const std::vector<uint8_t>& octets, bool byNodes, Outcome* out) {
  // The octets are first written into a fresh buffer and then read back from it, so each run has
  // its own read position and error state. The caller owns the message and must free it, also
  // after a failure.
  BaseBuf b{};
  SmlBufInitBaseBuf(&b);
  b.buf = b.Create(&b);
  b.BeginWrite(b.buf);
  if (!octets.empty()) b.PutSeg(b.buf, octets.data(), static_cast<uint32_t>(octets.size()));
  b.EndWrite(b.buf);
  b.BeginRead(b.buf);
  Reports().clear();
  out->code = byNodes ? PERDecodeByNodes(&b, &yASN1_Message, &out->message)
                      : PERDecode(&b, &yASN1_Message, &out->message);
  out->reports = Reports();
  b.EndRead(b.buf);
  b.Destroy(b.buf);
}

// "" when both ways agree on the packet.
std::string Disagreement(const std::vector<uint8_t>& octets) {
  // Code, reports and value are compared in that order and the first mismatch is described. The
  // values are compared after equal failures too, so both decoders must leave the same partial
  // message.
  Outcome plans, nodes;
  Decode(octets, false, &plans);
  Decode(octets, true, &nodes);
  std::string d;
  if (plans.code != nodes.code) {
    d = "code " + std::to_string(plans.code) + " / " + std::to_string(nodes.code);
  } else if (plans.reports != nodes.reports) {
    d = "reports (" + std::to_string(plans.reports.size()) + " / " + std::to_string(nodes.reports.size()) + ")";
  } else {
    d = Difference(&yASN1_Message, &plans.message, &nodes.message, "Message");
  }
  Message_Free(&plans.message);
  Message_Free(&nodes.message);
  return d;
}

std::string Hex(const std::vector<uint8_t>& octets) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t o : octets) {
    s += digits[o >> 4];
    s += digits[o & 15];
  }
  return s;
}

std::vector<std::vector<uint8_t>> FuzzCorpus() {
  std::vector<std::vector<uint8_t>> packets;
  for (const char* dir : {"/fuzz/corpus", "/fuzz/regressions"}) {
    std::filesystem::path folder = std::string(MUVA_SOURCE_DIR) + dir;
    // A folder that does not exist is skipped without an error, which is why the corpus size is
    // asserted in the first test.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      packets.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return packets;
}

class PlanDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageModule_Init();
    // The hook is global to the process; the earlier one is kept so that TearDown can put it back
    // for the tests that follow.
    previous_ = ASN1GetErrorHook();
    ASN1SetErrorHook(Record);
  }
  void TearDown() override { ASN1SetErrorHook(previous_); }
  ErrorHook previous_ = nullptr;
};

TEST_F(PlanDecode, AgreesWithTheWalkAlongTheNodesOnTheFuzzCorpus) {
  const auto corpus = FuzzCorpus();
  // With an empty corpus the loops would pass without comparing anything.
  ASSERT_GT(corpus.size(), 100u);
  size_t failed = 0, decoded = 0;
  for (const auto& packet : corpus) {
    std::string d = Disagreement(packet);
    EXPECT_EQ(d, "") << Hex(packet);
    Outcome o;
    Decode(packet, false, &o);
    (o.code == 0 ? decoded : failed)++;
    Message_Free(&o.message);
  }
  // Both outcomes are well represented (the corpus keeps refused identifiers too).
  EXPECT_GT(decoded, corpus.size() / 2);
  EXPECT_GT(failed, 0u);
}

TEST_F(PlanDecode, AgreesOnEveryTruncation) {
  for (const auto& packet : FuzzCorpus()) {
    // Starts with the empty packet and stops one octet short of the whole, which the test above
    // covers.
    for (size_t n = 0; n < packet.size(); ++n) {
      std::vector<uint8_t> cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
      std::string d = Disagreement(cut);
      ASSERT_EQ(d, "") << Hex(cut);
    }
  }
}

TEST_F(PlanDecode, AgreesOnOneBitChanges) {
  for (const auto& packet : FuzzCorpus()) {
    // Every bit of a short packet; of a long one, every bit of its first 64
    // octets and then every 7th.
    for (size_t bit = 0; bit < packet.size() * 8; bit += bit < 512 ? 1 : 7) {
      std::vector<uint8_t> changed = packet;
      // Bits are counted from the top of each octet: bit 11 is octet 1 with mask 80 shifted by 3,
      // which is 10 in hex. Since 7 and 8 share no factor, the steps in the tail of a long packet
      // still visit all eight positions: 512, 519 and 526 are positions 0, 7 and 6.
      changed[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
      std::string d = Disagreement(changed);
      ASSERT_EQ(d, "") << Hex(changed);
    }
  }
}

}  // namespace
