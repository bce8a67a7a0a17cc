// Termination and media commands reaching a simulated controller over the
// real client transport, and what the running program itself sends.
//
// With the bare plug-in nothing in the running program asks for a
// termination or media command (only plug-ins do), so the commands of the
// first case come from the router's send path driven by the test; the second
// case runs the program and shows that it sends nothing but its polls.
#include <gtest/gtest.h>

#include "tests/common/ProgramRun.h"
#include "tests/common/SendPathProbe.h"

namespace {

using e2e::ProgramRun;
using e2e::WaitUntil;

std::string Compact(const std::string& hex) {
  std::string out;
  for (char c : hex)
    if (c != ' ') out += c;
  return out;
}

TEST(SendPathE2E, CommandsArriveAtTheControllerAsBuilt) {
  ProgramRun run;  // scratch folder and tools only; the program is not started
  auto& sim = run.AddSimulator();
  ASSERT_GT(sim.Port(), 0);
  SetRuntimeLibraryFolder(run.Bin().string());

  TRoutSendPathProbe probe;
  auto* link = new TQEN_MUVAClient;
  link->ConnectionParams = sim.ControlSet();
  probe.AddLink(1, link);
  link->SetConnected(true);
  ASSERT_TRUE(WaitUntil([&] { return link->GetConnected(); }));

  TMeltarContext context(12, 1);
  auto* first = new tContextMember;
  first->TermId = 5;
  first->RefKind = refIncoming;
  first->Stream = streamBoth;
  context.AddMember(first);
  auto* second = new tContextMember;
  second->TermId = 9;
  second->RefKind = refOutgoing;
  second->Stream = streamInput;
  second->Gain = 0;
  context.AddMember(second);
  TSignallingMeltarTermination line(9, 1, refOutgoing);
  line.Group = 2;
  line.CalledNumber = "4711";
  line.ExtendedKind = extFXS;
  line.ExtendedParam1 = 1;
  line.ExtendedParam2 = 3;
  line.EchoCancel = 1;

  probe.InstallSenders();
  bool sent = false;
  context.RequestCreate(sent);
  EXPECT_TRUE(sent);
  EXPECT_EQ(context.State, csCreateSent);
  line.RequestCreate(sent);
  EXPECT_TRUE(sent);
  probe.ClearSenders();

  const auto hex = TRoutSendPathProbe::SentHex();
  ASSERT_EQ(hex.size(), 3u);  // media create1, termination create1, its echo modify
  ASSERT_TRUE(WaitUntil([&] { return sim.Received().size() >= 3; })) << sim.Output();
  const auto received = sim.Received();
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i], Compact(hex[i])) << i;

  auto media = DecodeBytes(FromHex(hex[0]));
  ASSERT_EQ(media->code, 0);
  EXPECT_EQ(media->value.body.index, MessageBody_media);
  EXPECT_EQ(media->value.body.media.ref, 12);
  EXPECT_EQ(Items<ContextUnit>(media->media().create1).size(), 2u);  // read in place: Length would free a temporary
  auto modify = DecodeBytes(FromHex(hex[2]));
  ASSERT_EQ(modify->code, 0);
  EXPECT_EQ(modify->value.seq, line.Serial);
  EXPECT_EQ(modify->command().index, TermCommand_modify);
  EXPECT_EQ(modify->command().modify.echo_present, 1);
}

TEST(SendPathE2E, ProgramWithTheBarePluginSendsOnlyItsPolls) {
  ProgramRun run;
  // A media reply for a context nobody made, and a trunk signal: the program
  // takes them in and asks for nothing.
  auto& sim = run.AddSimulator("media_destroy_response 3\ntrunk_signal\n");
  std::string settings = ProgramRun::Settings(4, {sim.ControlSet()});
  const std::string service = "Service=Q584_SoftSwitch";
  settings.replace(settings.find(service), service.size(), "Service=NO_PlugIn");
  run.WriteSettings(settings);
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() >= 2; })) << run.Log();
  ASSERT_TRUE(run.Stop());
  for (const std::string& packet : sim.Received()) EXPECT_TRUE(e2e::Simulator::IsVersionCommand(packet)) << packet;
  const std::string log = run.Log();
  EXPECT_NE(log.find("ASN Packet from hardware #1: "), std::string::npos) << log;
}

}  // namespace
