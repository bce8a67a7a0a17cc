// PERDecode follows the type's plans and checks only what it could not vouch
// for; PERDecodeByNodes walks the nodes, appends every list through its
// callback afterwards and checks the whole value. For every packet of the
// fuzz corpus, each of its truncations and its one-bit changes, both must
// give the same code, the same reports and the same value: words, texts
// with their marks, strings, lists and identifiers with their flags.
//
// PEREncode follows the plans with the value check folded in; PEREncode-
// ByNodes checks the whole value, then walks the nodes. For every decoded
// packet of the corpus, messages of the cross-check's generator, and each
// of them with one word, flag, mark or length made wrong, both must give
// the same code, the same reports and the same octets (none after a
// refusal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/ValueEngine.h"
#include "tests/common/CoderForms.h"
#include "tests/common/MessageGenerator.h"
#include "tests/common/RefillFeed.h"
#include "tests/common/ReportText.h"
#include "tests/common/ValueDifference.h"
#include "tests/common/ValueSpots.h"

namespace {

using forms::Hex;
using reporttext::Record;
using reporttext::Reports;
using valuediff::Difference;
using valuespots::Spot;
using valuespots::Spots;
using valuespots::Texts;

struct Outcome {
  int code;
  std::vector<std::string> reports;
  Message message{};
};

// Decodes `octets` into a zeroed Message by one of the two ways.
void Decode(const std::vector<uint8_t>& octets, bool byNodes, Outcome* out) {
  SmlBufOwner b;
  b.Fill(octets.data(), octets.size());
  b.get()->BeginRead(b.get()->buf);
  Reports().clear();
  out->code = byNodes ? PERDecodeByNodes(b.get(), &yASN1_Message, &out->message)
                      : PERDecode(b.get(), &yASN1_Message, &out->message);
  out->reports = Reports();
  b.get()->EndRead(b.get()->buf);
}

// Decodes `octets` as Decode does, from a buffer that starts empty and
// whose refill routine hands one octet a call, however many are missing.
void DecodeRefilled(const std::vector<uint8_t>& octets, bool byNodes, Outcome* out) {
  SmlBufOwner b;
  b.get()->BeginRead(b.get()->buf);
  refillfeed::Start(b.get(), octets, 1);
  Reports().clear();
  out->code = byNodes ? PERDecodeByNodes(b.get(), &yASN1_Message, &out->message)
                      : PERDecode(b.get(), &yASN1_Message, &out->message);
  out->reports = Reports();
  b.get()->EndRead(b.get()->buf);
}

// "" when both ways agree on the packet.
std::string Disagreement(const std::vector<uint8_t>& octets) {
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

// The packets of the corpus, in the order of their file names.
std::vector<std::vector<uint8_t>> FuzzCorpus() {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"/fuzz/corpus", "/fuzz/regressions"}) {
    std::filesystem::path folder = std::string(MUVA_SOURCE_DIR) + dir;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> packets;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    packets.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return packets;
}

class PlanWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageModule_Init();
    previous_ = ASN1GetErrorHook();
    ASN1SetErrorHook(Record);
  }
  void TearDown() override { ASN1SetErrorHook(previous_); }
  ErrorHook previous_ = nullptr;
};

TEST_F(PlanWalk, AgreesWithTheWalkAlongTheNodesOnTheFuzzCorpus) {
  const auto corpus = FuzzCorpus();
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

TEST_F(PlanWalk, AgreesOnEveryTruncation) {
  for (const auto& packet : FuzzCorpus()) {
    for (size_t n = 0; n < packet.size(); ++n) {
      std::vector<uint8_t> cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
      std::string d = Disagreement(cut);
      ASSERT_EQ(d, "") << Hex(cut);
    }
  }
}

// The one-bit changes take tens of seconds under the sanitizers: they run in
// shards, which ctest runs side by side; shard s takes the changes s,
// s + kBitShards, ... of every packet, so that the shards take alike.
constexpr size_t kBitShards = 8;

class PlanWalkBits : public PlanWalk, public ::testing::WithParamInterface<size_t> {};

TEST_P(PlanWalkBits, AgreesOnOneBitChanges) {
  for (const auto& packet : FuzzCorpus()) {
    // Every bit of a short packet; of a long one, every bit of its first 64
    // octets and then every 7th.
    size_t change = 0;
    for (size_t bit = 0; bit < packet.size() * 8; bit += bit < 512 ? 1 : 7) {
      if (change++ % kBitShards != GetParam()) continue;
      std::vector<uint8_t> changed = packet;
      changed[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
      std::string d = Disagreement(changed);
      ASSERT_EQ(d, "") << Hex(changed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PlanWalkBits, ::testing::Range<size_t>(0, kBitShards));

// ------------------------------------------------------------------ encode

struct Encoding {
  int code;
  std::vector<std::string> reports;
  std::string octets;
};

Encoding Encode(const Message& m, bool byNodes) {
  SmlBufOwner b;
  b.get()->BeginWrite(b.get()->buf);
  Reports().clear();
  Encoding e;
  e.code = byNodes ? PEREncodeByNodes(b.get(), &yASN1_Message, &m) : PEREncode(b.get(), &yASN1_Message, &m);
  e.reports = Reports();
  b.get()->EndWrite(b.get()->buf);
  e.octets = Hex(b.Bytes());
  return e;
}

// "" when both ways encode the message alike.
std::string EncodeDisagreement(const Message& m) {
  Encoding plans = Encode(m, false), nodes = Encode(m, true);
  if (plans.code != nodes.code) return "code " + std::to_string(plans.code) + " / " + std::to_string(nodes.code);
  if (plans.reports != nodes.reports) return "reports";
  if (plans.octets != nodes.octets) return "octets " + plans.octets + " / " + nodes.octets;
  return "";
}

// The message as it is and with each of its spots made wrong in turn.
void ExpectEncodingsAgree(Message& m, const std::string& what) {
  ASSERT_EQ(EncodeDisagreement(m), "") << what;
  std::vector<Spot> spots;
  Spots(&yASN1_Message, &m, spots);
  for (const Spot& s : spots) {
    const int32_t kept = *s.word;
    for (int32_t wrong : s.wrong) {
      *s.word = wrong;
      std::string d = EncodeDisagreement(m);
      *s.word = kept;
      ASSERT_EQ(d, "") << what << " with a word set to " << wrong;
    }
  }
  std::vector<char*> texts;
  Texts(&yASN1_Message, &m, texts);
  for (char* text : texts) {
    const char kept = text[0];
    text[0] = 'X';
    std::string d = EncodeDisagreement(m);
    text[0] = kept;
    ASSERT_EQ(d, "") << what << " with a text marked X";
  }
}

TEST_F(PlanWalk, EncodingAgreesWithTheWalkAlongTheNodesOnDecodedPackets) {
  size_t encoded = 0;
  for (const auto& packet : FuzzCorpus()) {
    Outcome o;
    Decode(packet, false, &o);
    if (o.code == 0) {
      ++encoded;
      ExpectEncodingsAgree(o.message, Hex(packet));
    }
    Message_Free(&o.message);
  }
  EXPECT_GT(encoded, 100u);
}

// The buffer asks its refill routine again while octets are missing and
// it hands some: a routine that hands one octet a call decodes every packet
// of the corpus as the whole buffer does (code, reports, value and its
// encoding), along the plans and along the nodes.
TEST_F(PlanWalk, ARefillOfOneOctetACallDecodesTheCorpusAsTheWholeBufferDoes) {
  const auto corpus = FuzzCorpus();
  size_t decoded = 0;
  for (const auto& packet : corpus) {
    for (bool byNodes : {false, true}) {
      SCOPED_TRACE(Hex(packet) + (byNodes ? " along the nodes" : ""));
      Outcome whole, refilled;
      Decode(packet, byNodes, &whole);
      DecodeRefilled(packet, byNodes, &refilled);
      EXPECT_EQ(refilled.code, whole.code);
      EXPECT_EQ(refilled.reports, whole.reports);
      EXPECT_EQ(Difference(&yASN1_Message, &whole.message, &refilled.message, "Message"), "");
      if (whole.code == 0) {
        ++decoded;
        EXPECT_GE(refillfeed::tFeed.calls, packet.size());
        const Encoding again = Encode(refilled.message, false);
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(again.octets, Encode(whole.message, false).octets);
      }
      Message_Free(&whole.message);
      Message_Free(&refilled.message);
    }
  }
  EXPECT_GT(decoded, corpus.size());
}

TEST_F(PlanWalk, EncodingAgreesOnGeneratedMessages) {
  MessageGenerator generator(20270101);
  for (int i = 0; i < 300; ++i) {
    Message m{};
    generator.Fill(&yASN1_Message, &m);
    ExpectEncodingsAgree(m, "generated message " + std::to_string(i));
    Message_Free(&m);
  }
}

}  // namespace
