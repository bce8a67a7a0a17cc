// The real program with its default plug-in, simulated controllers that
// answer the state read, and a port-protocol client: a restart reads the
// controllers one after the other and brings the plug-in into the main
// program, with the nodes judged by what the controllers reported.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/common/AcpMessages.h"
#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::LineNode;
using q584e2e::Session;
using q584e2e::WriteQ584Settings;
namespace fs = std::filesystem;

namespace {

// One script line: the message, encoded.
std::string Line(const std::function<void(acpmsg::Msg&)>& build) {
  acpmsg::Msg m;
  build(m);
  const acpmsg::Bytes bytes = acpmsg::Encode(m.m);
  EXPECT_FALSE(bytes.empty());
  return acpmsg::Hex(bytes) + "\n";
}

TEST(Q584ResE2E, RestartReadsTheControllersIntoTheMainProgram) {
  ProgramRun run;
  // Controller 1 on state1_first: an extension board of 8 lines in slot 2,
  // then progress; on state1_next: the end of its read. Controller 2 ends
  // its read at once. The version command that follows goes to controller 2
  // and is answered by the simulator itself (revision 1).
  const fs::path first = run.SimFolder() / "state_first.script";
  const fs::path next = run.SimFolder() / "state_next.script";
  e2e::WriteFile(first, Line([](auto& m) { acpmsg::ExtBoard(m, 2, true, 8, "fxs 1"); }) +
                            Line([](auto& m) { m.Signal(AcpSignal_state1_progress); }));
  e2e::WriteFile(next, Line([](auto& m) { m.Signal(AcpSignal_state1_end); }));
  e2e::Simulator& sim =
      run.AddSimulator("", {"--on-state-first", first.string(), "--on-state-next", next.string()});
  e2e::Simulator& sim2 = run.AddSimulator("", {"--on-state-first", next.string()});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // Default plug-in; node 1 on controller 1's board, node 2 on a slot that
  // controller 2 never reported.
  WriteQ584Settings(run, {sim.ControlSet(), sim2.ControlSet()}, port);
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNode(1, 1, 2, 3) + LineNode(2, 2, 2, 0));
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  const std::vector<std::string> answers = Session(run, run.SimFolder(), port, "5E\n", 5, kEventWaitMs);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "1C05000000",          // loader, on connect
                         "1B0503010000020001",  // main program 5.3.1, two nodes
                         "1300000000",          // no voice prompts
                         "000100",              // node 1 idle
                         "0F0200C6",            // node 2 not ready
                     }))
      << run.Log() << sim.Output();
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msMainProgramRun <Version=5.3.1,Nodes=2>")) << run.Log();
  const std::string log = run.Log();
  EXPECT_NE(log.find("Begin ACP read [Controller 1].."), std::string::npos) << log;
  EXPECT_NE(log.find("FXS info [Controller 1, SlotID 2 , State 1, Capacity 8  ]"), std::string::npos) << log;
  // Controller 2 was read after controller 1's end.
  const size_t end1 = log.find("End ACP read [Controller 1].");
  const size_t begin2 = log.find("Begin ACP read [Controller 2]..");
  ASSERT_NE(end1, std::string::npos) << log;
  ASSERT_NE(begin2, std::string::npos) << log;
  EXPECT_LT(end1, begin2) << log;
  EXPECT_NE(log.find("End ACP read [Controller 2]."), std::string::npos) << log;
  EXPECT_NE(sim.Output().find("answering state1_first"), std::string::npos) << sim.Output();
  EXPECT_NE(sim.Output().find("answering state1_next"), std::string::npos) << sim.Output();
  EXPECT_NE(sim2.Output().find("answering state1_first"), std::string::npos) << sim2.Output();
  EXPECT_EQ(sim2.Output().find("answering state1_next"), std::string::npos) << sim2.Output();
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}

}  // namespace
