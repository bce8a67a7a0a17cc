// The real program with the default plug-in and one line node: a call that
// the controller reports on the node's line reaches the port client as the
// calling number and the incoming call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/InboundMessages.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::LineNode;
using q584e2e::Lines;
using q584e2e::WriteQ584Settings;
namespace fs = std::filesystem;

namespace {

std::string HexOf(const inbound::Bytes& bytes) {
  std::string hex;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

TEST(Q584TermE2E, IncomingCallOnALineNodeReachesThePortClient) {
  ProgramRun run;
  // The controller reports a new call on slot 1, channel 2 (caller "1234")
  // again and again, so that whenever the client connects, a whole call
  // follows: each call is a new incoming reference on the same line.
  std::string script;
  for (int i = 0; i < 60; ++i)
    script += "sleep 300\n" + HexOf(inbound::Initializing(true, 100 + i, inbound::Reported::Fxs)) + "\n";
  e2e::Simulator& sim = run.AddSimulator(script);
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // The default service and settings file name; only the port is ours.
  WriteQ584Settings(run, {sim.ControlSet()}, port);
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNode(5, 1, 1, 2));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  const fs::path in = run.Bin() / ".." / "portclient.in";
  const fs::path out = run.Bin() / ".." / "portclient.out";
  e2e::WriteFile(in, "");
  // The version message on connect, then at least one whole call.
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait 20000 --expect 5 < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << e2e::ReadFile(out);
  const std::vector<std::string> answers = Lines(e2e::ReadFile(out));
  ASSERT_EQ(answers.size(), 5u) << e2e::ReadFile(out);
  EXPECT_EQ(answers[0], "1C05000000");
  bool call = false;
  for (size_t i = 1; i + 1 < answers.size(); ++i)
    if (answers[i] == "0B050001020304" && answers[i + 1] == "030500") call = true;
  EXPECT_TRUE(call) << e2e::ReadFile(out);
  for (size_t i = 1; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i] == "0B050001020304" || answers[i] == "030500") << answers[i];
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msAON <Node=5,AON=1234>")) << run.Log();
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}

}  // namespace
