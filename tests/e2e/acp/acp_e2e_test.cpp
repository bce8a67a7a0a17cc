// The real program against simulated controllers that report their
// resources: what reaches the controller model shows in its dump.
#include <gtest/gtest.h>

#include <functional>

#include "tests/common/AcpMessages.h"
#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
using e2e::WaitUntil;

namespace {
// One script line: the message, encoded.
std::string Line(const std::function<void(acpmsg::Msg&)>& build) {
  acpmsg::Msg m;
  build(m);
  const acpmsg::Bytes bytes = acpmsg::Encode(m.m);
  EXPECT_FALSE(bytes.empty());
  return acpmsg::Hex(bytes) + "\n";
}

std::string StateEnd() {
  return Line([](acpmsg::Msg& m) { m.Signal(AcpSignal_state1_end); });
}

// Every line holding " ACPDebug: ", without the time in front.
std::vector<std::string> AcpLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" ACPDebug: ");
    if (at == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.substr(at + 11));
  }
  return lines;
}

std::vector<std::string> Of(const std::vector<std::string>& lines, const std::string& controller) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find("[Controller " + controller) != std::string::npos) out.push_back(l);
  return out;
}
}  // namespace

// A full report of one controller, with a link signal of the wrong kind in
// the middle, and a short one of a second controller; the dump is written
// whatever the level.
TEST(AcpE2E, ReportsOfTwoControllersAreDumpedAtStateEnd) {
  ProgramRun run;
  std::string script = "sleep 100\n";
  script += Line([](auto& m) { acpmsg::Trunk(m, 1, 0); });
  script += Line([](auto& m) { acpmsg::Trunk(m, 2, 2); });
  script += Line([](auto& m) { acpmsg::IsdnLink(m, 1, 16, {4}, 6); });
  script += Line([](auto& m) { acpmsg::Ss7Link(m, 2, 1, {3, 7}, 4); });
  script += Line([](auto& m) { acpmsg::IsdnLink(m, 2, 1, {3}, 6); });  // that timeslot is SS7
  script += Line([](auto& m) { acpmsg::ExtBoard(m, 5, true, 16, "fxs 1"); });
  script += Line([](auto& m) { acpmsg::Association(m, 4, {1}); });
  script += Line([](auto& m) { acpmsg::Board(m, "B1", "10.0.0.1", {30, 0, 8, 0, 2, 10, 0}); });
  script += Line([](auto& m) { acpmsg::Board(m, "B2", "10.0.0.2", {30, 0, 0, 0, 0, 0, 0}); });
  script += Line([](auto& m) { acpmsg::Status(m, "B1", 1, 3, 0); });
  script += Line([](auto& m) { m.Signal(AcpSignal_state1_progress); });
  script += Line([](auto& m) { m.Signal(AcpSignal_endpoint).endpoint.group = 2; });
  script += StateEnd();
  auto& one = run.AddSimulator(script);
  auto& two = run.AddSimulator("sleep 100\n" + Line([](auto& m) { acpmsg::Trunk(m, 9, 6); }) + StateEnd());
  run.WriteSettings(ProgramRun::Settings(0, {one.ControlSet(), two.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("End ACP read [Controller 1].")) << run.Log();
  ASSERT_TRUE(run.WaitLog("End ACP read [Controller 2].")) << run.Log();
  ASSERT_TRUE(run.Stop());

  const std::vector<std::string> lines = AcpLines(run.Log());
  const std::vector<std::string> expected = {
      "ISDN link signal for the SS7 link [Controller 1, Trunk 2, TS 1] dropped",  // when it arrived
      "Trunk info [Controller 1, TrunkID 1 , TrunkState 0, Capacity 32 ]",
      "Trunk info [Controller 1, TrunkID 2 , TrunkState 2, Capacity 32 ]",
      "FXS info [Controller 1, SlotID 5 , State 1, Capacity 16 ]",
      "RTP info [Controller 1, Payload 0, Capacity 60 ]",
      "RTP info [Controller 1, Payload 1, Capacity 60 ]",
      "RTP info [Controller 1, Payload 3, Capacity 8  ]",
      "Digital modem info [Controller 1, Capacity 2  ]",
      "Player info [Controller 1, Capacity 10 ]",
      "End ACP read [Controller 1].",
  };
  EXPECT_EQ(Of(lines, "1"), expected);
  EXPECT_EQ(Of(lines, "2"), (std::vector<std::string>{"Trunk info [Controller 2, TrunkID 9 , TrunkState 6, Capacity 32 ]",
                                                     "End ACP read [Controller 2]."}));
  // Controller 1's links, in the order of their sets.
  const std::vector<std::string> links = {
      "-----Links info-----",
      "--Linkset info--",
      "--Trunk 1 consists of 1 links",
      "--ISDN LINK {STATE='isdn_multiple_frame_established', GROUPID=4, TS=16}",
      "----------------",
      "--Linkset info--",
      "--Trunk 2 consists of 1 links",
      "--SS7 LINK {STATE='ss7_aligned_ready', GROUPIDList='3|7', TS=1}",
      "----------------",
  };
  EXPECT_NE(std::search(lines.begin(), lines.end(), links.begin(), links.end()), lines.end()) << run.Log();
  // Nothing but polls went out: no plug-in asked for anything.
  for (const std::string& packet : one.Received()) EXPECT_TRUE(e2e::Simulator::IsVersionCommand(packet)) << packet;
  EXPECT_TRUE(run.Log().find("CRITICAL") == std::string::npos) << run.Log();
}

// Signals that are not for the model or cannot be stored are dropped and
// the next one is handled: commands and other responses from a controller,
// and an empty association. (A controller is never added by a reload: the
// controller objects and their links are made at the start.)
TEST(AcpE2E, SignalsTheModelDoesNotTakeAreDropped) {
  ProgramRun run;
  std::string script = "sleep 100\n";
  script += Line([](auto& m) { m.Acp().index = AcpPDU_command; });
  script += Line([](auto& m) {
    m.Acp().index = AcpPDU_response;
    m.Acp().response.index = AcpResponse_group_block1;
  });
  script += Line([](auto& m) { acpmsg::Association(m, 4, {}); });
  script += Line([](auto& m) { acpmsg::Abort(m); });
  script += Line([](auto& m) { acpmsg::Trunk(m, 3, 1); });
  script += StateEnd();
  auto& one = run.AddSimulator(script);
  run.WriteSettings(ProgramRun::Settings(4, {one.ControlSet()}));
  run.Start();
  // The end of the read comes after every packet before it.
  ASSERT_TRUE(run.WaitLog("End ACP read [Controller 1].")) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(AcpLines(log), (std::vector<std::string>{"Trunk info [Controller 1, TrunkID 3 , TrunkState 1, Capacity 32 ]",
                                                     "-----Links info-----", "End ACP read [Controller 1]."}))
      << log;
  EXPECT_EQ(CountOf(log, "CRITICAL"), 0u) << log;
}
