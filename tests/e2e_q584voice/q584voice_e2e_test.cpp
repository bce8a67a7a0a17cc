// The real program with its default plug-in in the main program: the voice
// prompts beside the executable are counted, and a prompt uploaded by a
// port-protocol client lands in "Voices" under the next voice number.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
  static int number = 0;
  const std::string name = "portclient" + std::to_string(++number);
  const fs::path in = run.SimFolder() / (name + ".in");
  const fs::path out = run.SimFolder() / (name + ".out");
  e2e::WriteFile(in, input);
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait " + std::to_string(waitMs) + " --expect " + std::to_string(expect) + " < '" +
                              in.string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << e2e::ReadFile(out);
  return Lines(e2e::ReadFile(out));
}

std::string Line(const std::function<void(acpmsg::Msg&)>& build) {
  acpmsg::Msg m;
  build(m);
  const acpmsg::Bytes bytes = acpmsg::Encode(m.m);
  EXPECT_FALSE(bytes.empty());
  return acpmsg::Hex(bytes) + "\n";
}

}  // namespace

TEST(Q584VoiceE2E, PromptsAreCountedAndAnUploadIsStored) {
  ProgramRun run;
  // The controller ends its state read at once.
  const fs::path end = run.SimFolder() / "state_end.script";
  e2e::WriteFile(end, Line([](auto& m) { m.Signal(acpmsg::sEnd); }));
  e2e::Simulator& sim = run.AddSimulator("", {"--on-state-first", end.string()});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  run.WriteSettings("[Common]\nControllerCount=1\nConsoleLog=0\n[Controller.1]\nControlSet=" + sim.ControlSet() +
                    "\n");
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  fs::create_directories(run.Bin() / "Voices");
  e2e::WriteFile(run.Bin() / "Voices" / "0010.g711", "prompt");
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  // Restart: the main program, then the prompt count: base 16, one prompt.
  std::vector<std::string> answers = Session(run, port, "5E\n", 3, 30000);
  ASSERT_EQ(answers.size(), 3u) << run.Log();
  EXPECT_EQ(answers[1].substr(0, 2), "1B");
  EXPECT_EQ(answers[2], "1310000100");

  // A prompt in two blocks, allocated as voice 17, then counted.
  answers = Session(run, port, "4C 01 00 00 00 41 42\n4C 02 00 00 00 43\n4D\n1C\n", 6, 30000);
  ASSERT_EQ(answers.size(), 6u) << run.Log();
  EXPECT_EQ(std::vector<std::string>(answers.begin() + 2, answers.end()),
            (std::vector<std::string>{"120C", "120C", "120B1100", "1310000200"}));
  EXPECT_EQ(e2e::ReadFile(run.Bin() / "Voices" / "0011.g711"), "ABC");
  EXPECT_FALSE(fs::exists(run.Bin() / "Voices" / "HH00HH.tmp"));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msVoicesInSystem <Base=16,Count=2>")) << run.Log();
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}
