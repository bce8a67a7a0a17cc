// The real program with settings files as Windows editors save them: UTF-8
// with a byte-order mark is read as the text it is, at the start and on a
// reload; a file that is no text (UTF-16) is named, and the values in use
// stay (the defaults at the start).
#include <gtest/gtest.h>

#include "tests/common/NetTestUtil.h"
#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

const std::string kUtf8Mark = "\xEF\xBB\xBF";

// Notepad's "Unicode": UTF-16, little-endian, with its mark.
std::string Utf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// As Windows editors save: CR LF line ends.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Both files with a mark: the controller is linked, the level of the file
// applies (packets in hex at 4) and the port server takes the file's port.
TEST(SettingsTextE2E, FilesWithAUtf8MarkLinkAndListenAsTheySay) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int port = nettest::FreePort();
  e2e::WriteFile(run.Bin() / "Q584Params.conf", kUtf8Mark + WithCrLf("[Common]\nPort=" + std::to_string(port) + "\n"));
  e2e::WriteFile(run.IniFile(), kUtf8Mark + WithCrLf(ProgramRun::Settings(4, {sim.ControlSet()})));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on 0.0.0.0:" + std::to_string(port) + ", clients: any")) << run.Log();
  ASSERT_TRUE(run.WaitLog("ASN Packet from hardware #1: [HEX: ")) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  EXPECT_EQ(CountOf(run.Log(), "cannot be read as text"), 0u) << run.Log();
}

struct SavedCase {
  const char* name;
  std::string (*save)(const std::string& text);
  bool taken;  // the saved values apply (else the values in use stay, with a line)
};

void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }

class SavedWhileRunningE2E : public ::testing::TestWithParam<SavedCase> {};

// The file saved again while the program runs, at level 5 with a controller
// that the program does not link yet: taken, the version polls show in the
// log; refused, the level and the links in use stay, the file is named once.
TEST_P(SavedWhileRunningE2E, TakesTheValuesOrKeepsThoseInUse) {
  const SavedCase& c = GetParam();
  ProgramRun run;
  e2e::Simulator& first = run.AddSimulator();
  e2e::Simulator& second = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {first.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  const std::string refused = "Settings file <" + run.IniFile().string() +
                              "> cannot be read as text (UTF-16, little-endian: it starts FF FE): the settings in "
                              "use stay";
  run.WriteSettings(c.save(WithCrLf(ProgramRun::Settings(5, {second.ControlSet()}))));
  if (c.taken) {
    ASSERT_TRUE(WaitUntil([&] { return CountOf(second.Output(), "link up") == 1; })) << run.Log();
    ASSERT_TRUE(run.WaitLog("==>{1}")) << run.Log();
  } else {
    ASSERT_TRUE(run.WaitLog(refused)) << run.Log();
  }
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, refused), c.taken ? 0u : 1u) << log;
  EXPECT_EQ(CountOf(first.Output(), "link up"), 1u) << first.Output();
  EXPECT_EQ(CountOf(second.Output(), "link up"), c.taken ? 1u : 0u) << second.Output();
  // The level in use stays at 1: no trace of a message.
  if (!c.taken) {
    EXPECT_EQ(CountOf(log, "==>{1}"), 0u) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SavedWhileRunningE2E,
    ::testing::Values(SavedCase{"Utf8WithMark", [](const std::string& t) { return kUtf8Mark + t; }, true},
                      SavedCase{"Utf16", Utf16, false}),
    [](const ::testing::TestParamInfo<SavedCase>& info) { return std::string(info.param.name); });

// At the start a file that is no text is named; the defaults apply and the
// file is left as it is (not written over with the defaults).
TEST(SettingsTextE2E, Utf16FilesAtTheStartAreNamedAndLeftAlone) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const std::string settings = Utf16(WithCrLf(ProgramRun::Settings(1, {sim.ControlSet()})));
  const std::string plugIn = Utf16(WithCrLf("[Common]\nPort=20000\n"));
  e2e::WriteFile(run.IniFile(), settings);
  e2e::WriteFile(run.Bin() / "Q584Params.conf", plugIn);
  // Its defaults would serve the fixed port 20000: no server library, no server.
  fs::remove(run.Bin() / "srv_MUVA_TPKT_Transport.so");
  run.Start();
  const std::string fault = " cannot be read as text (UTF-16, little-endian: it starts FF FE): the defaults apply";
  const std::string programLine = "Settings file <" + run.IniFile().string() + ">" + fault;
  const std::string plugInLine = "#Q584 SYSTEM# Settings file " + (run.Bin() / "Q584Params.conf").string() + fault;
  ASSERT_TRUE(run.WaitLog(programLine)) << run.Log();
  ASSERT_TRUE(run.WaitLog(plugInLine)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, programLine), 1u) << log;
  EXPECT_EQ(CountOf(log, plugInLine), 1u) << log;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 0u) << sim.Output();
  EXPECT_EQ(e2e::ReadFile(run.IniFile()), settings);
  EXPECT_EQ(e2e::ReadFile(run.Bin() / "Q584Params.conf"), plugIn);
}

}  // namespace
