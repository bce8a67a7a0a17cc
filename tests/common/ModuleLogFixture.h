#pragma once
// The module log of a program in a scratch folder, on a clock the test sets:
// the fixture of the log's own tests and of the remote log library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/Ulog.h"
#include "tests/common/TempFolder.h"

namespace logtest {

inline TLocalTime g_now{2017, 5, 3, 14, 5, 9, 42};
inline TLocalTime FakeClock() { return g_now; }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The module log of prog.exe in a scratch folder, on a clock the test sets.
class ModuleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.Path();
    exe_ = dir_ + "/prog.exe";
    g_now = TLocalTime{2017, 5, 3, 14, 5, 9, 42};
    SetLogClock(FakeClock);
    DuplicateToDefaultOutput = false;
  }
  void TearDown() override {
    DeleteModuleLog();
    SetLogClock(nullptr);
    DuplicateToDefaultOutput = false;
  }
  std::string Hourly(const std::string& day = "2017_05_03", const std::string& hour = "14") const {
    return dir_ + "/Logs/" + day + "/" + hour + "_prog.exe.log";
  }
  // The settings file: prog.exe with its extension replaced by .ini.
  void WriteSettings(const std::string& text) { std::ofstream(dir_ + "/prog.ini") << text; }
  TTempFolder folder_{"muva-log"};
  std::string dir_, exe_;
};

}  // namespace logtest
