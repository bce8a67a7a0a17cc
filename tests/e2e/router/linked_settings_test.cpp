// The real program whose settings file is a link into another folder, as a
// site keeps its configuration elsewhere: an edit of the file the link leads
// to is read at once, without a change beside the program.
#include <gtest/gtest.h>

#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

struct LinkedCase {
  const char* name;
  bool linkedWhileRunning;  // a plain file at the start, replaced by the link
  bool editInPlace;         // written into the file itself, else saved beside it and moved in
};

void PrintTo(const LinkedCase& c, std::ostream* os) { *os << c.name; }

class LinkedSettingsE2E : public ::testing::TestWithParam<LinkedCase> {};

TEST_P(LinkedSettingsE2E, EditsOfItsTargetApplyAtOnce) {
  const LinkedCase& c = GetParam();
  ProgramRun run;
  e2e::Simulator& first = run.AddSimulator();
  e2e::Simulator& second = run.AddSimulator();
  const fs::path elsewhere = run.SimFolder() / "etc";
  fs::create_directories(elsewhere);
  const fs::path target = elsewhere / "muva.ini";
  // The target at level 4: read through the link, the packets show in hex.
  e2e::WriteFile(target, ProgramRun::Settings(4, {first.ControlSet()}));
  if (c.linkedWhileRunning) {
    run.WriteSettings(ProgramRun::Settings(1, {first.ControlSet()}));
  } else {
    fs::create_symlink(target, run.IniFile());
  }
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  if (c.linkedWhileRunning) {
    const fs::path link = run.Bin() / "link.next";
    fs::create_symlink(target, link);
    fs::rename(link, run.IniFile());
  }
  ASSERT_TRUE(run.WaitLog("ASN Packet to hardware #1: ")) << run.Log();
  // Changes beside the program are over: only the folder of the target
  // sees the edit.
  const std::string edited = ProgramRun::Settings(4, {second.ControlSet()});
  if (c.editInPlace) {
    e2e::WriteFile(target, edited);
  } else {
    const fs::path next = elsewhere / "muva.ini.next";
    e2e::WriteFile(next, edited);
    fs::rename(next, target);
  }
  EXPECT_TRUE(WaitUntil([&] { return CountOf(second.Output(), "link up") == 1; }, 20000)) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  EXPECT_EQ(fs::symlink_status(run.IniFile()).type(), fs::file_type::symlink);
}

INSTANTIATE_TEST_SUITE_P(Edits, LinkedSettingsE2E,
                         ::testing::Values(LinkedCase{"SavedBesideAndMovedIn", false, false},
                                           LinkedCase{"WrittenInPlace", false, true},
                                           LinkedCase{"LinkMadeWhileRunning", true, false}),
                         [](const ::testing::TestParamInfo<LinkedCase>& info) { return std::string(info.param.name); });

}  // namespace
