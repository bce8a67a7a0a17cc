#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/Ulog.h"
#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "tests/common/ModuleLogFixture.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// Every regular file under dir, relative to it.
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
  return files;
}

// Points a standard stream (standard output by default) at fd for one scope.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd, int stream = STDOUT_FILENO) : stream_(stream), saved_(dup(stream)) {
    dup2(fd, stream_);
  }
  ~StdoutRedirect() {
    dup2(saved_, stream_);
    close(saved_);
  }

 private:
  int stream_;
  int saved_;
};

// What the scope wrote to standard output and standard error, each into a
// file of its own.
struct TStreams {
  explicit TStreams(const std::string& dir) : out(dir + "/stdout.txt"), err(dir + "/stderr.txt") {}
  template <typename F>
  void Run(F body) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      StdoutRedirect ro(o), re(e, STDERR_FILENO);
      close(o);
      close(e);
      body();
    }
  }
  std::string out, err;
};

}  // namespace

TEST_F(ModuleLogTest, LinesLandInTheHourlyFileWithExactBytes) {
  InitializeModuleLogFor(exe_);
  ASSERT_NE(ModuleLogInstance.load(), nullptr);
  EXPECT_EQ(ProcessFileName, "prog.exe");
  EXPECT_EQ(ModuleFileName, "prog.exe");
  EXPECT_TRUE(ModuleLog("hello"));
  EXPECT_TRUE(ModuleLogDir("14:05:09.042 stamped by the caller"));
  EXPECT_TRUE(ModuleLog(""));
  EXPECT_TRUE(ModuleLogDir(""));
  EXPECT_EQ(ReadAll(Hourly()),
            "14:05:09.042 hello\r\n"
            "14:05:09.042 stamped by the caller\r\n"
            "14:05:09.042 \r\n"
            "\r\n");
  InitializeModuleLogFor(dir_ + "/other");  // a second call keeps the first log
  EXPECT_EQ(ModuleFileName, "prog.exe");
}

// One write holds at most 8191 bytes: a longer line is cut and keeps its
// CR LF, so that every line stays one line and the next starts its own.
TEST_F(ModuleLogTest, OneWriteHoldsAtMost8191BytesWithItsLineEnd) {
  InitializeModuleLogFor(exe_);
  struct Case {
    size_t textLength;
    bool stamped;
    size_t kept;  // characters of the text written
  } cases[] = {
      {8189, false, 8189},  // exactly 8191 with its CR LF
      {8190, false, 8189},  // one more: cut by one
      {65530, false, 8189},
      {8176, true, 8176},  // 13 bytes of stamp count too
      {8177, true, 8176},
  };
  for (const auto& c : cases) {
    DeleteFile(Hourly());
    const std::string text(c.textLength, 'x');
    EXPECT_TRUE(c.stamped ? ModuleLog(text) : ModuleLogDir(text));
    ModuleLogDir("next");
    const std::string stamp = c.stamped ? "14:05:09.042 " : "";
    EXPECT_EQ(ReadAll(Hourly()), stamp + std::string(c.kept, 'x') + "\r\nnext\r\n") << c.textLength;
  }
}

TEST_F(ModuleLogTest, HourAndDayChangesStartNewFiles) {
  InitializeModuleLogFor(exe_);
  g_now = TLocalTime{2017, 5, 3, 13, 59, 59, 999};
  ModuleLog("before");
  g_now = TLocalTime{2017, 5, 3, 14, 0, 0, 0};
  ModuleLog("after");
  EXPECT_EQ(ReadAll(Hourly("2017_05_03", "13")), "13:59:59.999 before\r\n");
  EXPECT_EQ(ReadAll(Hourly("2017_05_03", "14")), "14:00:00.000 after\r\n");

  g_now = TLocalTime{2017, 12, 31, 23, 59, 59, 500};
  ModuleLogDir("old year");
  g_now = TLocalTime{2018, 1, 1, 0, 0, 0, 1};
  EXPECT_FALSE(DirectoryExists(dir_ + "/Logs/2018_01_01"));
  ModuleLogDir("new year");
  EXPECT_EQ(ReadAll(Hourly("2017_12_31", "23")), "old year\r\n");
  EXPECT_EQ(ReadAll(Hourly("2018_01_01", "00")), "new year\r\n");
}

TEST_F(ModuleLogTest, ExCallsWriteCompanionFiles) {
  InitializeModuleLogFor(exe_);
  EXPECT_TRUE(ModuleLogEx("boom", "DEBUG_EXEPTION"));
  EXPECT_TRUE(ModuleLogDirEx("raw", "DEBUG_EXEPTION"));
  EXPECT_TRUE(ModuleLogEx("plain", ""));  // empty prefix: the hourly file itself
  EXPECT_TRUE(ModuleLogDirEx("plain dir", ""));
  EXPECT_EQ(ReadAll(dir_ + "/Logs/2017_05_03/DEBUG_EXEPTION_14_prog.exe.log"), "14:05:09.042 boom\r\nraw\r\n");
  EXPECT_EQ(ReadAll(Hourly()), "14:05:09.042 plain\r\nplain dir\r\n");
}

// The lines are lost, and the first says why, once, on standard error and
// on the console (the echo) as well.
TEST_F(ModuleLogTest, UncreatableLogFolderLosesLinesAndSaysSoOnce) {
  std::ofstream(dir_ + "/Logs") << "not a folder";
  InitializeModuleLogFor(exe_);
  const std::string streams = dir_ + "/streams";
  fs::create_directory(streams);
  TStreams io(streams);
  io.Run([] {
    DuplicateToDefaultOutput = true;
    EXPECT_TRUE(ModuleLog("a"));  // the log exists, so the routines say true
    EXPECT_TRUE(ModuleLogDir("b"));
    EXPECT_TRUE(ModuleLogEx("c", "DEBUG_EXEPTION"));
    EXPECT_TRUE(ModuleLogDirEx("d", "P"));
    DuplicateToDefaultOutput = false;
  });
  EXPECT_EQ(ReadAll(dir_ + "/Logs"), "not a folder");
  const std::string why =
      "Module log: folder " + dir_ + "/Logs/ cannot be made: File exists; no line goes to a log file until one can\n";
  EXPECT_EQ(ReadAll(io.err), why);
  EXPECT_EQ(ReadAll(io.out), why + "a\nb\nc\nd\n");
  fs::remove_all(streams);
  EXPECT_EQ(FilesUnder(dir_), (std::set<std::string>{"Logs"}));
}

// Said again once a line was written in between; a console that is
// standard error too gets it once.
TEST(FileLog, AFileThatCannotBeWrittenIsNamedOnceUntilOneIs) {
  TTempFolder folder("muva-filelog");
  const std::string dir = folder.Path() + "/logs";
  TStreams io(folder.Path());
  tFileLog log(dir + "/f.log");
  io.Run([&] {
    EXPECT_FALSE(log.AddDir("lost 1"));
    EXPECT_FALSE(log.AddDir("lost 2"));
    fs::create_directory(dir);
    EXPECT_TRUE(log.AddDir("kept"));
    fs::remove_all(dir);
    EXPECT_FALSE(log.AddDir("lost 3"));
  });
  const std::string why = "Module log: " + dir +
                          "/f.log cannot be written: No such file or directory; no line goes to a log file until one "
                          "can\n";
  EXPECT_EQ(ReadAll(io.err), why + why);
  EXPECT_EQ(ReadAll(io.out), "");  // the echo is off
  const int both = open(io.err.c_str(), O_WRONLY | O_TRUNC);
  {
    StdoutRedirect ro(both), re(both, STDERR_FILENO);
    close(both);
    DuplicateToDefaultOutput = true;
    tFileLog again(dir + "/f.log");
    EXPECT_FALSE(again.AddDir("lost 4"));
    DuplicateToDefaultOutput = false;
  }
  EXPECT_EQ(ReadAll(io.err), why);
}

// The folder a line went into serves the next while it stands at its path;
// one removed, moved away or replaced is taken again, made again where it is
// missing, and a link in its place is not followed.
TEST_F(ModuleLogTest, EachLineGoesWhereThePathLeadsNow) {
  const std::string logs = dir_ + "/Logs", day = logs + "/2017_05_03", elsewhere = dir_ + "/elsewhere";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string before;  // where the line before the change is then
    bool refused;        // the line after it is kept on standard error
  } const cases[] = {
      {"day folder removed", [&] { fs::remove_all(day); }, "", false},
      {"day folder moved away, another in its place",
       [&] {
         fs::rename(day, elsewhere);
         fs::create_directory(day);
       },
       elsewhere, false},
      {"Logs removed", [&] { fs::remove_all(logs); }, "", false},
      {"Logs moved away", [&] { fs::rename(logs, elsewhere); }, elsewhere + "/2017_05_03", false},
      {"a link in the day folder's place",
       [&] {
         fs::rename(day, elsewhere);
         fs::create_directory_symlink(elsewhere, day);
       },
       elsewhere, true},
  };
  const std::string streams = dir_ + "/streams";
  fs::create_directory(streams);
  TStreams io(streams);
  InitializeModuleLogFor(exe_);
  for (const Case& c : cases) {
    fs::remove_all(logs);
    fs::remove_all(elsewhere);
    ModuleLogDir("before");
    c.change();
    io.Run([] { ModuleLogDir("after"); });
    if (!c.before.empty()) {
      EXPECT_EQ(ReadAll(c.before + "/14_prog.exe.log"), "before\r\n") << c.what;
    }
    if (c.refused) {
      EXPECT_EQ(ReadAll(io.err), "Module log: " + Hourly() +
                                     " not written, a link or no plain file or folder stands in its way: after\n")
          << c.what;
    } else {
      EXPECT_EQ(ReadAll(Hourly()), "after\r\n") << c.what;
      EXPECT_EQ(ReadAll(io.err), "") << c.what;
    }
  }
}

// A full disk under Logs/ (a small file system of its own there): the line
// it cuts is named by the error of the rest of its write, and once there is
// room again the next line starts a line of its own.
TEST_F(ModuleLogTest, AFullDiskIsNamedAndTheLineItCutIsEnded) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounts a small file system, which needs root";
  const std::string logs = dir_ + "/Logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  if (mount("tmpfs", logs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{logs};
  InitializeModuleLogFor(exe_);
  ModuleLogDir("first");
  // Every free block taken.
  const std::string fill = logs + "/fill";
  const int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);

  const std::string streams = dir_ + "/streams";
  fs::create_directory(streams);
  TStreams io(streams);
  const std::string longLine(6000, 'x');  // more than the room left in the file's last block
  io.Run([&] {
    EXPECT_TRUE(ModuleLogDir(longLine));
    EXPECT_TRUE(ModuleLogDir("lost"));  // no room at all
  });
  EXPECT_EQ(ReadAll(io.err), "Module log: " + Hourly() +
                                 " cannot be written: No space left on device; no line goes to a log file until one "
                                 "can\n");
  ASSERT_EQ(unlink(fill.c_str()), 0);
  ModuleLogDir("after");
  const std::string text = ReadAll(Hourly()), head = "first\r\n", tail = "\r\nafter\r\n";
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail))
      << text.substr(text.size() - std::min<size_t>(40, text.size()));
  const std::string cut = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_GT(cut.size(), 0u);
  EXPECT_LT(cut.size(), longLine.size());
  EXPECT_EQ(cut, std::string(cut.size(), 'x'));
}

TEST_F(ModuleLogTest, WithoutALogOnlyTheEchoWorks) {
  EXPECT_FALSE(ModuleLog("x"));
  EXPECT_FALSE(ModuleLogDirEx("x", "P"));
  InitializeModuleLogFor("");  // creation fails: no log for the process
  EXPECT_EQ(ModuleLogInstance.load(), nullptr);
  EXPECT_FALSE(ModuleLogDir("x"));
  InitializeModuleLogFor(exe_);
  EXPECT_TRUE(ModuleLogDir("x"));
  DeleteModuleLog();
  EXPECT_EQ(ModuleLogInstance.load(), nullptr);
  EXPECT_FALSE(ModuleLogDir("y"));
  EXPECT_EQ(ReadAll(Hourly()), "x\r\n");
}

TEST_F(ModuleLogTest, ThreadsWritingAtOnceLoseNoLine) {
  InitializeModuleLogFor(exe_);
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        ModuleLogDir("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(Hourly()));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    seen.insert(line.substr(0, line.size() - 1));
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_TRUE(seen.count("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(100, 'a' + t)));
}

// Two log objects with locks of their own on one file stand for two processes
// of the program writing the same hourly file: appends must not overwrite.
TEST_F(ModuleLogTest, TwoWritersOfOneFileAppendBoth) {
  std::string file = dir_ + "/shared.log";
  tFileLog a(file), b(file);
  constexpr int kLines = 2000;
  std::thread ta([&] {
    for (int i = 0; i < kLines; ++i) a.AddDir("a" + std::to_string(i));
  });
  std::thread tb([&] {
    for (int i = 0; i < kLines; ++i) b.AddDir("b" + std::to_string(i));
  });
  ta.join();
  tb.join();
  std::istringstream in(ReadAll(file));
  int lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 2 * kLines);
}

TEST(FileLog, FixedFileAndItsFailures) {
  TTempFolder folder("muva-filelog");
  const std::string& dir = folder.Path();
  tFileLog none("");
  EXPECT_FALSE(none.AddDir("x"));
  EXPECT_FALSE(none.AddEx("x", "P"));  // no file: no prefixed file either
  tFileLog missingFolder(dir + "/no/such/file.log");
  EXPECT_FALSE(missingFolder.Add("x"));  // a plain file log creates no folders
  tFileLog ok(dir + "/f.log");
  EXPECT_TRUE(ok.AddDirEx("x", "P"));
  EXPECT_EQ(ReadAll(dir + "/P_f.log"), "x\r\n");
}

TEST(LogHelpers, HexDump) {
  const unsigned char bytes[] = {10, 255, 0};
  EXPECT_EQ(GetHexByData(bytes, 3), "0A FF 00");
  EXPECT_EQ(GetHexByData(bytes, 1), "0A");
  EXPECT_EQ(GetHexByData(bytes, 0), "");
  EXPECT_EQ(GetHexByData(bytes, -5), "");
}

TEST(LogHelpers, ForceDirectories) {
  SetLastError(0);
  EXPECT_FALSE(_ForceDirectories(""));
  EXPECT_EQ(GetLastError(), 146u);
  TTempFolder folder("muva-force");
  const std::string& dir = folder.Path();
  EXPECT_TRUE(_ForceDirectories(dir + "/a/b/"));
  EXPECT_TRUE(DirectoryExists(dir + "/a/b"));
  EXPECT_TRUE(_ForceDirectories(dir + "/a/b"));
  std::ofstream(dir + "/file") << "x";
  EXPECT_FALSE(_ForceDirectories(dir + "/file/sub/"));
}

// ---- echo

TEST_F(ModuleLogTest, EchoWritesTheBareTextToStandardOutput) {
  InitializeModuleLogFor(exe_);
  std::string out = dir_ + "/stdout.txt";
  {
    std::ofstream(out).close();
    int fd = open(out.c_str(), O_WRONLY);
    StdoutRedirect r(fd);
    close(fd);
    ModuleLog("quiet");  // echo off
    DuplicateToDefaultOutput = true;
    ModuleLog("stamped in the file only");
    ModuleLogEx("no prefix either", "P");
    DuplicateToDefaultOutput = false;
  }
  EXPECT_EQ(ReadAll(out), "stamped in the file only\nno prefix either\n");
}

TEST_F(ModuleLogTest, EchoIntoAClosedPipeIsDropped) {
  InitializeModuleLogFor(exe_);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  {
    StdoutRedirect r(fds[1]);
    DuplicateToDefaultOutput = true;
    EXPECT_TRUE(ModuleLogDir("nobody reads this"));  // no SIGPIPE death
    DuplicateToDefaultOutput = false;
  }
  close(fds[1]);
  EXPECT_EQ(ReadAll(Hourly()), "nobody reads this\r\n");
}

// A library that cannot be used is named, with the target it leaves unused.
TEST_F(ModuleLogTest, AbsentRemoteLibraryLeavesLinesToTheFiles) {
  WriteSettings("[Debug]\nprog.exe=127.0.0.1:9\n");
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
  ModuleLogDir("to the file");
  EXPECT_EQ(ReadAll(Hourly()), "14:05:09.042 CRITICAL ERROR LOAD LIBRARY <" + dir_ +
                                   "/LogClient.so>: cannot open shared object file: No such file or directory; "
                                   "remote log <127.0.0.1:9> not used\r\nto the file\r\n");
}

TEST_F(ModuleLogTest, RemoteLibraryLackingAnEntryIsNotUsed) {
  CopyFile(ExecutableDir() + "logclient_partial.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nprog.exe=127.0.0.1:9\n");
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
  ModuleLogDir("to the file");  // the partial library would have swallowed it
  EXPECT_EQ(ReadAll(Hourly()), "14:05:09.042 CRITICAL ERROR LOAD LIBRARY <" + dir_ +
                                   "/LogClient.so>: missing entry point DLL_Finalize in " + dir_ +
                                   "/LogClient.so; remote log <127.0.0.1:9> not used\r\nto the file\r\n");
}

TEST_F(ModuleLogTest, RemoteLibraryWithOnlyTheRequiredEntriesIsUsed) {
  CopyFile(ExecutableDir() + "logclient_taker.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nprog.exe=127.0.0.1:9\n");
  InitializeModuleLogFor(exe_);
  EXPECT_TRUE(ModuleLogInstance.load()->HasRemote());
  ModuleLogDir("taken");
  ModuleLogEx("taken", "P");
  EXPECT_FALSE(fs::exists(dir_ + "/Logs"));
}

TEST_F(ModuleLogTest, RefusedLinesGoToTheFile) {
  CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nprog.exe=no port here\n");  // the library cannot send
  InitializeModuleLogFor(exe_);
  ASSERT_TRUE(ModuleLogInstance.load()->HasRemote());
  ModuleLog("refused");
  EXPECT_EQ(ReadAll(Hourly()),
            "14:05:09.042 Remote log <no port here>: not used: no port (host:port expected); lines go to the log "
            "file\r\n14:05:09.042 refused\r\n");
}

TEST_F(ModuleLogTest, EmptyRemoteParameterLoadsNothing) {
  CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nother.exe=127.0.0.1:9\n");  // keyed by another module's name
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
}
