#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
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

std::vector<std::string> Numbered(const std::string& what, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(what + " " + std::to_string(i));
  return lines;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every written line is in the file or at the server, and the server's lines
// are written ones in the order written, each once.
void ExpectEveryLineKept(const std::vector<std::string>& written, const std::vector<std::string>& inFile,
                         const std::vector<std::string>& atServer) {
  std::map<std::string, size_t> order;
  for (size_t i = 0; i < written.size(); ++i) order.emplace(written[i], i);
  std::set<std::string> kept(inFile.begin(), inFile.end());
  kept.insert(atServer.begin(), atServer.end());
  std::vector<std::string> lost;
  for (const std::string& line : written)
    if (!kept.count(line)) lost.push_back(line);
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << written.size() << " lines in neither place, the first "
                            << lost.front().substr(0, 40) << ", the last " << lost.back().substr(0, 40) << "; "
                            << inFile.size() << " in the file, " << atServer.size() << " at the server";
  size_t next = 0, outOfOrder = 0;
  for (const std::string& text : atServer) {
    auto at = order.find(text);
    if (at == order.end()) continue;
    if (at->second < next) ++outOfOrder;
    next = at->second + 1;
  }
  EXPECT_EQ(outOfOrder, 0u) << "lines at the server out of order or twice";
}

// Writes numbered lines, each given a moment to arrive, until one is at the
// server: the library has found it by itself. The lines join `written`.
bool WriteUntilTheServerHasOne(const TSyslogServer& server, const std::string& what,
                               std::vector<std::string>& written) {
  for (int i = 0; i < 3000; ++i) {
    written.push_back(what + " " + std::to_string(i));
    ModuleLogDir(written.back());
    if (WaitUntil([&] { return Has(server.Texts(), written.back()); }, 20, 5)) return true;
  }
  return false;
}

bool AllIn(const std::vector<std::string>& lines, const std::vector<std::string>& place) {
  const std::set<std::string> there(place.begin(), place.end());
  return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return there.count(l) != 0; });
}

// The module log of prog.exe with the real remote log library beside it,
// pointed at a real rsyslogd.
class RemoteLogTest : public ModuleLogTest {
 protected:
  void SetUp() override {
    ModuleLogTest::SetUp();
    if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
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
  // Opens the log and writes probes until one is at the server: on a busy
  // machine the first session may come after DLL_Initialize's wait.
  void OpenLogWithSession() {
    OpenLog(server_.Address());
    ASSERT_TRUE(WriteUntilTheServerHasOne(server_, "session", probes_)) << server_.Diagnostics();
  }
  // The server's messages other than the probes.
  std::vector<std::string> ServerMessages() const {
    std::vector<std::string> messages;
    for (const std::string& m : server_.Messages())
      if (!Has(probes_, TSyslogServer::Field(m, 5))) messages.push_back(m);
    return messages;
  }

  TSyslogServer server_{folder_.Path() + "/syslog"};
  std::vector<std::string> probes_;
};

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
  OpenLogWithSession();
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
  ASSERT_TRUE(WaitUntil([&] { return ServerMessages().size() >= std::size(expected) + kThreads * kLines; }))
      << server_.Diagnostics();
  const std::vector<std::string> got = ServerMessages();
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
  // Every line was taken: the file has at most probes from before the session.
  EXPECT_TRUE(AllIn(FileLines(), probes_));
}

// While the server is down lines go to the file, and the lines it had not
// acknowledged when it went come back there; once it is up again the library
// finds it by itself. Every line is kept, in order at the server.
TEST_F(RemoteLogTest, WhileTheServerIsDownLinesGoToTheFile) {
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLogWithSession();
  std::vector<std::string> written = probes_;
  const std::vector<std::string> up = Numbered("up", 0, 20);
  for (const std::string& line : up) ModuleLogDir(line);
  Append(written, up);
  ASSERT_TRUE(WaitUntil([&] { return AllIn(up, server_.Texts()); }));

  server_.Stop();
  const std::vector<std::string> down = Numbered("down", 0, 20);
  for (const std::string& line : down) ModuleLogDir(line);
  Append(written, down);
  EXPECT_TRUE(WaitUntil([&] { return AllIn(down, FileLines()); })) << ReadAll(Hourly());

  // Back again on the same port.
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  ASSERT_TRUE(WriteUntilTheServerHasOne(server_, "again", written)) << server_.Diagnostics();
  const std::vector<std::string> back = Numbered("back", 0, 20);
  for (const std::string& line : back) ModuleLogDir(line);
  Append(written, back);
  EXPECT_TRUE(WaitUntil([&] { return AllIn(back, server_.Texts()); }));
  DeleteModuleLog();
  ExpectEveryLineKept(written, FileLines(), server_.Texts());
}

TEST_F(RemoteLogTest, NoServerAtStartThenOneComes) {
  // A port that the server has once listened on, and then nobody.
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  server_.Stop();
  OpenLog(server_.Address());
  std::vector<std::string> written = Numbered("nobody", 0, 10);
  for (const std::string& line : written) ModuleLogDir(line);
  EXPECT_EQ(FileLines(), written);
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  ASSERT_TRUE(WriteUntilTheServerHasOne(server_, "first", written)) << server_.Diagnostics();
  DeleteModuleLog();
  ExpectEveryLineKept(written, FileLines(), server_.Texts());
}

// Lines the server has not acknowledged when the program stops come back to
// the files they would have gone to, each with its own stamp.
TEST_F(RemoteLogTest, LinesGivenBackKeepTheirStampAndFile) {
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLog(server_.Address());
  std::vector<std::string> ready;
  ASSERT_TRUE(WriteUntilTheServerHasOne(server_, "ready", ready)) << server_.Diagnostics();
  server_.Pause();
  ModuleLog("stamped");
  ModuleLogEx("boom", "DEBUG_EXEPTION");
  ModuleLogDirEx("raw", "P");
  g_now = TLocalTime{2017, 5, 3, 14, 30, 0, 0};
  DeleteModuleLog();
  std::string readyText;
  for (const std::string& line : ready) readyText += line + "\r\n";
  // Lines sent lately may have been acknowledged, or not: they come back too.
  EXPECT_EQ(ReadAll(Hourly()), readyText + "14:05:09.042 stamped\r\n");
  EXPECT_EQ(ReadAll(dir_ + "/Logs/2017_05_03/DEBUG_EXEPTION_14_prog.exe.log"), "14:05:09.042 boom\r\n");
  EXPECT_EQ(ReadAll(dir_ + "/Logs/2017_05_03/P_14_prog.exe.log"), "raw\r\n");
}

// A host that sets no handler could not have a line back: the library
// takes none.
TEST_F(RemoteLogTest, WithoutAHandlerForReturnedLinesNoLineIsTaken) {
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  TDynamicLibrary library;
  ASSERT_TRUE(library.LoadFrom(dir_, "LogClient.dll", {LOGCLIENT_INITIALIZE, LOGCLIENT_FINALIZE, LOGCLIENT_MESSAGE}));
  EXPECT_FALSE(library.EntryAs<TLogClientInitialize>(LOGCLIENT_INITIALIZE)(server_.Address().c_str(), 500));
  EXPECT_FALSE(library.EntryAs<TLogClientMessage>(LOGCLIENT_MESSAGE)(0.0, "prog.exe", "prog.exe", "", "line"));
  library.EntryAs<TLogClientFinalize>(LOGCLIENT_FINALIZE)();
}

// A listener that never accepts and so never reads (the kernel completes the
// connections and fills their buffers) must neither hold the writing threads
// nor swallow their lines: every line ends up in the file.
TEST_F(RemoteLogTest, APeerThatStopsReadingDoesNotHoldTheWriters) {
  std::optional<nettest::Listener> listener(std::in_place);
  OpenLog("127.0.0.1:" + std::to_string(listener->Port()));
  const std::vector<std::string> written = Numbered("big " + std::string(2000, 'x'), 0, 5000);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (const std::string& line : written) ModuleLogDir(line);
    done = true;
  });
  const bool finished = WaitUntil([&] { return done.load(); }, 60000);
  listener.reset();  // ends the library's attempt at a session
  writer.join();
  EXPECT_TRUE(finished);
  DeleteModuleLog();
  ExpectEveryLineKept(written, FileLines(), {});
}

namespace {

// What an operator does to a log server in the middle of a burst, and after it.
struct TDisruption {
  const char* name;
  void (*during)(TSyslogServer&);
  void (*after)(TSyslogServer&);
  bool comesBack;  // false: the program stops while the server still hangs
};

const TDisruption kDisruptions[] = {
    {"stopped, then killed and restarted", [](TSyslogServer& s) { s.Pause(); },
     [](TSyslogServer& s) {
       s.Kill();
       s.Start();
     },
     true},
    {"restarted",
     [](TSyslogServer& s) {
       s.Stop();
       s.Start();
     },
     [](TSyslogServer&) {}, true},
    {"stopped when the program stops", [](TSyslogServer& s) { s.Pause(); }, [](TSyslogServer&) {}, false},
};

}  // namespace

// A line is in the file or at the server, never in neither, whatever becomes
// of the server; the server has its lines in the order they were written.
TEST_F(RemoteLogTest, EveryLineOfABurstIsKeptWhenTheServerFails) {
  for (const TDisruption& disruption : kDisruptions) {
    SCOPED_TRACE(disruption.name);
    TTempFolder scratch("muva-log-burst");
    dir_ = scratch.Path();
    exe_ = dir_ + "/prog.exe";
    CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
    TSyslogServer server(dir_ + "/syslog");
    ASSERT_TRUE(server.Start()) << server.Diagnostics();
    OpenLog(server.Address());
    std::vector<std::string> written;
    ASSERT_TRUE(WriteUntilTheServerHasOne(server, "session", written)) << server.Diagnostics();

    constexpr int kBurst = 20000;
    const std::vector<std::string> burst = Numbered("burst", 0, kBurst);
    std::atomic<int> done{0};
    std::thread writer([&] {
      for (const std::string& line : burst) {
        ModuleLogDir(line);
        ++done;
      }
    });
    WaitUntil([&] { return server.Texts().size() >= 1000 || done.load() == kBurst; }, 60000);
    disruption.during(server);
    writer.join();
    Append(written, burst);
    disruption.after(server);
    if (disruption.comesBack) {
      EXPECT_TRUE(WriteUntilTheServerHasOne(server, "after", written)) << server.Diagnostics();
    }
    DeleteModuleLog();  // the program stops
    server.Kill();
    ExpectEveryLineKept(written, FileLines(), server.Texts());
  }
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
  EXPECT_EQ(ReadAll(Hourly()), "14:05:09.042 refused\r\n");
}

TEST_F(ModuleLogTest, EmptyRemoteParameterLoadsNothing) {
  CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  WriteSettings("[Debug]\nother.exe=127.0.0.1:9\n");  // keyed by another module's name
  InitializeModuleLogFor(exe_);
  EXPECT_FALSE(ModuleLogInstance.load()->HasRemote());
}
