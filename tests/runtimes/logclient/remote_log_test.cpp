// The remote log library through the module log, against a real rsyslogd:
// messages as they arrive, lines kept in the file while the server is down
// or gone, and a peer that stops reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/Ulog.h"
#include "tests/common/ModuleLogFixture.h"
#include "tests/runtimes/logclient/FakeRelpServer.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/SyslogServer.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitUntil.h"

namespace fs = std::filesystem;
using namespace logtest;

namespace {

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
// server (among the texts it has): the library has found it by itself. The
// lines join `written`.
bool WriteUntilTheServerHasOne(const std::function<std::vector<std::string>()>& texts, const std::string& what,
                               std::vector<std::string>& written) {
  for (int i = 0; i < 3000; ++i) {
    written.push_back(what + " " + std::to_string(i));
    ModuleLogDir(written.back());
    if (WaitUntil([&] { return Has(texts(), written.back()); }, 20, 5)) return true;
  }
  return false;
}
bool WriteUntilTheServerHasOne(const TSyslogServer& server, const std::string& what,
                               std::vector<std::string>& written) {
  return WriteUntilTheServerHasOne([&] { return server.Texts(); }, what, written);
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
    UseFolder(dir_);
  }
  // The program's folder (a case's own), with the library beside it.
  void UseFolder(const std::string& folder) {
    dir_ = folder;
    exe_ = dir_ + "/prog.exe";
    CopyFile(std::string(MUVA_BIN_DIR) + "/LogClient.so", dir_ + "/LogClient.so");
  }
  void OpenLog(const std::string& address) {
    WriteSettings("[Debug]\nprog.exe=" + address + "\n");
    InitializeModuleLogFor(exe_);
    ASSERT_TRUE(ModuleLogInstance.load()->HasRemote());
  }
  // The unstamped lines of the hourly file, without their CR LF, other than
  // the library's notes about its sessions.
  std::vector<std::string> FileLines() const { return HourlyLines(false); }
  // Those notes.
  std::vector<std::string> Notes() const { return HourlyLines(true); }
  std::vector<std::string> HourlyLines(bool notes) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(Hourly()));
    for (std::string line; std::getline(in, line);) {
      line.pop_back();
      if (IsNote(line) == notes) lines.push_back(line);
    }
    return lines;
  }
  static bool IsNote(const std::string& line) {
    static const std::regex note("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} Remote log <.*");
    return std::regex_match(line, note);
  }
  // Opens the log and writes probes until one is at the server: on a busy
  // machine the first session may come after DLL_Initialize's wait.
  void OpenLogWithSession() {
    OpenLog(server_.Address());
    ASSERT_TRUE(WriteUntilTheServerHasOne(server_, "session", probes_)) << server_.Diagnostics();
  }
  // The server's messages other than the probes and the notes.
  std::vector<std::string> ServerMessages() const {
    std::vector<std::string> messages;
    for (const std::string& m : server_.Messages())
      if (!Has(probes_, TSyslogServer::Field(m, 5)) && !IsNote(TSyslogServer::Field(m, 5))) messages.push_back(m);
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
  // A text longer than a line of the log file (which would cut it there)
  // goes whole: twice a line and more, well within the server's 64k.
  const std::string longLine = "long " + std::string(2 * tFileLog::MaxLineBytes, 'x') + " end";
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

// The server keeps of a message what its message size allows: at rsyslog's
// default (8k) the longest line the log file holds arrives cut, and counts
// as delivered all the same (the server answered it), so the operator's manual names
// the size to set; at 64k it arrives whole (above).
TEST_F(RemoteLogTest, AtTheServersDefaultMessageSizeALongLineArrivesCut) {
  TTempFolder scratch("muva-log-size");
  UseFolder(scratch.Path());
  TSyslogServer server(dir_ + "/syslog", "");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  OpenLog(server.Address());
  std::vector<std::string> written;
  ASSERT_TRUE(WriteUntilTheServerHasOne(server, "session", written)) << server.Diagnostics();
  const std::string longLine = "long " + std::string(tFileLog::MaxLineBytes - 2 - 5, 'x');
  ModuleLogDir(longLine);
  ModuleLogDir("after");
  ASSERT_TRUE(WaitUntil([&] { return Has(server.Texts(), "after"); })) << server.Diagnostics();
  const std::vector<std::string> texts = server.Texts();
  const auto cut =
      std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("long "); });
  ASSERT_NE(cut, texts.end());
  EXPECT_LT(cut->size(), longLine.size());
  EXPECT_TRUE(longLine.starts_with(*cut));
  DeleteModuleLog();
  EXPECT_FALSE(Has(FileLines(), longLine));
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
  // The lines the server answered stay there, but the last one may have been
  // written there before its answer went.
  std::vector<std::string> expected, got = FileLines();
  for (const std::string& line : ready)
    if (!Has(server_.Texts(), line)) expected.push_back(line);
  if (Has(got, ready.back()) && !Has(expected, ready.back())) expected.push_back(ready.back());
  expected.push_back("14:05:09.042 stamped");
  EXPECT_EQ(got, expected);
  // At the stop: no session comes again.
  const std::string givenUp = "14:30:00.000 Remote log <" + server_.Address() +
                              ">: given up at the stop: no answer for 2 s; the lines not answered go to the log file";
  EXPECT_EQ(Notes(), std::vector<std::string>{givenUp});
  // The lines given back come before the line that says why: the file
  // reads in the order of time.
  EXPECT_TRUE(ReadAll(Hourly()).ends_with("14:05:09.042 stamped\r\n" + givenUp + "\r\n")) << ReadAll(Hourly());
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
    UseFolder(scratch.Path());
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

// A server that hangs while a program writes little (2 lines every 3 s):
// each line comes back to the file once it has waited about 2 s for its
// answer, while the server still hangs, however few are on the way.
TEST_F(RemoteLogTest, LinesReachTheFileWhileTheServerHangs) {
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLogWithSession();
  std::vector<std::string> written = probes_;
  server_.Pause();
  const auto start = std::chrono::steady_clock::now();
  for (int pair = 0; pair < 4; ++pair) {
    SCOPED_TRACE(pair);
    std::this_thread::sleep_until(start + std::chrono::seconds(3 * pair));  // the program's pace
    const std::vector<std::string> lines = Numbered("quiet " + std::to_string(pair), 0, 2);
    for (const std::string& line : lines) ModuleLogDir(line);
    Append(written, lines);
    const auto wrote = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return AllIn(lines, FileLines()); })) << "held while the server hangs";
    std::cout << "pair " << pair << " in the file after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wrote).count()
              << " ms\n";
  }
  const std::vector<std::string> notes = Notes();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
    return note.find("Remote log <" + server_.Address() + ">: given up: no answer for 2 s") != std::string::npos;
  })) << ReadAll(Hourly());
  server_.Kill();
  DeleteModuleLog();
  ExpectEveryLineKept(written, FileLines(), server_.Texts());
}

// A server that answers every line in order, but slowly (every 70 ms: a
// window of lines takes longer than the answer limit to be answered), keeps
// its session through a burst: the limit runs from the last answer.
TEST_F(RemoteLogTest, ASlowServerThatAnswersKeepsItsSession) {
  relptest::TFakeRelpServer peer([](const relptest::TFrame& frame, int n) {
    if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(70));  // the server's pace
    return relptest::TFakeRelpServer::AnswerAll(frame, n);
  });
  OpenLog(peer.Address());
  // The session is up once its note has been answered.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> answered = peer.Acknowledged();
    return std::any_of(answered.begin(), answered.end(), IsNote);
  }));
  const std::vector<std::string> burst = Numbered("slow", 0, 100);
  for (const std::string& line : burst) ModuleLogDir(line);
  EXPECT_TRUE(WaitUntil([&] { return AllIn(burst, peer.Acknowledged()); })) << ReadAll(Hourly());
  EXPECT_EQ(Notes(), std::vector<std::string>{}) << "the session was given up";
  EXPECT_EQ(peer.Sessions(), 1);
  DeleteModuleLog();
  ExpectEveryLineKept(burst, FileLines(), peer.Acknowledged());
}

// A server that answers every line, but slowly (a real rsyslogd whose action
// takes 1 s a line, which keeps its session: an answer within 2 s, with room
// for a busy machine) holds the stop no longer than its bound: the stop sends
// what is queued for 2 s, then waits at most 2 s more for the lines on the
// way, and gives back what is still unanswered. A stop that waited for every
// line on the way would take some 30 s. Every
// line is at the server or in the file, none twice in the file; only lines
// on the way are in both. The note says what is true at the stop.
TEST_F(RemoteLogTest, ASlowServerHoldsTheStopNoLongerThanItsBound) {
  server_.SetPace(std::chrono::milliseconds(1000));
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  OpenLog(server_.Address());
  // The session's first line, its own note, has been answered.
  ASSERT_TRUE(WaitUntil([&] { return !server_.Texts().empty(); })) << server_.Diagnostics();
  const std::vector<std::string> burst = Numbered("slow", 0, 100);
  for (const std::string& line : burst) ModuleLogDir(line);
  const auto stopAt = std::chrono::steady_clock::now();
  DeleteModuleLog();
  const auto took = std::chrono::steady_clock::now() - stopAt;
  std::cout << "stopped in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // The bound (4 s) with room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(10)) << "the stop waited for the server";
  server_.Kill();

  const std::vector<std::string> inFile = FileLines(), atServer = server_.Texts();
  ExpectEveryLineKept(burst, inFile, atServer);
  const std::multiset<std::string> fileLines(inFile.begin(), inFile.end());
  const std::set<std::string> serverLines(atServer.begin(), atServer.end());
  size_t inBoth = 0;
  for (const std::string& line : burst) {
    EXPECT_LE(fileLines.count(line), 1u) << line << " twice in the file";
    inBoth += fileLines.count(line) > 0 && serverLines.count(line) > 0;
  }
  EXPECT_LE(inBoth, 32u) << "more lines in both places than can be on the way";
  EXPECT_EQ(Notes().size(), 1u) << ReadAll(Hourly());
  EXPECT_TRUE(Notes().empty() || Notes().front().ends_with(
                                     "Remote log <" + server_.Address() +
                                     ">: given up at the stop: no answer to every line within 4 s; the lines not "
                                     "answered go to the log file"))
      << ReadAll(Hourly());
}

// A server that answers one line and then ends the session, by serverclose
// or by closing the connection. The note that a session is up is such a
// line, so an idle program would go round and round; instead the wait after
// each such session is twice the one before, from 0.1 s (and at most 30 s).
TEST_F(RemoteLogTest, SessionsThatEndAfterALineComeLessAndLessOften) {
  const struct {
    const char* name;
    std::string ending;
  } endings[] = {{"serverclose", "0 serverclose 0\n"}, {"connection closed", relptest::TFakeRelpServer::kHangUp}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    TTempFolder scratch("muva-log-short");
    UseFolder(scratch.Path());
    relptest::TFakeRelpServer peer([&](const relptest::TFrame& f, int n) {
      return n > 0 ? relptest::Response(f.txnr, "200 OK") + ending.ending : relptest::TFakeRelpServer::AnswerAll(f, n);
    });
    OpenLog(peer.Address());  // and nothing written: the notes are the only lines
    // Each session has its one line, the note that it came up, and leaves
    // one line in the file, the note that it was given up.
    constexpr size_t kSessions = 7;
    ASSERT_TRUE(WaitUntil([&] { return Notes().size() >= kSessions; })) << ReadAll(Hourly());
    DeleteModuleLog();  // in the wait after the last session: that wait is the longest
    const std::vector<std::string> notes = Notes();
    EXPECT_EQ(notes.size(), kSessions);
    for (const std::string& note : notes) EXPECT_NE(note.find(">: given up: "), std::string::npos) << note;
    EXPECT_EQ(FileLines(), std::vector<std::string>{});
    const auto starts = peer.SessionStarts();
    ASSERT_EQ(starts.size(), kSessions);
    auto pause = std::chrono::milliseconds(100);
    for (size_t i = 1; i < kSessions; ++i, pause *= 2) {
      EXPECT_GE(starts[i] - starts[i - 1], pause) << "session " << i + 1 << " came too soon";
    }
  }
}

// A peer that answers every frame but every tenth: a line counts as
// delivered on its own answer only, so every line is in the file or was
// answered.
TEST_F(RemoteLogTest, APeerThatSkipsAnswersLosesNoLine) {
  relptest::TFakeRelpServer peer([](const relptest::TFrame& frame, int n) {
    return n > 0 && n % 10 == 0 ? std::string() : relptest::TFakeRelpServer::AnswerAll(frame, n);
  });
  OpenLog(peer.Address());
  std::vector<std::string> written;
  ASSERT_TRUE(WriteUntilTheServerHasOne([&] { return peer.Acknowledged(); }, "session", written));
  const std::vector<std::string> burst = Numbered("burst", 0, 20000);
  for (const std::string& line : burst) ModuleLogDir(line);
  Append(written, burst);
  DeleteModuleLog();
  EXPECT_GE(peer.SyslogFrames(), 100);
  ExpectEveryLineKept(written, FileLines(), peer.Acknowledged());
}

// The queue for the session holds 8 MiB of text while the server answers
// nothing; the line past that is refused (it goes to the file), and every
// line held comes back when the library ends.
TEST_F(RemoteLogTest, TheQueueHoldsEightMebibytesOfText) {
  relptest::TFakeRelpServer peer([](const relptest::TFrame& frame, int n) {
    return n > 0 ? std::string() : relptest::TFakeRelpServer::AnswerAll(frame, n);
  });
  TDynamicLibrary library;
  ASSERT_TRUE(library.LoadFrom(dir_, "LogClient.dll", {LOGCLIENT_INITIALIZE, LOGCLIENT_FINALIZE, LOGCLIENT_MESSAGE}));
  struct TReturned {
    std::mutex lock;
    std::vector<std::string> texts;
  } returned;
  library.EntryAs<TLogClientSetReturnedLineHandler>(LOGCLIENT_SET_RETURNED_LINE_HANDLER)(
      [](void* context, double, const char*, const char* text) {
        auto* r = static_cast<TReturned*>(context);
        std::lock_guard<std::mutex> g(r->lock);
        r->texts.push_back(text);
      },
      &returned);
  const auto message = library.EntryAs<TLogClientMessage>(LOGCLIENT_MESSAGE);
  library.EntryAs<TLogClientInitialize>(LOGCLIENT_INITIALIZE)(peer.Address().c_str(), 500);
  // An empty line holds no text: it only shows the session is up.
  ASSERT_TRUE(WaitUntil([&] { return message(0.0, "prog.exe", "prog.exe", "", ""); }));
  const std::string text(4096, 'x');
  int taken = 0;
  while (taken < 4000 && message(0.0, "prog.exe", "prog.exe", "", text.c_str())) ++taken;
  EXPECT_EQ(taken, (8 << 20) / 4096);
  library.EntryAs<TLogClientFinalize>(LOGCLIENT_FINALIZE)();
  EXPECT_EQ(std::count(returned.texts.begin(), returned.texts.end(), text), taken);
}

namespace {

using relptest::Response;
using relptest::TFakeRelpServer;
using relptest::TFrame;

// A server that breaks the protocol, the note that says what it did (its
// beginning), and whether its session stays up.
struct TBadPeer {
  const char* name;
  std::string (*answer)(const TFrame& frame, int n);
  const char* note;
  bool sessionStays = false;
};

// The first syslog frame of a session carries the note that it is up.
const TBadPeer kBadPeers[] = {
    {"refuses the session",
     [](const TFrame& f, int n) { return f.command == "open" ? Response(f.txnr, "500 busy") : TFakeRelpServer::AnswerAll(f, n); },
     "no session: the server refused the session (500 busy)"},
    {"takes no syslog messages",
     [](const TFrame& f, int n) {
       return f.command == "open" ? Response(f.txnr, "200 OK\nrelp_version=0\ncommands=other")
                                  : TFakeRelpServer::AnswerAll(f, n);
     },
     "no session: the server takes no syslog messages"},
    {"answers the opening with no frame",
     [](const TFrame& f, int n) { return f.command == "open" ? "hello\n" : TFakeRelpServer::AnswerAll(f, n); },
     "no session: bad answer to the opening of the session (bad transaction number)"},
    {"answers a line that was never sent",
     [](const TFrame& f, int n) { return n > 0 ? Response("77", "200 OK") : TFakeRelpServer::AnswerAll(f, n); },
     "given up: an answer to no line on the way (77)"},
    {"sends a data length past any answer",
     [](const TFrame& f, int n) { return n > 0 ? f.txnr + " rsp 999999999 200 OK\n" : TFakeRelpServer::AnswerAll(f, n); },
     "given up: bad frame from the server (data too long)"},
    {"sends a transaction number of ten digits",
     [](const TFrame& f, int n) { return n > 0 ? "1234567890 rsp 6 200 OK\n" : TFakeRelpServer::AnswerAll(f, n); },
     "given up: bad frame from the server (bad transaction number)"},
    {"ends an answer without its line end",
     [](const TFrame& f, int n) { return n > 0 ? f.txnr + " rsp 6 200 OKX" : TFakeRelpServer::AnswerAll(f, n); },
     "given up: bad frame from the server (no line end after the data)"},
    {"sends a command",
     [](const TFrame& f, int n) { return n > 0 ? "5 syslog 2 hi\n" : TFakeRelpServer::AnswerAll(f, n); },
     "given up: command \"syslog\" from the server"},
    {"closes the session",
     [](const TFrame& f, int n) { return n > 0 ? "0 serverclose 0\n" : TFakeRelpServer::AnswerAll(f, n); },
     "given up: the server closed the session"},
    {"refuses each line",
     [](const TFrame& f, int n) { return n > 0 ? Response(f.txnr, "500 no") : TFakeRelpServer::AnswerAll(f, n); },
     "session up, lines go to the server", true},
};

}  // namespace

// A server that breaks the protocol is named in a note and refused; no
// line is lost, and a line it refuses comes back to the file.
TEST_F(RemoteLogTest, AServerThatBreaksTheProtocolIsNamedAndRefused) {
  for (const TBadPeer& bad : kBadPeers) {
    SCOPED_TRACE(bad.name);
    TTempFolder scratch("muva-log-bad");
    UseFolder(scratch.Path());
    TFakeRelpServer peer(bad.answer);
    OpenLog(peer.Address());
    const std::string note = "Remote log <" + peer.Address() + ">: " + bad.note;
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::string> notes = Notes();
      return std::any_of(notes.begin(), notes.end(),
                         [&](const std::string& n) { return n.compare(13, note.size(), note) == 0; });
    })) << ReadAll(Hourly());
    ModuleLogDir("after");
    DeleteModuleLog();
    ExpectEveryLineKept({"after"}, FileLines(), peer.Acknowledged());
    if (bad.sessionStays) {
      EXPECT_EQ(peer.Sessions(), 1);
    }
  }
}
