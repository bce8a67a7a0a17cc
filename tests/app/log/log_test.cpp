#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/Ulog.h"
#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitUntil.h"
#include "tests/app/log/SyslogServer.h"
#include "tests/common/NetTestUtil.h"

namespace fs = std::filesystem;

namespace {

TLocalTime g_now{2017, 5, 3, 14, 5, 9, 42};
TLocalTime FakeClock() { return g_now; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file under dir, relative to it.
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
  return files;
}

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

TEST_F(ModuleLogTest, OneWriteHoldsAtMost8191Bytes) {
  InitializeModuleLogFor(exe_);
  struct Case {
    size_t textLength;
    bool stamped;
    std::string tail;  // expected last bytes
  } cases[] = {
      {8189, false, "x\r\n"},  // exactly 8191 with its CR LF
      {8190, false, "x\r"},    // one more: the LF is lost
      {9000, false, "xx"},     // longer: cut, no line end at all
      {8176, true, "x\r\n"},   // 13 bytes of stamp count too
      {8177, true, "x\r"},
  };
  for (const auto& c : cases) {
    DeleteFile(Hourly());
    std::string text(c.textLength, 'x');
    EXPECT_TRUE(c.stamped ? ModuleLog(text) : ModuleLogDir(text));
    std::string got = ReadAll(Hourly());
    size_t expected = std::min<size_t>(c.textLength + 2 + (c.stamped ? 13 : 0), 8191);
    EXPECT_EQ(got.size(), expected) << c.textLength;
    EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail) << c.textLength;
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

TEST_F(ModuleLogTest, UncreatableLogFolderLosesLinesQuietly) {
  std::ofstream(dir_ + "/Logs") << "not a folder";
  InitializeModuleLogFor(exe_);
  EXPECT_TRUE(ModuleLog("a"));  // the log exists, so the routines say true
  EXPECT_TRUE(ModuleLogDir("b"));
  EXPECT_TRUE(ModuleLogEx("c", "DEBUG_EXEPTION"));
  EXPECT_TRUE(ModuleLogDirEx("d", "P"));
  EXPECT_EQ(FilesUnder(dir_), (std::set<std::string>{"Logs"}));
  EXPECT_EQ(ReadAll(dir_ + "/Logs"), "not a folder");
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

namespace {

// Points standard output at fd for one scope.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) : saved_(dup(STDOUT_FILENO)) { dup2(fd, STDOUT_FILENO); }
  ~StdoutRedirect() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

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

// ---- remote log

namespace {

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The module log of prog.exe with the real remote log library beside it,
// pointed at a real rsyslogd.
class RemoteLogTest : public ModuleLogTest {
 protected:
  void SetUp() override {
    ModuleLogTest::SetUp();
    CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  }
  void OpenLog(const std::string& address) {
    WriteSettings("[Debug]\nprog.exe=" + address + "\n");
    InitializeModuleLogFor(exe_);
    ASSERT_TRUE(ModuleLogInstance.load()->HasRemote());
  }
  // The unstamped lines of the hourly file, without their CR LF.
  std::vector<std::string> FileLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(Hourly()));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
    return lines;
  }
  // Writes numbered lines until one is not in the file: the library has
  // connected. Each line is added to the list of the place it went.
  bool WriteUntilTaken(const std::string& what, std::vector<std::string>& atServer, std::vector<std::string>& inFile) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      const std::string line = what + " " + std::to_string(i);
      ModuleLogDir(line);
      if (FileLines().size() == inFile.size()) {
        atServer.push_back(line);
        return true;
      }
      inFile.push_back(line);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool ServerHas(size_t count) {
    return WaitUntil([&] { return server_.Texts().size() >= count; });
  }

  TSyslogServer server_{folder_.Path() + "/syslog"};
};

std::vector<std::string> Numbered(const std::string& what, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(what + " " + std::to_string(i));
  return lines;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Sets TZ for one scope.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST_F(RemoteLogTest, LinesArriveWholeAndInOrderAsSyslogMessages) {
  TimeZone zone("MUV-02:30");
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLog(server_.Address());
  ModuleLog("hello");
  ModuleLogDir("14:05:09.042 stamped by the caller");
  ModuleLogEx("boom", "DEBUG_EXEPTION");
  ModuleLogDirEx("raw", "P");
  ModuleLogDir("");
  const std::string longLine = "long " + std::string(7000, 'x') + " end";
  ModuleLogDir(longLine);
  ModuleLogDirEx("a blank", "MY PREFIX");  // a blank would end the header field
  ModuleFileName = "Log\"Host].dll";        // a log held by a library of the process
  ModuleLogDir("from the library");
  ModuleFileName = "prog.exe";
  // Several threads at once: no frame is cut into by another.
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (const std::string& line : Numbered("thread " + std::to_string(t) + " line", 0, kLines)) ModuleLogDir(line);
    });
  for (auto& th : threads) th.join();

  struct Expected {
    std::string msgid, timestamp, text, structuredData = "-";
  } expected[] = {
      {"-", "2017-05-03T14:05:09.042+02:30", "hello"},
      {"-", "", "14:05:09.042 stamped by the caller"},
      {"DEBUG_EXEPTION", "2017-05-03T14:05:09.042+02:30", "boom"},
      {"P", "", "raw"},
      {"-", "", ""},
      {"-", "", longLine},
      {"MY_PREFIX", "", "a blank", "-"},
      {"-", "", "from the library", "[origin software=\"Log\\\"Host\\].dll\"]"},
  };
  ASSERT_TRUE(ServerHas(std::size(expected) + kThreads * kLines)) << server_.Diagnostics();
  const std::vector<std::string> got = server_.Messages();
  const std::string pid = std::to_string(getpid());
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TSyslogServer::Field(got[i], 0), "prog.exe");
    EXPECT_EQ(TSyslogServer::Field(got[i], 1), pid);
    EXPECT_EQ(TSyslogServer::Field(got[i], 2), expected[i].msgid);
    EXPECT_EQ(TSyslogServer::Field(got[i], 3), expected[i].structuredData);
    // Lines without a stamp of their own carry the time they were sent.
    if (expected[i].timestamp.empty())
      EXPECT_NE(TSyslogServer::Field(got[i], 4).substr(0, 4), "2017");
    else
      EXPECT_EQ(TSyslogServer::Field(got[i], 4), expected[i].timestamp);
    EXPECT_EQ(TSyslogServer::Field(got[i], 5), expected[i].text);
  }
  std::vector<std::vector<std::string>> perThread(kThreads);
  for (size_t i = std::size(expected); i < got.size(); ++i) {
    const std::string text = TSyslogServer::Field(got[i], 5);
    const int t = text.size() > 7 ? text[7] - '0' : -1;
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    perThread[t].push_back(text);
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(perThread[t], Numbered("thread " + std::to_string(t) + " line", 0, kLines));
  // Every line was taken: no file was written.
  EXPECT_FALSE(fs::exists(dir_ + "/Logs"));
}

// Every line is in exactly one place, the server's output or the file, in
// the order written, while the server goes away and comes back.
TEST_F(RemoteLogTest, WhileTheServerIsDownLinesGoToTheFile) {
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLog(server_.Address());
  std::vector<std::string> atServer = Numbered("up", 0, 20), inFile;
  for (const std::string& line : atServer) ModuleLogDir(line);
  ASSERT_TRUE(ServerHas(atServer.size()));

  server_.Stop();
  Append(inFile, Numbered("down", 0, 20));
  for (const std::string& line : Numbered("down", 0, 20)) ModuleLogDir(line);
  EXPECT_EQ(FileLines(), inFile);

  // Back again on the same port: the library finds it by itself.
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  ASSERT_TRUE(WriteUntilTaken("again", atServer, inFile));
  Append(atServer, Numbered("back", 0, 20));
  for (const std::string& line : Numbered("back", 0, 20)) ModuleLogDir(line);
  ASSERT_TRUE(ServerHas(atServer.size()));
  EXPECT_EQ(server_.Texts(), atServer);
  EXPECT_EQ(FileLines(), inFile);
}

TEST_F(RemoteLogTest, NoServerAtStartThenOneComes) {
  // A port that the server has once listened on, and then nobody.
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  server_.Stop();
  OpenLog(server_.Address());
  std::vector<std::string> atServer, inFile = Numbered("nobody", 0, 10);
  for (const std::string& line : inFile) ModuleLogDir(line);
  EXPECT_EQ(FileLines(), inFile);
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  ASSERT_TRUE(WriteUntilTaken("first", atServer, inFile));
  ASSERT_TRUE(ServerHas(atServer.size()));
  EXPECT_EQ(server_.Texts(), atServer);
  EXPECT_EQ(FileLines(), inFile);
}

// A server that accepts and then reads nothing (a listener never accepting:
// the kernel completes the connections and fills their buffers) must not
// hold the writing threads: once the stream is stuck, lines go to the file.
TEST_F(RemoteLogTest, APeerThatStopsReadingDoesNotHoldTheWriters) {
  std::optional<nettest::Listener> listener(std::in_place);
  OpenLog("127.0.0.1:" + std::to_string(listener->Port()));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string big(8000, 'x');
    for (int i = 0; i < 20000 && !fs::exists(Hourly()); ++i) ModuleLogDir(big);
    done = true;
  });
  const bool finished = WaitUntil([&] { return done.load(); });
  listener.reset();  // resets the connections: frees a writer that is stuck
  writer.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(fs::exists(Hourly()));
}

TEST_F(ModuleLogTest, AbsentRemoteLibraryLeavesLinesToTheFiles) {
  WriteSettings("[Debug]\nprog.exe=127.0.0.1:9\n");
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
  ModuleLogDir("to the file");
  EXPECT_EQ(ReadAll(Hourly()), "to the file\r\n");
}

TEST_F(ModuleLogTest, RemoteLibraryLackingAnEntryIsNotUsed) {
  CopyFile(ExecutableDir() + "logclient_partial.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nprog.exe=127.0.0.1:9\n");
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
  ModuleLogDir("to the file");  // the partial library would have swallowed it
  EXPECT_EQ(ReadAll(Hourly()), "to the file\r\n");
}

TEST_F(ModuleLogTest, RefusedLinesGoToTheFile) {
  CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nprog.exe=no port here\n");  // the library cannot send
  InitializeModuleLogFor(exe_);
  ASSERT_TRUE(ModuleLogInstance.load()->HasRemote());
  ModuleLog("refused");
  EXPECT_EQ(ReadAll(Hourly()), "14:05:09.042 refused\r\n");
}

TEST_F(ModuleLogTest, EmptyRemoteParameterLoadsNothing) {
  CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nother.exe=127.0.0.1:9\n");  // keyed by another module's name
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
}
