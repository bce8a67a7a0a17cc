// The program's descriptors through the real program: it runs with the hard
// limit it was granted, and bursts of plays, whose players each hold their
// files and a stream server, never take the descriptors its links, its log
// and its port clients need: beyond the reserve a play is refused, the link
// still relinks, the log still writes, and the program stops cleanly.
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "tests/common/DescriptorLimit.h"
#include "tests/common/LoopbackPort.h"
#include "tests/common/NetTestUtil.h"
#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// What the documentation promises: a play is refused while its player would leave
// fewer descriptors than this free.
constexpr int kPlayDescriptorReserve = 128;

const char* const kPlay = "16050001" "1000";  // cmConnectVoice: voice 16 once to node 5
const char* const kStop = "160500";           // cmConnectVoice without a voice
const char* const kConnected = "12000500";
const char* const kRefused = "12800500";

// The soft and hard descriptor limits of process pid ("Max open files").
std::pair<long, long> DescriptorLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  const std::regex row("Max open files +([0-9]+) +([0-9]+).*");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, row)) return {std::stol(m[1]), std::stol(m[2])};
  return {-1, -1};
}

size_t CountLines(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class DescriptorScenario : public Scenario {
 protected:
  // The program under a descriptor limit ("soft:hard").
  void StartUnder(const std::string& limits, const std::string& nodes = "", const std::string& settings = "") {
    run_.launcher = {"/usr/bin/prlimit", "--nofile=" + limits, "--"};
    StartQ584(nodes, settings);
  }
};

TEST_F(DescriptorScenario, TheProgramRunsWithTheHardLimitItWasGranted) {
  AddController();
  StartUnder("1024:4096");
  EXPECT_EQ(DescriptorLimits(run_.Pid()), std::make_pair(4096L, 4096L));
  EXPECT_TRUE(run_.WaitLog("Descriptors: at most 4096 open (RLIMIT_NOFILE, raised from 1024)")) << run_.Log();
}

// The scenarios whose players serve their streams take the player ports;
// CMake runs them one at a time.
class PlayerDescriptorScenario : public DescriptorScenario {
 protected:
  // A prompt of this size beside the program (voice 16), node 5 answered in
  // a call; settings: more lines of the plug-in's settings.
  void AnsweredNodeUnder(const std::string& limits, size_t promptSize, const std::string& settings = "") {
    fs::create_directories(run_.Bin() / "Voices");
    std::string prompt(promptSize, '\0');
    for (size_t i = 0; i < prompt.size(); ++i) prompt[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    e2e::WriteFile(run_.Bin() / "Voices" / "0010.g711", prompt);
    AddController({"--report-style", "joined"});
    StartUnder(limits, q584e2e::LineNode(5, 1, 1, 2), settings);
    EnterMainProgram(1, 1, "1310000100", {"000500"});
    AnsweredIncomingOn5();
  }
  // Commands in one write, then the settle command: the port messages up to
  // its answer, which comes once everything before it is done.
  Lines Burst(const Lines& commands) {
    std::string text;
    for (const std::string& c : commands) text += c + "\n";
    port()->Send(text + kSettleCommand);
    Lines answers;
    EXPECT_TRUE(WaitUntil([&] { return port()->TakeThrough(kSettleAnswer, 1, &answers); }, kWaitMs))
        << Join(port()->All()) << run_.Log();
    return answers;
  }
};

// With the controller 3 s late, a thousand play and stop pairs ask for more
// players than the descriptors hold; once the controller has caught up a play
// goes through, and the stop is clean (the sanitizer build's checks need
// descriptors of their own).
TEST_F(PlayerDescriptorScenario, AThousandPlayStopPairsAtTheDescriptorLimitEndInACleanStop) {
  AnsweredNodeUnder("1024:1024", 800 * 1024);
  FreeDescriptorWatch watch(run_.Pid(), 1024);
  C(1).Do("delay 3000");
  Lines pairs;
  for (int i = 0; i < 1000; ++i) pairs.insert(pairs.end(), {kPlay, kStop});
  const Lines answers = Burst(pairs);
  EXPECT_GT(CountLines(answers, kRefused), 0u);
  C(1).Do("delay 0");
  Burst({});

  EXPECT_EQ(CountLines(Burst({kPlay}), kConnected), 1u) << run_.Log();
  EXPECT_GE(watch.Lowest(), kPlayDescriptorReserve - 8);
  EXPECT_EQ(e2e::CountOf(run_.Log(), "Too many open files"), 0u) << run_.Log();
}

// At a low limit a burst of plays is refused once the next player would take
// the reserve, also when the boards connect to the players only later (here
// the test connects as the board, which cannot reach the address the program
// gives it, and the controller leaves each play's context standing, so that
// every player taken stays); the link relinks after a drop and the log still
// writes.
TEST_F(PlayerDescriptorScenario, APlayBurstIsRefusedAtTheReserveAndTheLinkAndTheLogGoOn) {
  constexpr int kLimit = 256;
  constexpr int kPlays = 60;
  AnsweredNodeUnder("64:" + std::to_string(kLimit), 800 * 1024, "VoiceServerIP=board.invalid\n");
  EXPECT_TRUE(run_.WaitLog("Descriptors: at most 256 open (RLIMIT_NOFILE, raised from 64)")) << run_.Log();
  FreeDescriptorWatch watch(run_.Pid(), kLimit);
  C(1).Do("fault ignore context-destroy");
  const Lines answers = Burst(Lines(kPlays, kPlay));
  const size_t refused = CountLines(answers, kRefused);
  EXPECT_GT(refused, 0u) << Join(answers);
  EXPECT_LT(refused, static_cast<size_t>(kPlays)) << Join(answers);
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# :: plays are refused while a player would leave fewer than 128 "
                           "descriptors free"))
      << run_.Log();

  // The board connects to every player taken, and reads nothing: each holds
  // its connection.
  std::vector<int> boards;
  for (int ref = 512; ref < 512 + kPlays; ++ref)
    if (ListensOn(run_.Pid(), static_cast<uint16_t>(ref + 32767)))
      boards.push_back(nettest::ConnectTo(static_cast<uint16_t>(ref + 32767), 4096));
  EXPECT_EQ(boards.size(), kPlays - refused);
  for (const int board : boards) {
    pollfd streamed{board, POLLIN, 0};
    EXPECT_EQ(::poll(&streamed, 1, kWaitMs), 1) << "a player did not take its board in";
  }
  EXPECT_GE(watch.Lowest(), kPlayDescriptorReserve - 8);
  for (const int board : boards) ::close(board);
  C(1).Do("fault clear");

  main_ = false;
  C(1).Do("drop");
  EXPECT_TRUE(run_.WaitLog("Connected to Hardware controller #1: <", 2)) << run_.Log();
  EXPECT_GE(watch.Lowest(), kPlayDescriptorReserve - 8);
  EXPECT_EQ(e2e::CountOf(run_.Log(), "Too many open files"), 0u) << run_.Log();
}

}  // namespace
}  // namespace scenario
