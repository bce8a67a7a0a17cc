// The real program with the default plug-in and one line node: a call that
// the controller reports on the node's line reaches the port client as the
// calling number and the incoming call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

TEST(Q584TermE2E, IncomingCallOnALineNodeReachesThePortClient) {
  ProgramRun run;
  // The controller reports a new call on slot 1, channel 2 (caller "1234")
  // again and again until the client has what it waits for, so that
  // whenever the client connects, a whole call follows: each call is a new
  // incoming reference on the same line. The calls reach the simulator
  // through a named pipe, its script, opened for reading and writing so that
  // it never reads as ended.
  const fs::path calls = run.SimFolder() / "calls.pipe";
  ASSERT_EQ(mkfifo(calls.c_str(), 0600), 0);
  const int callsFd = open(calls.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(callsFd, 0);
  e2e::Simulator& sim = run.AddSimulator("", {"--script", calls.string()});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // The default service and settings file name; only the port is ours.
  WriteQ584Settings(run, {sim.ControlSet()}, port);
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNode(5, 1, 1, 2));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  std::atomic<bool> enough{false};
  std::thread caller([&] {
    // References 100 and up, one call every 300 ms (the pace of the calls,
    // not a wait), until the client is done or the references run out.
    for (int32_t reference = 100; reference <= 4095 && !enough; ++reference) {
      const std::string line = inbound::HexOf(inbound::Initializing(true, reference, inbound::Reported::Fxs)) + "\n";
      if (write(callsFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const fs::path in = run.Bin() / ".." / "portclient.in";
  const fs::path out = run.Bin() / ".." / "portclient.out";
  e2e::WriteFile(in, "");
  // The version message on connect, then at least one whole call.
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait " + std::to_string(kEventWaitMs) + " --expect 5 < '" + in.string() +
                              "' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  enough = true;
  caller.join();
  close(callsFd);
  ASSERT_EQ(status, 0) << e2e::ReadFile(out);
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
