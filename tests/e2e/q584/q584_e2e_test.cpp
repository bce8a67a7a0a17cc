// The real program with the default plug-in: the Q584 port server on the
// port of its settings file, answering a port-protocol client (portclient)
// while its one controller (ctlsim) is connected.
#include <gtest/gtest.h>

#include <regex>

#include "tests/common/ProgramRun.h"
#include "tests/common/Q584Codes.h"
#include "tests/common/Q584E2E.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::Session;
using q584e2e::WriteQ584Settings;
namespace fs = std::filesystem;

namespace {

size_t NonVersionPackets(const e2e::Simulator& sim) {
  size_t n = 0;
  for (const std::string& line : sim.Received())
    if (!e2e::Simulator::IsVersionCommand(line)) ++n;
  return n;
}

TEST(Q584E2E, PortServerAnswersInLoaderStateAndStartsTheControllerRead) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // Default plug-in and settings file name; only the port is ours.
  WriteQ584Settings(run, {sim.ControlSet()}, port);
  std::error_code ignored;
  fs::remove(run.Bin() / "Q584Nodes.hex", ignored);
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  // Every configured link up: the loader state.
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  char unhandled[3];  // a code no command row handles
  std::snprintf(unhandled, sizeof unhandled, "%02X", NotHandledCommandCodes().back());
  const std::vector<std::string> answers = Session(run, run.Bin() / "..", port,
                                                   "01 58 02\n" +  // seizure of node 600
                                                       std::string(unhandled) + "\n" +
                                                       "01\n"   // a seizure too short
                                                       "5F\n"   // enter the loader again
                                                       "5E\n"   // restart: the controller read begins
                                                       "1B\n"   // version: none while reading
                                                       "1A\n",  // ready
                                                   6, kEventWaitMs);
  EXPECT_EQ(answers, (std::vector<std::string>{"1C05000000",  // on connect
                                               "1F015801", "1F" + std::string(unhandled) + "0001", "1F010001",
                                               "1C05000000", "1A"}));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# << cmRestartProgram")) << run.Log();
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msCommandNotComplete <CMD=1,FirstParam=88,Reason=1>")) << run.Log();
  // The read of controller 1 went out to it.
  EXPECT_TRUE(e2e::WaitUntil([&] { return NonVersionPackets(sim) > 0; })) << run.Log();
  // The node table file was made, empty.
  EXPECT_TRUE(fs::exists(run.Bin() / "Q584Nodes.hex"));
  // A client that connects while the controllers are read hears nothing.
  EXPECT_TRUE(Session(run, run.Bin() / "..", port, "", 0, 700).empty());
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}

TEST(Q584E2E, MissingSettingsFileIsWrittenWithDefaults) {
  ProgramRun run;
  run.WriteSettings("[Common]\nControllerCount=0\nConsoleLog=0\n");
  std::error_code ignored;
  fs::remove(run.Bin() / "Q584Params.conf", ignored);
  // The defaults name the fixed port: without the server library no port
  // server starts on it.
  fs::remove(run.Bin() / "srv_MUVA_TPKT_Transport.so", ignored);
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  // The whole file; the voice server is the machine's first local address.
  const std::string settings = e2e::ReadFile(run.Bin() / "Q584Params.conf");
  const std::regex written(
      "\\[Common\\]\nPort=20000\nVoiceServerIP=[^\n]*\nVoiceHoldMode=0\nListenAddress=\nAllowedClients=\n"
      "FtpCallLimit=300\n");
  EXPECT_TRUE(std::regex_match(settings, written)) << settings;
  EXPECT_TRUE(run.Stop());
}

// The plug-in's start-up line follows ProtocolLevel as every other line
// does: at level 1 and above, not at level 0.
TEST(Q584E2E, TheListeningLineFollowsProtocolLevel) {
  for (const int level : {0, 1}) {
    SCOPED_TRACE("ProtocolLevel=" + std::to_string(level));
    ProgramRun run;
    const int port = FreePort();
    ASSERT_GT(port, 0);
    run.WriteSettings(ProgramRun::Settings(level, {}));
    e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
    run.Start();
    // Once a client is in, the server has started and said so, or not.
    int client = -1;
    ASSERT_TRUE(e2e::WaitUntil([&] { return (client = nettest::ConnectTo(static_cast<uint16_t>(port))) >= 0; }));
    close(client);
    ASSERT_TRUE(run.Stop());
    const std::string line = "#Q584 SYSTEM# Port server listening on 0.0.0.0:" + std::to_string(port) + ", clients: any";
    EXPECT_EQ(e2e::CountOf(run.Log(), line), level >= 1 ? 1u : 0u) << run.Log();
  }
}

}  // namespace
