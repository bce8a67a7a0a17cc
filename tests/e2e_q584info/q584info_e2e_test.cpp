// The real program with the default plug-in and one controller (ctlsim): the
// node information commands reach the plug-in from a port client (portclient)
// and are answered to it; outside the main program they are refused and the
// node table file is left as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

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

// One portclient session: the hex lines go out as they are; it stops after
// `expect` payloads.
std::vector<std::string> Session(ProgramRun& run, int port, const std::string& input, int expect) {
  const fs::path in = run.Bin() / ".." / "portclient.in";
  const fs::path out = run.Bin() / ".." / "portclient.out";
  e2e::WriteFile(in, input);
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait 5000 --expect " + std::to_string(expect) + " < '" + in.string() + "' > '" +
                              out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << e2e::ReadFile(out);
  return Lines(e2e::ReadFile(out));
}

// One 76-byte record of the node table file: node 5, an analogue line.
std::string NodeRecord() {
  std::string r(76, '\0');
  const uint32_t length = 76, node = 5;
  const uint16_t type = 0x1072, controller = 1;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  return r;
}

TEST(Q584InfoE2E, NodeInformationCommandsNeedTheMainProgram) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int port = FreePort();
  ASSERT_GT(port, 0);
  run.WriteSettings("[Common]\nControllerCount=1\nConsoleLog=0\n[Controller.1]\nControlSet=" + sim.ControlSet() +
                    "\n");
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  e2e::WriteFile(run.Bin() / "Q584Nodes.hex", NodeRecord());
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  // A 68-byte descriptor of type 0xB001 for node 6.
  std::string setNodeType = "56 06 00 01 B0";
  for (int i = 2; i < 68; ++i) setNodeType += " 00";
  const std::vector<std::string> answers = Session(run, port,
                                                   "18 05 00\n"  // cmGetNodeInfo
                                                   "43 05 00 01\n"  // cmNodeParams
                                                   "53\n" +         // cmGetHrdInfo
                                                       setNodeType + "\n"
                                                       "57\n",  // cmFixNodesCfg
                                                   6);
  EXPECT_EQ(answers, (std::vector<std::string>{"1C05000000",  // on connect
                                               "1F180501", "1F430501", "1F530001", "1F560601", "1F570001"}));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msCommandNotComplete <CMD=86,FirstParam=6,Reason=1>")) << run.Log();
  EXPECT_EQ(e2e::ReadFile(run.Bin() / "Q584Nodes.hex"), NodeRecord());
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}

}  // namespace
