// The commands that only ask or signal, with a remote log server that never
// answers: they do not try the server at all (so nothing of it can hold them
// up) and write their lines to the log file; running the system does try it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/common/ProgramCopy.h"
#include "tests/common/SilentListener.h"

namespace {

struct TAsking {
  const char* title;  // the case's name
  std::vector<std::string> args;
  std::string logged;  // what the log file holds after it
};

void PrintTo(const TAsking& c, std::ostream* os) { *os << c.title; }

const TAsking kAsking[] = {
    {"NoParameter", {}, "Usage:"},
    {"Help", {"/?"}, "Usage:"},
    {"Kill", {"kill"}, "Stop service - FAIL <"},
    {"KillOfASegmentNotInstalled", {"kill", "9"}, "Usage:"},
    {"StartAsAService", {"run", "-S", "9"}, "(segment 9) is not installed"},
};

// The program with its remote log pointed at the listener.
void PointAt(const TProgramCopy& copy, const TSilentListener& server) {
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=127.0.0.1:" << server.Port() << "\r\n";
}

class AskingCommands : public ::testing::TestWithParam<TAsking> {};

TEST_P(AskingCommands, DoNotTryTheRemoteLog) {
  TProgramCopy copy;
  TSilentListener server;
  ASSERT_GT(server.Port(), 0);
  PointAt(copy, server);
  const TRunResult run = copy.Run(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(server.Connected());
  EXPECT_NE(copy.LogText().find(GetParam().logged), std::string::npos) << copy.LogText();
}

INSTANTIATE_TEST_SUITE_P(Commands, AskingCommands, ::testing::ValuesIn(kAsking),
                         [](const ::testing::TestParamInfo<TAsking>& info) { return std::string(info.param.title); });

// The same server is tried by the running system: the cases above would see
// its connection.
TEST(AskingCommands, RunningTheSystemTriesTheRemoteLog) {
  TProgramCopy copy;
  TSilentListener server;
  ASSERT_GT(server.Port(), 0);
  PointAt(copy, server);
  const pid_t app = copy.Start(copy.Program(), {"run", "3"}, copy.Root() + "/app.out");
  EXPECT_TRUE(WaitUntil([&] { return server.Connected(); }));
  EXPECT_TRUE(WaitUntil([&] { return copy.LogText().find("Start service..OK") != std::string::npos; }));
  EXPECT_EQ(copy.Run({}, copy.Bin() + "/stopevent").status, 0);
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(app, &status, WNOHANG) == app; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
