// The real program with its default plug-in in the main program: the voice
// prompts beside the executable are counted, and a prompt uploaded by a
// port-protocol client lands in "Voices" under the next voice number.
#include <gtest/gtest.h>

#include <functional>

#include "tests/common/AcpMessages.h"
#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::Session;
using q584e2e::WriteQ584Settings;
namespace fs = std::filesystem;

namespace {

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
  e2e::WriteFile(end, Line([](auto& m) { m.Signal(AcpSignal_state1_end); }));
  e2e::Simulator& sim = run.AddSimulator("", {"--on-state-first", end.string()});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  WriteQ584Settings(run, {sim.ControlSet()}, port);
  fs::create_directories(run.Bin() / "Voices");
  e2e::WriteFile(run.Bin() / "Voices" / "0010.g711", "prompt");
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();

  // Restart: the main program, then the prompt count: base 16, one prompt.
  std::vector<std::string> answers = Session(run, run.SimFolder(), port, "5E\n", 3, kEventWaitMs);
  ASSERT_EQ(answers.size(), 3u) << run.Log();
  EXPECT_EQ(answers[1].substr(0, 2), "1B");
  EXPECT_EQ(answers[2], "1310000100");

  // A prompt in two blocks, allocated as voice 17, then counted.
  answers = Session(run, run.SimFolder(), port, "4C 01 00 00 00 41 42\n4C 02 00 00 00 43\n4D\n1C\n", 6, kEventWaitMs);
  ASSERT_EQ(answers.size(), 6u) << run.Log();
  EXPECT_EQ(std::vector<std::string>(answers.begin() + 2, answers.end()),
            (std::vector<std::string>{"120C", "120C", "120B1100", "1310000200"}));
  EXPECT_EQ(e2e::ReadFile(run.Bin() / "Voices" / "0011.g711"), "ABC");
  EXPECT_FALSE(fs::exists(run.Bin() / "Voices" / "HH00HH.tmp"));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msVoicesInSystem <Base=16,Count=2>")) << run.Log();
  EXPECT_TRUE(run.Running());
  EXPECT_TRUE(run.Stop());
}
