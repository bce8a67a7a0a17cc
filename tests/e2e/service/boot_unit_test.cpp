// The boot step's unit, read by the rules of the machine's service manager
// (systemd.syntax, systemd.unit, systemd.resource-control) and checked by
// that manager's own tool. The manager itself never runs here.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {
const std::string kUnitFile = std::string(MUVA_SOURCE_DIR) + "/tools/scmboot/muva-scmboot.service";
// Where the machine's service manager keeps its own units.
const std::string kSystemUnits = "/usr/lib/systemd/system";

// A unit file as the service manager reads it: "[Section]" lines, "Key=Value"
// assignments (blanks around the "=" dropped), "#" and ";" lines comments,
// a line that ends in a backslash continued on the next.
using TUnit = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

TUnit ReadUnit(const std::string& path) {
  std::ifstream in(path);
  TUnit unit;
  std::string section;
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    line = Trimmed(line);
    if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';')) continue;
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
      unit[section].emplace_back(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
  }
  return unit;
}

// A list setting (After=, Wants=, WantedBy=...): the names of every
// assignment in turn, blank-separated; an empty assignment empties the list.
std::vector<std::string> ListOf(const TUnit& unit, const std::string& section, const std::string& key) {
  std::vector<std::string> names;
  const auto found = unit.find(section);
  if (found == unit.end()) return names;
  for (const auto& [k, value] : found->second) {
    if (k != key) continue;
    if (value.empty()) names.clear();
    std::istringstream words(value);
    for (std::string word; words >> word;) names.push_back(word);
  }
  return names;
}

// A single setting: its last assignment, empty when there is none.
std::string ValueOf(const TUnit& unit, const std::string& section, const std::string& key) {
  std::string value;
  if (const auto found = unit.find(section); found != unit.end())
    for (const auto& [k, v] : found->second)
      if (k == key) value = v;
  return value;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs a command; its status and what it printed on both streams.
std::pair<int, std::string> Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  return {pclose(pipe), text};
}
}  // namespace

// A program on a network file system (an NFS home) is there only once the
// remote mounts are: the unit is ordered after remote-fs.target, and so, in
// the reverse order at the machine's stop, its services get their SIGTERM
// before those mounts go. remote-fs.target is a passive unit for this one:
// multi-user.target, which wants this unit, wants it as well, so an ordering
// is all it takes; the unit pulls in no mount of its own.
TEST(BootUnit, IsOrderedAfterTheRemoteFileSystemsWithoutPullingThemIn) {
  const TUnit unit = ReadUnit(kUnitFile);
  EXPECT_TRUE(Holds(ListOf(unit, "Unit", "After"), "remote-fs.target"));
  for (const char* pull : {"Wants", "Requires", "Requisite", "BindsTo", "Upholds"})
    EXPECT_FALSE(Holds(ListOf(unit, "Unit", pull), "remote-fs.target")) << pull;
  EXPECT_TRUE(Holds(ListOf(unit, "Install", "WantedBy"), "multi-user.target"));
  if (!std::filesystem::exists(kSystemUnits + "/remote-fs.target"))
    GTEST_SKIP() << "no remote-fs.target of the machine's service manager here";
  EXPECT_TRUE(Holds(ListOf(ReadUnit(kSystemUnits + "/remote-fs.target"), "Install", "WantedBy"), "multi-user.target"));
}

// Every service the step starts, of every user, runs in the unit's control
// group: they share its task limit, which the unit sets rather than take the
// manager's default for one service; and one of them that the kernel's
// out-of-memory killer ends is that service's end, not a stop of the unit and
// so of every other service in it.
TEST(BootUnit, SetsWhatItsServicesShare) {
  const TUnit unit = ReadUnit(kUnitFile);
  EXPECT_EQ(ValueOf(unit, "Service", "TasksMax"), "33%");
  EXPECT_EQ(ValueOf(unit, "Service", "OOMPolicy"), "continue");
}

// The service manager's own check of the unit, installed as the operator's manual says
// (the step at /usr/local/sbin/scmboot) below a root of the test's own that
// holds the machine's units: no line at all, neither error nor warning (an
// unknown key or a value it cannot use is only a warning).
TEST(BootUnit, PassesTheServiceManagersOwnCheck) {
  if (std::system("command -v systemd-analyze >/dev/null") != 0 || !std::filesystem::is_directory(kSystemUnits))
    GTEST_SKIP() << "no systemd-analyze or no units of the machine's service manager here";
  TTempFolder root{"muva-boot-unit-root"};
  ASSERT_FALSE(root.Path().empty());
  namespace fs = std::filesystem;
  fs::create_directories(root.Path() + "/usr/local/sbin");
  fs::create_directories(root.Path() + "/etc/systemd/system");
  fs::create_directories(root.Path() + "/usr/lib/systemd");
  fs::copy(std::string(MUVA_BIN_DIR) + "/scmboot", root.Path() + "/usr/local/sbin/scmboot");
  fs::copy(kUnitFile, root.Path() + "/etc/systemd/system/muva-scmboot.service");
  fs::copy(kSystemUnits, root.Path() + kSystemUnits, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto [status, printed] = Output("systemd-analyze verify --root='" + root.Path() + "' muva-scmboot.service");
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "");
}
