// The files the program makes beside itself (its log, its settings, its node
// table) under any umask, and a log that another user has put links into.
#include <gtest/gtest.h>
#include <time.h>


#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/common/FileModes.h"
#include "tests/common/ProgramCopy.h"

namespace {
namespace fs = std::filesystem;

// The day folder and the hourly file names of a moment some seconds from now.
struct THourly {
  std::string day, file;
};
THourly HourlyIn(int seconds) {
  const time_t at = time(nullptr) + seconds;
  tm parts{};
  localtime_r(&at, &parts);
  char day[16], hour[8];
  strftime(day, sizeof day, "%Y_%m_%d", &parts);
  strftime(hour, sizeof hour, "%H", &parts);
  return {day, std::string(hour) + "_MUVABavexSoftswitch.log"};
}

// A fresh copy: nothing left by the build's own runs.
void StartClean(const TProgramCopy& copy) {
  for (const char* made : {"Logs", "TMP", "Voices", "MUVABavexSoftswitch.ini", "Q584Nodes.hex"})
    fs::remove_all(copy.Bin() + "/" + made);
}

struct TEnded {
  bool ended = false;
  std::string out, err;
};

// Runs a command of the copy to its end (killed past a generous limit).
TEnded RunCommand(const TProgramCopy& copy, const std::vector<std::string>& args) {
  const std::string out = copy.Root() + "/command.out";
  const pid_t pid = copy.Start(copy.Program(), args, out);
  TEnded run;
  run.ended = WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; });
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  run.out = TProgramCopy::ReadFile(out);
  run.err = TProgramCopy::ReadFile(out + ".err");
  return run;
}

class OwnFileModes : public ::testing::TestWithParam<mode_t> {};

// A run of the system makes its log, its settings file, its empty node table
// and its voice folder; each has the same mode whatever the umask.
TEST_P(OwnFileModes, WhateverTheUmask) {
  TProgramCopy copy;
  StartClean(copy);
  const std::string bin = copy.Bin();
  const std::string out = copy.Root() + "/app.out";
  pid_t app;
  {
    TUmask mask(GetParam());
    app = copy.Start(copy.Program(), {"run", "3"}, out);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return copy.LogText().find("Plugin <Q584_SoftSwitch> loaded...") != std::string::npos &&
           fs::exists(bin + "/MUVABavexSoftswitch.ini") && fs::exists(bin + "/Q584Nodes.hex");
  })) << copy.LogText();
  EXPECT_EQ(copy.Run({}, bin + "/stopevent").status, 0);
  EXPECT_TRUE(WaitUntil([&] { return waitpid(app, nullptr, WNOHANG) == app; }));

  std::vector<std::string> days;
  for (const auto& e : fs::directory_iterator(bin + "/Logs")) days.push_back(e.path());
  ASSERT_FALSE(days.empty());
  struct {
    std::string path;
    const char* mode;
  } const made[] = {
      {bin + "/Logs", "0755"},
      {days.front(), "0755"},
      {days.front() + "/" + fs::directory_iterator(days.front())->path().filename().string(), "0644"},
      {bin + "/MUVABavexSoftswitch.ini", "0644"},
      {bin + "/Q584Nodes.hex", "0644"},
      {bin + "/Voices", "0755"},
  };
  for (const auto& m : made) EXPECT_EQ(ModeText(m.path), m.mode) << m.path;
}

INSTANTIATE_TEST_SUITE_P(Umasks, OwnFileModes, ::testing::Values(mode_t{0}, mode_t{077}),
                         [](const ::testing::TestParamInfo<mode_t>& info) { return UmaskName(info.param); });

// ---- links put into the log by another user

// A log folder that is open to everyone, as runs under umask 000 left it
// before the log made its folders with modes of its own, and a link of the
// attacker's in it. Root's next command must write nothing through the link
// and must not lose its line: that goes to standard error, naming the file.
struct TLogLink {
  const char* name;
  // Plants the link for a moment some seconds from now (the hour and the
  // day of the command may differ from those of the set-up).
  std::function<bool(const std::string& logs, const THourly& at, const std::string& target)> plant;
  bool intoFolder;  // the link leads to the root-only folder, else to the file in it
};

const TLogLink kLogLinks[] = {
    {"HourFile",
     [](const std::string& logs, const THourly& at, const std::string& target) {
       const std::string file = logs + "/" + at.day + "/" + at.file;
       unlink(file.c_str());
       return symlink(target.c_str(), file.c_str()) == 0 || errno == EEXIST;
     },
     false},
    {"DayFolder",
     [](const std::string& logs, const THourly& at, const std::string& target) {
       const std::string day = logs + "/" + at.day;
       fs::remove_all(day);
       return symlink(target.c_str(), day.c_str()) == 0 || errno == EEXIST;
     },
     true},
};

void PrintTo(const TLogLink& link, std::ostream* os) { *os << link.name; }

class LogLinks : public ::testing::TestWithParam<TLogLink> {};

TEST_P(LogLinks, RootWritesNothingThroughThem) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  TProgramCopy copy;
  StartClean(copy);
  TUmask mask(0);
  // Every user reaches the program's folder; Logs and its day folders are
  // open to everyone.
  ASSERT_EQ(chmod(copy.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(copy.Bin().c_str(), 0755), 0);
  const std::string logs = copy.Bin() + "/Logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
  const THourly now = HourlyIn(0), soon = HourlyIn(120);
  for (const THourly& at : {now, soon}) {
    mkdir((logs + "/" + at.day).c_str(), 0777);
    ASSERT_EQ(chmod((logs + "/" + at.day).c_str(), 0777), 0);
  }
  // Root's own folder and file, which nobody else can read or write.
  const std::string secretFolder = copy.Root() + "/rootonly";
  const std::string secret = secretFolder + "/secret";
  ASSERT_EQ(mkdir(secretFolder.c_str(), 0700), 0);
  ASSERT_TRUE(std::ofstream(secret) << "root only\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

  const TLogLink& attack = GetParam();
  const std::string target = attack.intoFolder ? secretFolder : secret;
  ASSERT_EQ(AsUser(SecondUser(), [&] { return attack.plant(logs, now, target) && attack.plant(logs, soon, target) ? 0 : 1; }),
            0);

  const TEnded run = RunCommand(copy, {"kill", "9"});
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;  // the echo as ever
  EXPECT_EQ(TProgramCopy::ReadFile(secret), "root only\n");
  std::vector<std::string> inSecretFolder;
  for (const auto& e : fs::directory_iterator(secretFolder)) inSecretFolder.push_back(e.path().filename());
  EXPECT_EQ(inSecretFolder, std::vector<std::string>{"secret"});
  // The line is kept on standard error, with the file it did not go to.
  EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("_MUVABavexSoftswitch.log"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Attacks, LogLinks, ::testing::ValuesIn(kLogLinks),
                         [](const ::testing::TestParamInfo<TLogLink>& info) { return std::string(info.param.name); });

// ---- a folder the program cannot write

// Run from a folder where its log cannot be made, the program says so once,
// on standard error and on the console (the echo, on at the start), naming
// the folder and the error, and runs on: the stop event stops it.
struct TUnwritable {
  const char* name;
  bool asAnotherUser;  // the folder is root's and the program another user's
  void (*spoil)(const std::string& bin);
  const char* error;
};

void PrintTo(const TUnwritable& c, std::ostream* os) { *os << c.name; }

const TUnwritable kUnwritable[] = {
    {"AnotherUsersFolder", true, [](const std::string&) {}, "Permission denied"},
    {"LogsIsAFile", false, [](const std::string& bin) { std::ofstream(bin + "/Logs") << "not a folder"; },
     "File exists"},
};

class UnwritableFolder : public ::testing::TestWithParam<TUnwritable> {};

TEST_P(UnwritableFolder, IsNamedOnceAndTheProgramRunsOn) {
  const TUnwritable& c = GetParam();
  if (c.asAnotherUser && !RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  TProgramCopy copy;
  StartClean(copy);
  c.spoil(copy.Bin());
  const TUser user = FirstUser();
  const TUser* as = c.asAnotherUser ? &user : nullptr;
  if (as != nullptr) {
    // The user reaches the folder and its files but writes nothing there;
    // the service database is the user's own.
    ASSERT_EQ(chmod(copy.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(copy.Bin().c_str(), 0755), 0);
    const std::string scm = copy.Root() + "/scm-user";
    ASSERT_EQ(mkdir(scm.c_str(), 0700), 0);
    ASSERT_EQ(chown(scm.c_str(), user.uid, user.gid), 0);
    copy.UseScmRoot(scm);
  }
  const std::string out = copy.Root() + "/app.out";
  const pid_t app = copy.Start(copy.Program(), {"run"}, out, as);
  ASSERT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }))
      << TProgramCopy::ReadFile(out) << TProgramCopy::ReadFile(out + ".err");
  ASSERT_TRUE(WaitUntil([&] { return copy.Run({}, copy.Bin() + "/stopevent", as).status == 0; }));
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(app, &status, WNOHANG) == app; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string line = "Module log: folder " + copy.Bin() + "/Logs/ cannot be made: " + c.error +
                           "; no line goes to a log file until one can";
  const std::string err = TProgramCopy::ReadFile(out + ".err");
  const std::string echoed = TProgramCopy::ReadFile(out);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(err, line), 1u) << err;
  EXPECT_EQ(count(echoed, line), 1u) << echoed;
  EXPECT_FALSE(fs::is_directory(copy.Bin() + "/Logs"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableFolder, ::testing::ValuesIn(kUnwritable),
                         [](const ::testing::TestParamInfo<TUnwritable>& info) { return std::string(info.param.name); });

}  // namespace
