// The real program with its default plug-in, simulated controllers that
// answer the state read, and a port-protocol client: a restart reads the
// controllers one after the other and brings the plug-in into the main
// program, with the nodes judged by what the controllers reported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>

#include "tests/acpmodel/AcpMessages.h"
#include "tests/e2e_router/ProgramRun.h"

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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One portclient session: the hex lines go out, and it ends after `expect`
// payloads or `waitMs` after its input.
std::vector<std::string> Session(ProgramRun& run, int port, const std::string& input, int expect, int waitMs) {
  const fs::path in = run.SimFolder() / "portclient.in";
  const fs::path out = run.SimFolder() / "portclient.out";
  e2e::WriteFile(in, input);
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait " + std::to_string(waitMs) + " --expect " + std::to_string(expect) + " < '" +
                              in.string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << e2e::ReadFile(out);
  return Lines(e2e::ReadFile(out));
}

// One script line: the message, encoded.
std::string Line(const std::function<void(acpmsg::Msg&)>& build) {
  acpmsg::Msg m;
  build(m);
  const acpmsg::Bytes bytes = acpmsg::Encode(m.m);
  EXPECT_FALSE(bytes.empty());
  return acpmsg::Hex(bytes) + "\n";
}

// One record of the node table file: an analogue line.
std::string LineNode(uint32_t node, uint16_t controller, uint16_t slot, uint16_t line) {
  std::string r(76, '\0');
  const uint32_t length = 76;
  const uint16_t type = 0x1072;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  std::memcpy(r.data() + 8 + 8, &slot, 2);
  std::memcpy(r.data() + 8 + 10, &line, 2);
  return r;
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
                            Line([](auto& m) { m.Signal(acpmsg::sProgress); }));
  e2e::WriteFile(next, Line([](auto& m) { m.Signal(acpmsg::sEnd); }));
  e2e::Simulator& sim =
      run.AddSimulator("", {"--on-state-first", first.string(), "--on-state-next", next.string()});
  e2e::Simulator& sim2 = run.AddSimulator("", {"--on-state-first", next.string()});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // Default plug-in; node 1 on controller 1's board, node 2 on a slot that
  // controller 2 never reported.
  run.WriteSettings("[Common]\nControllerCount=2\nConsoleLog=0\n[Controller.1]\nControlSet=" + sim.ControlSet() +
                    "\n[Controller.2]\nControlSet=" + sim2.ControlSet() + "\n");
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", LineNode(1, 1, 2, 3) + LineNode(2, 2, 2, 0));
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  const std::vector<std::string> answers = Session(run, port, "5E\n", 4, 30000);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "1C05000000",          // loader, on connect
                         "1B0503010000020001",  // main program 5.3.1, two nodes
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
