// The real program in its main-program state, as a port client drives it:
// what it writes beside itself (log, trace, node table) under any umask, and
// a log record of a command far longer than one record may hold.
#include <gtest/gtest.h>
#include <functional>

#include "tests/common/AcpMessages.h"
#include "tests/common/FileModes.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/Q584E2E.h"

using e2e::ProgramRun;
using q584e2e::FreePort;
using q584e2e::Session;
namespace fs = std::filesystem;

namespace {

// The answers to the restart (5E) that brings the plug-in into its main
// program with no node, as the client connects.
const std::vector<std::string> kIntoMainProgram = {
    "1C05000000",          // loader, on connect
    "1B0503010000000001",  // main program 5.3.1
    "1300000000",          // no voice prompts
};
// What a client hears as it connects to the main program.
const std::vector<std::string> kMainProgram = {"1B0503010000000001", "1300000000"};

// The program at this protocol level with one controller whose read ends at
// once, started under the umask; its port on port.
void StartWithOneController(ProgramRun& run, int level, int port, mode_t mask) {
  acpmsg::Msg end;
  end.Signal(AcpSignal_state1_end);
  const fs::path script = run.SimFolder() / "state_end.script";
  e2e::WriteFile(script, acpmsg::Hex(acpmsg::Encode(end.m)) + "\n");
  e2e::Simulator& sim = run.AddSimulator("", {"--on-state-first", script.string()});
  run.WriteSettings(ProgramRun::Settings(level, {sim.ControlSet()}));
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  fs::remove(run.Bin() / "Q584Nodes.hex");
  TUmask scope(mask);
  run.Start();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();
  EXPECT_EQ(Session(run, run.SimFolder(), port, "5E\n", 3, kEventWaitMs), kIntoMainProgram) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msMainProgramRun")) << run.Log();
}

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

class OwnFilesOfARun : public ::testing::TestWithParam<mode_t> {};

// Under any umask the trace folder and file, the saved node table (written
// beside itself and moved into place) and the log have the program's own
// modes.
TEST_P(OwnFilesOfARun, HaveTheirOwnModes) {
  ProgramRun run;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  StartWithOneController(run, 4, port, GetParam());
  if (HasFatalFailure()) return;
  // 57: save the node table.
  EXPECT_EQ(Session(run, run.SimFolder(), port, "57\n", 3, kEventWaitMs), With(kMainProgram, {"5E00"})) << run.Log();
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msNodesCfgFixed <Param=0>")) << run.Log();
  EXPECT_TRUE(run.Stop());

  const fs::path bin = run.Bin();
  ASSERT_TRUE(fs::exists(bin / "Logs"));
  const fs::path day = fs::directory_iterator(bin / "Logs")->path();
  const struct {
    fs::path path;
    const char* mode;
  } made[] = {
      {bin / "Logs", "0755"},
      {day, "0755"},
      {fs::directory_iterator(day)->path(), "0644"},
      {bin / "TMP", "0755"},
      {bin / "TMP" / "TMP99.$$$", "0644"},
      {bin / "Q584Nodes.hex", "0644"},
  };
  for (const auto& m : made) EXPECT_EQ(ModeText(m.path), m.mode) << m.path;
}

INSTANTIATE_TEST_SUITE_P(Umasks, OwnFilesOfARun, ::testing::Values(mode_t{0}, mode_t{077}),
                         [](const ::testing::TestParamInfo<mode_t>& info) { return UmaskName(info.param); });

// A port client's longest command (a number to store: 06, then 65 530 FF)
// gives a log record longer than one record may hold: the record is cut and
// keeps its line end, and the next record starts a line of its own.
TEST(LongRecords, StayOneLineEach) {
  ProgramRun run;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  StartWithOneController(run, 3, port, 022);
  if (HasFatalFailure()) return;
  const std::string longCommand = "06" + [] {
    std::string ffs;
    for (int i = 0; i < 65530; ++i) ffs += "FF";
    return ffs;
  }();
  // The node 65535 is none: the command is refused as incomplete; then the
  // version, so that a record follows.
  EXPECT_EQ(Session(run, run.SimFolder(), port, longCommand + "\n1B\n", 5, kEventWaitMs),
            With(kMainProgram, With({"1F06FF06"}, kMainProgram)));
  EXPECT_TRUE(run.WaitLog("#Q584 SYSTEM# << cmGetVersion")) << run.Log().substr(0, 4000);
  EXPECT_TRUE(run.Stop());

  const std::string log = run.Log();
  const size_t start = log.find("#Q584 SYSTEM# << cmStoreNumber");
  ASSERT_NE(start, std::string::npos);
  const size_t lineStart = log.rfind('\n', start) + 1;
  const size_t lineEnd = log.find('\n', start);
  ASSERT_NE(lineEnd, std::string::npos);
  // 8191 octets with the line end; the stamp counts too.
  EXPECT_EQ(lineEnd + 1 - lineStart, 8191u);
  EXPECT_EQ(log[lineEnd - 1], '\r');
  // Every record is one stamped line that ends in CR LF.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ')
        << line.substr(0, 80);
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line.substr(0, 80);
  }
  EXPECT_NE(log.find("\r\n" + log.substr(lineEnd + 1, 13) + "#Q584 SYSTEM# >> msCommandNotComplete <CMD=6"),
            std::string::npos)
      << log.substr(lineEnd + 1, 200);
}

}  // namespace
