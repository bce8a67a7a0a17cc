// The real program against a simulated controller: a call arriving on a
// reference nobody holds makes the router create the termination.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/common/ProgramRun.h"
#include "tests/common/InboundMessages.h"

using e2e::ProgramRun;
using e2e::WaitUntil;
using namespace inbound;

namespace {

Bytes BytesOf(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct tModify {
  int32_t seq;
  bool incoming;
  int32_t id;
  bool dtmfRejectPresent;
  int32_t dtmfReject;
};

// The termination modify commands among the packets the controller got.
std::vector<tModify> ModifiesIn(const std::vector<std::string>& received) {
  std::vector<tModify> modifies;
  Message m{};
  for (const std::string& line : received) {
    if (Decode(BytesOf(line), m) != 0) continue;
    const TermPDU& pdu = m.body.term;
    if (m.body.index == MessageBody_term && pdu.pdu.index == TermControl_command &&
        pdu.pdu.command.index == TermCommand_modify) {
      const bool incoming = pdu.ref.index == TermReference_incoming;
      const TermParams& params = pdu.pdu.command.modify;
      modifies.push_back({m.seq, incoming, incoming ? pdu.ref.incoming : pdu.ref.outgoing,
                          params.dtmf_reject_present != 0, params.dtmf_reject});
    }
  }
  Message_Free(&m);
  return modifies;
}

}  // namespace

TEST(InboundE2E, InitializingForAnUnheldIncomingReferenceCreatesTheTermination) {
  ProgramRun run;
  // Incoming 7 reports an FXS line in context 5, then leaves the context: the
  // router, holding the line it created, gives it DTMF back. Outgoing 8 and
  // incoming 9 are held by nobody: the same reports change nothing.
  const std::string script = "sleep 200\n" + HexOf(Initializing(false, 8, Reported::Fxs, 5)) + "\n" +
                             HexOf(Info(false, 8, Reported::Fxs, 0)) + "\n" +
                             HexOf(Info(true, 9, Reported::Fxs, 5)) + "\n" +
                             HexOf(Initializing(true, 7, Reported::Fxs, 5)) + "\n" +
                             HexOf(Info(true, 7, Reported::Fxs, 0)) + "\n";
  auto& sim = run.AddSimulator(script);
  // No plug-in: nothing but the router reacts to the reports.
  std::string settings = ProgramRun::Settings(4, {sim.ControlSet()});
  settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=none");
  run.WriteSettings(settings);
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return sim.Output().find("script done") != std::string::npos; })) << sim.Output();
  ASSERT_TRUE(WaitUntil([&] { return !ModifiesIn(sim.Received()).empty(); })) << run.Log();
  // Whatever the router still had to send has gone out with the next poll.
  const size_t polls = sim.VersionRequests();
  ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() > polls; }));
  ASSERT_TRUE(run.Stop());
  ASSERT_NE(run.Log().find("Plugin <NO_PlugIn> loaded..."), std::string::npos);

  const std::vector<tModify> modifies = ModifiesIn(sim.Received());
  ASSERT_EQ(modifies.size(), 1u);
  EXPECT_TRUE(modifies[0].incoming);
  EXPECT_EQ(modifies[0].id, 7);
  EXPECT_EQ(modifies[0].seq, 0);  // the serial of the first termination of the program
  EXPECT_TRUE(modifies[0].dtmfRejectPresent);
  EXPECT_EQ(modifies[0].dtmfReject, 0);

  // Each of the five reports was converted into its records and released.
  const std::string log = run.Log();
  EXPECT_EQ(e2e::CountOf(log, "SignallingParamsEx-->Created"), 5u) << log;
  EXPECT_EQ(e2e::CountOf(log, "FXSParams-->Created"), 5u);
  EXPECT_EQ(e2e::CountOf(log, "SignallingParamsEx-->Deleted"), 5u);
  EXPECT_NE(log.find("ASN Packet to hardware #1: "), std::string::npos);
}
