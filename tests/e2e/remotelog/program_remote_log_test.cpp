// The real program with its remote log pointed at a real rsyslogd: its lines
// reach the server while it is up and the log files while it is not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "tests/common/ProgramCopy.h"
#include "tests/common/SyslogServer.h"

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Runs the program as an application until started() holds, then signals
// the stop event and waits for its end.
void RunUntil(const TProgramCopy& copy, const std::function<bool()>& started) {
  const pid_t pid = copy.Start(copy.Program(), {"run", "3"}, copy.Root() + "/run.out");
  EXPECT_TRUE(WaitUntil(started));
  EXPECT_EQ(copy.Run({}, copy.Bin() + "/stopevent").status, 0);
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(ProgramRemoteLog, LinesGoToTheServerWhileItIsUpElseToTheFile) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=" << server.Address() << "\r\n";

  RunUntil(copy, [&] { return Has(Joined(server.Texts()), "Start service..OK"); });
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); }));
  EXPECT_EQ(server.Messages().empty() ? "" : TSyslogServer::Field(server.Messages().front(), 0),
            "MUVABavexSoftswitch");
  EXPECT_EQ(copy.LogText(), "");

  server.Stop();
  RunUntil(copy, [&] { return Has(copy.LogText(), "Start service..OK"); });
  EXPECT_TRUE(Has(copy.LogText(), "Stop service..OK"));
}
