// The real program run as a service user, with settings files it cannot
// take: one root copied in with mode 0600, a folder in the file's place, an
// empty file (a cut save, a "> file" slip), one that sets no key (an "echo >
// file" slip, every line commented out). Each is named with its error; the
// values in use stay (the defaults at the start) and the file is left as it
// is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <tuple>

#include "tests/common/OtherUser.h"
#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNeedsRootToo = "runs the program as another user, which needs root";

// Each line of text behind a ';', with a blank line after each section.
std::string CommentedOut(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    if (text[start] == '[' && start != 0) out += "\n";
    out += ";" + text.substr(start, end - start + 1);
  }
  return out;
}

struct Fault {
  const char* name;
  const char* says;  // after the file's path
  // Puts it in place of a file with this text, as root.
  void (*put)(const fs::path& file, const std::string& text);
  // The file is as it was put.
  bool (*leftAlone)(const fs::path& file, const std::string& text);
};

const Fault kFaults[] = {
    {"RootOnly", "cannot be read: Access is denied (5)",
     [](const fs::path& file, const std::string& text) {
       e2e::WriteFile(file, text);
       ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
       ASSERT_EQ(chmod(file.c_str(), 0600), 0);
     },
     [](const fs::path& file, const std::string& text) {
       struct stat st {};
       return stat(file.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0600 &&
              e2e::ReadFile(file) == text;
     }},
    {"Folder", "is a folder, not a regular file",
     [](const fs::path& file, const std::string&) {
       std::error_code ignored;
       fs::remove(file, ignored);
       // Moved in: a folder made in place wakes no reading.
       const fs::path aside = file.parent_path().parent_path() / "folder.next";
       fs::create_directory(aside);
       fs::rename(aside, file);
     },
     [](const fs::path& file, const std::string&) { return fs::is_directory(file) && fs::is_empty(file); }},
    {"Empty", "is empty", [](const fs::path& file, const std::string&) { e2e::WriteFile(file, ""); },
     [](const fs::path& file, const std::string&) { return fs::is_regular_file(file) && fs::file_size(file) == 0; }},
    // What "echo > file" leaves.
    {"BlankLine", "sets no key", [](const fs::path& file, const std::string&) { e2e::WriteFile(file, "\n"); },
     [](const fs::path& file, const std::string&) { return e2e::ReadFile(file) == "\n"; }},
    // The settings commented out, line by line.
    {"OnlyComments", "sets no key",
     [](const fs::path& file, const std::string& text) { e2e::WriteFile(file, CommentedOut(text)); },
     [](const fs::path& file, const std::string& text) { return e2e::ReadFile(file) == CommentedOut(text); }},
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// A settings file and what its reader's line looks like.
struct SettingsFile {
  const char* name;
  const char* service;  // [router] Service
  const char* setup;    // [router] SetupFile; none: the program's own file is the one
  const char* before;   // the line up to the path
  const char* after;    // between the path and the fault
};

void PrintTo(const SettingsFile& file, std::ostream* os) { *os << file.name; }

const SettingsFile kFiles[] = {
    {"Program", "Q584_SoftSwitch", nullptr, "Settings file <", "> "},
    {"Q584", "Q584_SoftSwitch", "Q584Params.conf", "#Q584 SYSTEM# Settings file ", " "},
    {"BxRouter", "BX_router", "BXParams.conf", "BX_router: Settings file ", " "},
    {"Placeholder", "MUVA_SoftSwitch", "MUVAParams.conf", "MUVA_SoftSwitch: Settings file ", " "},
};

std::string ProgramSettings(int level, bool consoleLog, const std::vector<std::string>& controlSets,
                            const SettingsFile& file) {
  std::string text = ProgramRun::Settings(level, controlSets);
  if (consoleLog) text.replace(text.find("ConsoleLog=0"), std::strlen("ConsoleLog=0"), "ConsoleLog=1");
  text.replace(text.find("Service=Q584_SoftSwitch"), std::strlen("Service=Q584_SoftSwitch"),
               std::string("Service=") + file.service);
  if (file.setup != nullptr)
    text.replace(text.find("SetupFile=Q584Params.conf"), std::strlen("SetupFile=Q584Params.conf"),
                 std::string("SetupFile=") + file.setup);
  return text;
}

using StartCase = std::tuple<SettingsFile, Fault>;

class UnreadableAtTheStartE2E : public ::testing::TestWithParam<StartCase> {};

// Named once; the defaults apply (the program's file names a controller,
// which is not linked) and nothing is written over the file.
TEST_P(UnreadableAtTheStartE2E, IsNamedTheDefaultsApplyAndTheFileIsLeftAlone) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRootToo;
  const auto& [file, fault] = GetParam();
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const fs::path path = file.setup != nullptr ? run.Bin() / file.setup : run.IniFile();
  std::string text = ProgramSettings(1, false, {sim.ControlSet()}, file);
  if (file.setup != nullptr) {
    run.WriteSettings(text);
    text = "[Common]\nVoiceHoldMode=0\n[Control]\nPeerAddress=127.0.0.2\n[transits]\nMinTransitePort=7000\n";
  }
  // The Q584 defaults would serve the fixed port 20000: no server library, no server.
  if (path.filename() == "Q584Params.conf") fs::remove(run.Bin() / "srv_MUVA_TPKT_Transport.so");
  run.RunAs(FirstUser());
  fault.put(path, text);
  run.Start();
  // Both files are read before the plug-in is in place.
  ASSERT_TRUE(run.WaitLog(std::string("Plugin <") + file.service + "> loaded...")) << run.Log();
  if (file.setup != nullptr) {
    ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  }
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  const std::string line = file.before + path.string() + file.after + fault.says + ": the defaults apply";
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "not written"), 0u) << log;
  EXPECT_EQ(CountOf(log, "CRITICAL ERROR READ SETTINGS"), 0u) << log;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), file.setup != nullptr ? 1u : 0u) << sim.Output();
  EXPECT_TRUE(fault.leftAlone(path, text)) << fault.name;
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableAtTheStartE2E,
                         ::testing::Combine(::testing::ValuesIn(kFiles), ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

class UnreadableWhileRunningE2E : public ::testing::TestWithParam<Fault> {};

// The program's file, read again on the change: named once, and the level
// (5: the version polls traced), the echo and the link in use stay; nothing
// is held for a restart, as no value was read.
TEST_P(UnreadableWhileRunningE2E, IsNamedAndTheSettingsInUseStay) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRootToo;
  const Fault& fault = GetParam();
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const std::string text = ProgramSettings(5, true, {sim.ControlSet()}, kFiles[0]);
  run.WriteSettings(text);
  run.RunAs(FirstUser());
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  fault.put(run.IniFile(), text);
  const std::string line =
      "Settings file <" + run.IniFile().string() + "> " + fault.says + ": the settings in use stay";
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  const std::string poll = "==>{1}";
  ASSERT_TRUE(run.WaitLog(poll, CountOf(run.Log(), poll) + 1)) << run.Log();
  // The stop ends the link; until then it stayed up.
  EXPECT_EQ(CountOf(run.Log(), "Disconnected from Hardware"), 0u) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "applies after a restart"), 0u) << log;
  const std::string out = run.Output();
  const size_t named = out.find(line);
  ASSERT_NE(named, std::string::npos) << out;
  EXPECT_NE(out.find(poll, named), std::string::npos) << out;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
  EXPECT_TRUE(fault.leftAlone(run.IniFile(), text)) << fault.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableWhileRunningE2E, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
