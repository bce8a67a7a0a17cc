// The whole Message against Erlang's aligned-PER codec, both ways: a few
// hundred random messages made by Erlang go through msgtool roundtrip to the
// same octets, and as many made here go through Erlang to the same octets.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"
#include "protocol/ValueEngine.h"
#include "tests/common/MessageGenerator.h"
#include "tests/common/ToolRun.h"
#include "tests/common/erlang/ErlangHarness.h"

namespace {

constexpr int kMessages = 300;

// Named exclusion: the coder's value check takes the second arc of an OBJECT
// IDENTIFIER in 0..39 whatever the first arc (code 39), while X.660 allows
// any second arc under the first arc 2, and Erlang generates such
// identifiers. Every packet carries 1.1.1.1.1.1.1.1, so nothing real meets
// it. This tells such a packet by its first subidentifier (80 + second arc
// >= 120), which follows the identifier's length octet.
bool SecondArcAbove39(const std::string& hex) {
  uint64_t first = 0;
  for (size_t i = 2; i + 1 < hex.size(); i += 2) {
    unsigned octet = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
    first = first << 7 | (octet & 0x7F);
    if (!(octet & 0x80)) break;
  }
  return first >= 120;
}

// Named exclusions of a newer controller's items and alternatives (neither
// generator makes them, so they are shown by NamedExclusionsDifferAsStated):
// - a MediaError with its extension bit set decodes here as the item the
//   field held, `unexpected` in a zeroed message, and goes out again as that
//   item, so the abort still reaches its context; Erlang decodes it as
//   {asn1_enum,N} and cannot encode it again;
// - a CHOICE extension alternative this side does not know (a TermResponse
//   beyond `debug`) is refused (44): read as the first alternative filled
//   with zeros it would pass for a message the controller never sent (a
//   create response, a report for trunk 0); Erlang decodes it as
//   {asn1_ExtAlt,Octets} and cannot encode it again.
// seq 5, media context 2047, abort with extension item 5.
const std::string kNewerAbort = "072901010101010101050007FFA140";
// seq 5, incoming termination 5, TermResponse extension index 0, one octet.
const std::string kNewerResponse = "0729010101010101010540000560000100";

// The identifier every packet carries, 1.1.1.1.1.1.1.1, with its length.
const std::string kRouterIdentifier = "0729010101010101";

std::string Hex(SmlBufOwner& buffer) {
  const std::span<const uint8_t> octets = buffer.Octets();
  return BytesToHex(octets.data(), octets.size());
}

TEST(MessageCrossCheck, ErlangMessagesRoundTripThroughMsgtool) {
  MUVA_SKIP_WITHOUT_ERLANG();
  const auto& erl = muva::erlang::ProtocolModules();
  ASSERT_TRUE(erl.ok()) << erl.compileErrors();
  auto gen = muva::erlang::RunHarness(
      {"gen", erl.dir(), "MessageModule", "Message", std::to_string(kMessages), "8", "coverage"});
  ASSERT_EQ(gen.exitCode, 0) << gen.errors;
  ASSERT_EQ(gen.lines.size(), static_cast<size_t>(kMessages));
  // Every alternative of every CHOICE below Message was reached.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(gen.errors, m, std::regex("coverage: (\\d+)/(\\d+)"))) << gen.errors;
  EXPECT_EQ(m[1].str(), m[2].str()) << gen.errors;

  std::string input;
  for (const auto& hex : gen.lines) input += hex + "\n";
  auto r = tooltest::RunTool(tooltest::MsgTool(), {"roundtrip"}, input);
  std::vector<std::string> back = r.Lines();
  ASSERT_EQ(back.size(), gen.lines.size()) << r.err;
  // The excluded ones again with the router's identifier in place of
  // Erlang's: the identifier fills whole octets, so the rest of the packet
  // (seq and body) stays Erlang's encoding.
  std::vector<std::string> substituted;
  for (size_t i = 0; i < back.size(); ++i) {
    if (back[i] == "ERR 39" && SecondArcAbove39(gen.lines[i])) {
      size_t length = std::stoul(gen.lines[i].substr(0, 2), nullptr, 16);
      substituted.push_back(kRouterIdentifier + gen.lines[i].substr(2 + 2 * length));
      continue;
    }
    EXPECT_EQ(back[i], gen.lines[i]) << "message " << i;
  }
  EXPECT_LT(substituted.size(), static_cast<size_t>(kMessages / 2));
  EXPECT_EQ(r.exitCode, substituted.empty() ? 0 : 1);

  input.clear();
  for (const auto& hex : substituted) input += hex + "\n";
  r = tooltest::RunTool(tooltest::MsgTool(), {"roundtrip"}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.Lines(), substituted);
}

TEST(MessageCrossCheck, OurMessagesGoThroughErlangUnchanged) {
  MUVA_SKIP_WITHOUT_ERLANG();
  const auto& erl = muva::erlang::ProtocolModules();
  ASSERT_TRUE(erl.ok()) << erl.compileErrors();
  MessageModule_Init();
  MessageGenerator generator(20261215);
  std::vector<std::pair<std::string, std::string>> ours;
  for (int i = 0; i < kMessages; ++i) {
    Message message{};
    generator.Fill(&yASN1_Message, &message);
    SmlBufOwner out;
    ASSERT_EQ(PEREncodeMessage(out.get(), &message), 0) << "message " << i;
    std::string hex = Hex(out);
    // The same octets decode here and encode back unchanged. (Message_Equal
    // would consume the temporary parts of both values.)
    Message again{};
    ASSERT_EQ(PERDecodeMessage(out.get(), &again), 0) << hex;
    SmlBufOwner twice;
    EXPECT_EQ(PEREncodeMessage(twice.get(), &again), 0);
    EXPECT_EQ(Hex(twice), hex);
    Message_Free(&again);
    Message_Free(&message);
    ours.emplace_back("Message", hex);
  }
  std::vector<std::string> missed = generator.NotTaken(&yASN1_Message);
  EXPECT_TRUE(missed.empty()) << missed.size() << " alternatives not reached, first " << missed.front();

  std::vector<std::string> back = erl.Roundtrip("MessageModule", ours);
  ASSERT_EQ(back.size(), ours.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], ours[i].second) << "message " << i;
}

TEST(MessageCrossCheck, NamedExclusionsDifferAsStated) {
  MUVA_SKIP_WITHOUT_ERLANG();
  const auto& erl = muva::erlang::ProtocolModules();
  ASSERT_TRUE(erl.ok()) << erl.compileErrors();
  EXPECT_EQ(erl.Decode("MessageModule", "Message", kNewerAbort),
            "{'Message',{1,1,1,1,1,1,1,1},5,{media,{'MediaPDU',2047,{signal1,{abort,{asn1_enum,5}}}}}}");
  EXPECT_EQ(erl.Decode("MessageModule", "Message", kNewerResponse),
            "{'Message',{1,1,1,1,1,1,1,1},5,{term,{'TermPDU',{incoming,5},{response,{asn1_ExtAlt,<<0>>}}}}}");
  for (const std::string& back : erl.Roundtrip("MessageModule", {{"Message", kNewerAbort}, {"Message", kNewerResponse}}))
    EXPECT_EQ(back.rfind("ERR", 0), 0u) << back;
  auto r = tooltest::RunTool(tooltest::MsgTool(), {"roundtrip"}, kNewerAbort + "\n" + kNewerResponse + "\n");
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"072901010101010101050007FF80", "ERR 44"}));
}

}  // namespace
