// The real program with its remote log pointed at a real rsyslogd: its lines
// reach the server while it is up and the log files while it is not, and a
// remote log that cannot be used says so in the log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "tests/common/LoopbackPort.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/SyslogServer.h"

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Runs the program as an application until started() holds, then stops it
// (by the stop event, or by a SIGTERM) and waits for its end; in a network
// namespace of its own when isolated (lo down: no name query leaves the
// machine).
void RunUntil(const TProgramCopy& copy, const std::function<bool()>& started, bool isolated = false,
              bool bySigterm = false) {
  const pid_t pid = isolated ? copy.Start("/usr/bin/unshare", {"--net", copy.Program(), "run", "3"},
                                          copy.Root() + "/run.out")
                             : copy.Start(copy.Program(), {"run", "3"}, copy.Root() + "/run.out");
  EXPECT_TRUE(WaitUntil(started));
  if (bySigterm) {
    kill(pid, SIGTERM);
  } else {
    EXPECT_EQ(copy.Run({}, copy.Bin() + "/stopevent").status, 0);
  }
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Points the copy's remote log at the server.
void UseServer(const TProgramCopy& copy, const TSyslogServer& server) {
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=" << server.Address() << "\r\n";
}

}  // namespace

TEST(ProgramRemoteLog, LinesGoToTheServerWhileItIsUpElseToTheFile) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  UseServer(copy, server);

  RunUntil(copy, [&] { return Has(Joined(server.Texts()), "Start service..OK"); });
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); }));
  EXPECT_TRUE(Has(Joined(server.Texts()), "Remote log <" + server.Address() + ">: session up, lines go to the server"));
  EXPECT_EQ(server.Messages().empty() ? "" : TSyslogServer::Field(server.Messages().front(), 0),
            "MUVABavexSoftswitch");
  EXPECT_EQ(copy.LogText(), "");

  server.Stop();
  RunUntil(copy, [&] { return Has(copy.LogText(), "Start service..OK"); });
  EXPECT_TRUE(Has(copy.LogText(), "Stop service..OK"));
  EXPECT_TRUE(Has(copy.LogText(), "Remote log <" + server.Address() + ">: no session: Connection refused"));
}

// A SIGTERM stops the program as the stop event does: the remote log's queue
// is handed over and the last line reaches the server.
TEST(ProgramRemoteLog, ASigtermHandsTheQueueOver) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  UseServer(copy, server);
  RunUntil(copy, [&] { return Has(Joined(server.Texts()), "Start service..OK"); }, false, true);
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); }));
}

namespace {

// A remote log setting that cannot be used and the line that says so (after
// the stamp; a prefix where the system's own text follows). {port} stands
// for a loopback port where nobody listens, {bin} for the program's folder.
struct TUnusable {
  const char* setting;
  const char* line;
  bool removeLibrary = false;
  bool isolated = false;  // looked up where no name server can be reached
};

const TUnusable kUnusable[] = {
    {"127.0.0.1", "Remote log <127.0.0.1>: not used: no port (host:port expected); lines go to the log file"},
    {"garbage", "Remote log <garbage>: not used: no port (host:port expected); lines go to the log file"},
    {"127.0.0.1:99999",
     "Remote log <127.0.0.1:99999>: not used: port 99999 out of range (1 to 65535); lines go to the log file"},
    {"nosuch.invalid:2514", "Remote log <nosuch.invalid:2514>: no session: no address for the host (", false, true},
    {"127.0.0.1:{port}",
     "Remote log <127.0.0.1:{port}>: no session: Connection refused; lines go to the log file until one is up"},
    {"127.0.0.1:{port}",
     "CRITICAL ERROR LOAD LIBRARY <{bin}/LogClient.so>: cannot open shared object file: No such file or directory; "
     "remote log <127.0.0.1:{port}> not used",
     true},
};

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// The stamped lines of the log that begin with what, after their stamp.
std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.compare(13, what.size(), what) == 0) lines.push_back(line);
  return lines;
}

}  // namespace

// Each remote log that cannot be used is named once, with the reason, when
// the program starts; its lines go to the log files.
TEST(ProgramRemoteLog, AnUnusableTargetIsNamedWithItsReason) {
  for (const TUnusable& unusable : kUnusable) {
    SCOPED_TRACE(unusable.line);
    if (unusable.isolated && system("/usr/bin/unshare --net true") != 0) {
      std::cout << "skipped without network namespaces: " << unusable.setting << "\n";
      continue;
    }
    TProgramCopy copy;
    TPortHold nobody;  // refuses connections
    ASSERT_TRUE(nobody.Take(0));
    const std::string port = std::to_string(nobody.Port());
    std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
        << "[Debug]\r\nMUVABavexSoftswitch=" << Filled(unusable.setting, "{port}", port) << "\r\n";
    if (unusable.removeLibrary) std::filesystem::remove(copy.Bin() + "/LogClient.so");
    const std::string line = Filled(Filled(unusable.line, "{port}", port), "{bin}", copy.Bin());
    RunUntil(
        copy, [&] { return !LinesStartingWith(copy.LogText(), line).empty(); }, unusable.isolated);
    EXPECT_EQ(LinesStartingWith(copy.LogText(), line).size(), 1u) << copy.LogText();
    EXPECT_TRUE(Has(copy.LogText(), "Stop service..OK"));
  }
}
