// The real program with the default plug-in and one line node: a call that
// the controller reports on the node's line reaches the port client as the
// calling number and the incoming call.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "tests/e2e_router/ProgramRun.h"
#include "tests/inbound/InboundMessages.h"

using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

std::string HexOf(const inbound::Bytes& bytes) {
  std::string hex;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// One record of the node table file: a line node on slot and line of
// controller 1.
std::string LineNodeRecord(uint32_t node, uint16_t slot, uint16_t line) {
  std::string r(76, '\0');
  const uint32_t length = 76;
  const uint16_t type = 0x1072;
  const uint16_t controller = 1;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  std::memcpy(r.data() + 16, &slot, 2);
  std::memcpy(r.data() + 18, &line, 2);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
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
  run.WriteSettings("[Common]\nControllerCount=1\nConsoleLog=0\n[Controller.1]\nControlSet=" + sim.ControlSet() +
                    "\n");
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNodeRecord(5, 1, 2));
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
