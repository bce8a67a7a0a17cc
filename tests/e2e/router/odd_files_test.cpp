// The real program with something other than a regular file in place of a
// file it reads: a FIFO would hold the reading thread for good. Each is
// logged once and left as it is; the program goes on and stops by the stop
// event.
#include <gtest/gtest.h>

#include "tests/common/OddFiles.h"
#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

struct OddFileCase {
  const char* name;
  const char* file;  // beside the program
  TOddFile kind;
  bool whileRunning;  // moved into place once the program watches its folder
  const char* says;   // the line, after the file's path
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

class OddFileE2E : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddFileE2E, IsLoggedOnceAndTheProgramGoesOnAndStops) {
  const OddFileCase& c = GetParam();
  ProgramRun run;
  const fs::path path = run.Bin() / c.file;
  e2e::Simulator& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  // Its defaults would serve the fixed port 20000: no server library, no server.
  if (std::string(c.file) == "Q584Params.conf") fs::remove(run.Bin() / "srv_MUVA_TPKT_Transport.so");
  if (!c.whileRunning) {
    std::error_code ignored;
    fs::remove(path, ignored);
    ASSERT_TRUE(PutOddFile(path.string(), c.kind));
  }
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  if (c.whileRunning) {
    ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
    ASSERT_TRUE(run.WaitWatching());
    const fs::path aside = run.SimFolder() / "odd";
    ASSERT_TRUE(PutOddFile(aside.string(), c.kind));
    fs::rename(aside, path);
  }
  const std::string line = path.string() + c.says;
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "Stop service..OK"), 1u) << log;
  // The link of the settings read at the start stayed.
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
  EXPECT_NE(fs::symlink_status(path).type(), fs::file_type::regular);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddFileE2E,
    ::testing::Values(
        OddFileCase{"NodeTableFifo", "Q584Nodes.hex", TOddFile::Fifo, false,
                    "' is a FIFO, not a regular file; the node table stays as it was"},
        OddFileCase{"NodeTableFolder", "Q584Nodes.hex", TOddFile::Folder, false,
                    "' is a folder, not a regular file; the node table stays as it was"},
        OddFileCase{"PlugInSettingsFifo", "Q584Params.conf", TOddFile::Fifo, false,
                    " is a FIFO, not a regular file: the defaults apply"},
        OddFileCase{"ProgramSettingsFifoWhileRunning", "MUVABavexSoftswitch.ini", TOddFile::Fifo, true,
                    "> is a FIFO, not a regular file: the settings in use stay"}),
    [](const ::testing::TestParamInfo<OddFileCase>& info) { return std::string(info.param.name); });

// At the start, with no settings to read, the defaults apply: no controller.
TEST(OddFileE2E, ProgramSettingsFifoAtTheStartGivesTheDefaults) {
  ProgramRun run;
  const fs::path path = run.IniFile();
  ASSERT_TRUE(PutOddFile(path.string(), TOddFile::Fifo));
  run.Start();
  const std::string line = "Settings file <" + path.string() + "> is a FIFO, not a regular file: the defaults apply";
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  EXPECT_EQ(CountOf(run.Log(), line), 1u) << run.Log();
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::fifo);
}

}  // namespace
