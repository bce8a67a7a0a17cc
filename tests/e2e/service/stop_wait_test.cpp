// stopevent --wait, and --service with it: the statuses a script tells apart
// (stopped, nothing was running, still running at the bound), and a stop that
// returns only once the program has ended. A service that does not answer its
// stop still runs: never "nothing was running".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "platform/Scm.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"

namespace {
constexpr const char* kService = "MUVABavexSoftswitch_0";

class StopWait : public ::testing::Test {
 protected:
  void TearDown() override { KillServices({kService}); }

  TRunResult StopEvent(const std::vector<std::string>& args) const {
    TRunResult run = copy_.Run(args, copy_.Bin() + "/stopevent");
    run.out += TProgramCopy::ReadFile(copy_.Root() + "/run.out.err");
    return run;
  }
  // The program as an application, once it runs.
  pid_t Application() {
    const std::string out = copy_.Root() + "/app.out";
    const pid_t pid = copy_.Start(copy_.Program(), {"run"}, out);
    EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
    return pid;
  }
  // The service, once it runs.
  void Service() {
    EXPECT_EQ(WithoutStamps(copy_.Run({"install", "0"}).out), "Service was successfully installed\n");
    EXPECT_TRUE(WaitUntil([] { return ServiceState(kService) == SERVICE_RUNNING; }));
  }
  static bool Ended(pid_t child) {
    int status = 0;
    return waitpid(child, &status, WNOHANG) == child;
  }

  TProgramCopy copy_;
};

TEST_F(StopWait, AnApplicationHasEndedWhenTheWaitReturns) {
  const pid_t app = Application();
  const TRunResult run = StopEvent({"--wait", "60"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Ended(app));
  EXPECT_EQ(run.out, "stopevent: stopped: process " + std::to_string(app) + " ended\n");
  EXPECT_NE(copy_.LogText().find("Stop service..OK"), std::string::npos);

  const TRunResult none = StopEvent({"--wait", "60"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "stopevent: no program instance holds the stop event\n");
}

// One that cannot end (stopped by SIGSTOP) is named at the bound; it ends by
// the signal once it goes on.
TEST_F(StopWait, AnApplicationThatDoesNotEndInTimeIsNamed) {
  const pid_t app = Application();
  kill(app, SIGSTOP);
  const TRunResult run = StopEvent({"--wait", "1"});
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_EQ(run.out, "stopevent: process " + std::to_string(app) + " still running 1 s after the signal\n");
  kill(app, SIGCONT);
  EXPECT_TRUE(WaitUntil([&] { return Ended(app); }));
}

TEST_F(StopWait, AServiceReadsAsStoppedWhenTheWaitReturns) {
  const TRunResult absent = StopEvent({"--service", "0", "--wait", "60"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.out,
            std::string("stopevent: service ") + kService +
                " cannot be stopped: The specified service does not exist as an installed service. (1060)\n");

  Service();
  const TRunResult run = StopEvent({"--service", "0", "--wait", "60"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, std::string("stopevent: service ") + kService + " stopped\n");
  EXPECT_EQ(ServiceState(kService), static_cast<DWORD>(SERVICE_STOPPED));

  const TRunResult again = StopEvent({"--service", "0", "--wait", "60"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, std::string("stopevent: service ") + kService + " is not running\n");
}

// Stopped by SIGSTOP, the service cannot answer the stop request: still
// running (3) with the reason, at the bound of --wait (not after the
// request's own 30 s), and without --wait once the request has failed. It
// takes the stop once it goes on.
TEST_F(StopWait, AServiceThatDoesNotAnswerItsStopIsStillRunning) {
  const std::string noAnswer =
      "The service did not respond to the start or control request in a timely fashion. (1053)";
  struct TCase {
    bool wait;
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<TCase> cases = {
      {true,
       {"--service", "0", "--wait", "1"},
       std::string("stopevent: service ") + kService + " still running 1 s after the stop was asked: " + noAnswer +
           "\n"},
      {false,
       {"--service", "0"},
       std::string("stopevent: service ") + kService + " still running, the stop was not taken: " + noAnswer + "\n"},
  };
  Service();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.wait ? "--wait" : "no --wait");
    if (ServiceState(kService) != SERVICE_RUNNING) {
      copy_.Run({"run", "-S", "0"});
      ASSERT_TRUE(WaitUntil([] { return ServiceState(kService) == SERVICE_RUNNING; }));
    }
    TServiceRecord record;
    ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kService), record));
    ASSERT_EQ(kill(record.pid, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const TRunResult run = StopEvent(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_EQ(run.out, c.said);
    // The bound is the caller's: far below the request's own 30 s, however
    // busy the machine.
    if (c.wait) {
      EXPECT_LT(took, std::chrono::seconds(20));
    }
    kill(record.pid, SIGCONT);
    EXPECT_TRUE(WaitUntil([] { return ServiceState(kService) == SERVICE_STOPPED; }));
  }
}

TEST_F(StopWait, ABadArgumentGivesTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--wait"}, {"--wait", "x"}, {"--wait", "-1"}, {"--service", "a"}, {"now"}}) {
    const TRunResult run = StopEvent(args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_TRUE(run.out.starts_with("usage: ")) << run.out;
  }
}
}  // namespace
