// The walks of the plans held to the walks along the nodes on hand-made
// types of every form the coder handles (tests/common/CoderForms.h), not
// only on the protocol's own: encodings drawn at and past every bound, each
// of their truncations and one-bit changes, decoded from a memory buffer,
// from a buffer of another kind and from one that refills in small chunks,
// must give the same code, reports and value; every value that decodes
// must encode to the same octets (or be refused alike), also with each of
// its words, flags, lengths and marks made wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "tests/common/CoderForms.h"

namespace {

using forms::Form;

class PlanForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { forms::Init(); }
};

const Form& Named(const std::string& name) {
  for (const Form& f : forms::All())
    if (f.name == name && std::strcmp(f.type->Name, "Wrap") != 0) return f;
  ADD_FAILURE() << "no form " << name;
  return forms::All().front();
}

std::vector<uint8_t> Octets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int DecodeCode(const Form& f, const std::string& hex, bool byNodes) {
  const std::vector<uint8_t> octets = Octets(hex);
  std::vector<uint64_t> value((f.size + 7) / 8, 0);
  OctetString encoding{static_cast<int32_t>(octets.size()), 0, const_cast<uint8_t*>(octets.data())};
  int code;
  if (byNodes) {
    SmlBufOwner b;
    b.Fill(octets.data(), octets.size());
    b.get()->BeginRead(b.get()->buf);
    code = PERDecodeByNodes(b.get(), f.type, value.data());
    b.get()->EndRead(b.get()->buf);
  } else {
    code = PERDecodeFromMemory(encoding, f.type, value.data());
  }
  forms::Free(f.type, value.data());
  return code;
}

// A range of exactly 2^24 values needs three octets, but its two-bit length
// can announce four: an offset past the range must reach the value check.
TEST_F(PlanForms, RangesOfTwoTo24ValuesRefuseTheOffsetsAFourOctetLengthCarries) {
  struct Case {
    const char* form;
    const char* hex;
    int code;
  };
  const Case cases[] = {
      {"INTEGER (0..16777215)", "80FFFFFF", 0},        {"INTEGER (0..16777215)", "C001000000", 36},
      {"INTEGER (0..16777215)", "C07FFFFFFF", 36},     {"INTEGER (0..16777215)", "C000FFFFFF", 0},
      {"INTEGER (-16777216..-1)", "80FFFFFF", 0},      {"INTEGER (-16777216..-1)", "C001000000", 36},
      {"INTEGER (-16777216..-1)", "C07FFFFFFF", 36},   {"INTEGER (1..16777216)", "80FFFFFF", 0},
      {"INTEGER (1..16777216)", "C001000000", 36},     {"INTEGER (1..16777216)", "C07FFFFFFE", 36}, {"INTEGER (1..16777216)", "C07FFFFFFF", 74},
      {"INTEGER (0..100000)", "C001000000", 36},       {"INTEGER (0..16777215, ...)", "40FFFFFF", 0},
  };
  for (const Case& c : cases) {
    const Form& f = Named(c.form);
    EXPECT_EQ(DecodeCode(f, c.hex, true), c.code) << c.form << " " << c.hex << " along the nodes";
    EXPECT_EQ(DecodeCode(f, c.hex, false), c.code) << c.form << " " << c.hex;
  }
}

// The draws of one form, the same in every run.
std::vector<std::vector<uint8_t>> DrawsOf(size_t index, int count) {
  std::mt19937 rng(static_cast<uint32_t>(20240601u + index));
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) out.push_back(forms::Draw(forms::All()[index].type, rng));
  return out;
}

// The forms k, k + kFormShards, ... of the table, one test each: a shard
// takes a fraction of the whole, also on a busy machine under the sanitizers.
constexpr size_t kFormShards = 8;
class PlanFormsShard : public PlanForms, public ::testing::WithParamInterface<size_t> {};

TEST_P(PlanFormsShard, AgreeOnDrawnEncodings) {
  const auto& all = forms::All();
  for (size_t k = GetParam(); k < all.size(); k += kFormShards) {
    const Form& f = all[k];
    size_t decoded = 0;
    int i = 0;
    for (const auto& octets : DrawsOf(k, 64)) {
      ASSERT_EQ(forms::Disagreement(f, octets, 1u + static_cast<uint32_t>(i++ % 3), true), "")
          << f.name << " (" << f.type->Name << ") " << forms::Hex(octets);
      std::vector<uint64_t> value((f.size + 7) / 8, 0);
      OctetString encoding{static_cast<int32_t>(octets.size()), 0, const_cast<uint8_t*>(octets.data())};
      if (PERDecodeFromMemory(encoding, f.type, value.data()) == 0) ++decoded;
      forms::Free(f.type, value.data());
    }
    // Values are drawn, not only faults (an OPEN outside any SEQUENCE has
    // no identifier to bind to, one without a table no object).
    if (std::string(f.name) != "OPEN alone" && std::string(f.name) != "OPEN without a table") {
      EXPECT_GT(decoded, 0u) << f.name << " (" << f.type->Name << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PlanFormsShard, ::testing::Range<size_t>(0, kFormShards));

TEST_F(PlanForms, AgreeOnEveryTruncationOfDrawnEncodings) {
  const auto& all = forms::All();
  for (size_t k = 0; k < all.size(); ++k) {
    const Form& f = all[k];
    for (const auto& octets : DrawsOf(k, 12)) {
      if (octets.size() > 256) continue;
      for (size_t n = 0; n < octets.size(); ++n) {
        const std::vector<uint8_t> cut(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(forms::Disagreement(f, cut, 0, false), "") << f.name << " (" << f.type->Name << ") " << forms::Hex(cut);
      }
    }
  }
}

TEST_F(PlanForms, AgreeOnOneBitChangesOfDrawnEncodings) {
  const auto& all = forms::All();
  for (size_t k = 0; k < all.size(); ++k) {
    const Form& f = all[k];
    for (const auto& octets : DrawsOf(k, 8)) {
      if (octets.size() > 256) continue;
      // Every bit of the first 16 octets.
      for (size_t bit = 0; bit < octets.size() * 8 && bit < 128; ++bit) {
        std::vector<uint8_t> changed = octets;
        changed[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        ASSERT_EQ(forms::Disagreement(f, changed, 0, false), "") << f.name << " (" << f.type->Name << ") " << forms::Hex(changed);
      }
    }
  }
}

}  // namespace
