// The real program with the default plug-in and one controller (ctlsim): the
// node information commands reach the plug-in from a port client (portclient)
// and are answered to it; outside the main program they are refused and the
// node table file is left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::LineNode;
using q584e2e::Session;
using q584e2e::WriteQ584Settings;
namespace fs = std::filesystem;

namespace {

TEST(Q584InfoE2E, NodeInformationCommandsNeedTheMainProgram) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int port = FreePort();
  ASSERT_GT(port, 0);
  WriteQ584Settings(run, {sim.ControlSet()}, port);
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNode(5, 1, 0, 0));
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  // A 68-byte descriptor of type 0xB001 for node 6.
  std::string setNodeType = "56 06 00 01 B0";
  for (int i = 2; i < 68; ++i) setNodeType += " 00";
  const std::vector<std::string> answers = Session(run, run.Bin() / "..", port,
                                                   "18 05 00\n"  // cmGetNodeInfo
                                                   "43 05 00 01\n"  // cmNodeParams
                                                   "53\n" +         // cmGetHrdInfo
                                                       setNodeType + "\n"
                                                       "57\n",  // cmFixNodesCfg
                                                   6, kEventWaitMs);
  EXPECT_EQ(answers, (std::vector<std::string>{"1C05000000",  // on connect
                                               "1F180501", "1F430501", "1F530001", "1F560601", "1F570001"}));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msCommandNotComplete <CMD=86,FirstParam=6,Reason=1>")) << run.Log();
  EXPECT_EQ(e2e::ReadFile(run.Bin() / "Q584Nodes.hex"), LineNode(5, 1, 0, 0));
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}

}  // namespace
