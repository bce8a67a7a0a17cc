// The program run by two users and root against one SCM_ROOT, each user from a
// copy of their own: no user's commands stand in another user's way, a user
// stops only their own instances, root stops any.
#include <gtest/gtest.h>
#include <csignal>
#include <memory>
#include <sys/stat.h>

#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"

namespace {
class MultiUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    // Every user reaches the folder and may make SCM_ROOT in it, as in /var/tmp.
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    copyA = std::make_unique<TProgramCopy>(&a);
    copyB = std::make_unique<TProgramCopy>(&b);
    copyRoot = std::make_unique<TProgramCopy>();
    copyRoot->UseScmRoot(Scm());
  }
  void TearDown() override {
    KillServices({"MUVABavexSoftswitch_1", "MUVABavexSoftswitch_2"});
    EndProcesses(started);
  }
  std::string Scm() const { return shared.Path() + "/scm"; }
  TProgramCopy& CopyOf(const TUser* user) { return user == &a ? *copyA : user == &b ? *copyB : *copyRoot; }
  // What the command printed, without stamps; user null: root.
  std::string Printed(const TUser* user, const std::vector<std::string>& args) {
    const TRunResult run = CopyOf(user).Run(args, "", user);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  }
  // The exit status of the user's stopevent.
  int StopEvent(const TUser* user) {
    TProgramCopy& copy = CopyOf(user);
    return copy.Run({}, copy.Bin() + "/stopevent", user).status;
  }
  // Runs segment as an application of the user until its first line is out.
  pid_t RunApplication(const TUser* user, const std::string& segment) {
    TProgramCopy& copy = CopyOf(user);
    const std::string out = Output(user, segment);
    const pid_t pid = copy.Start(copy.Program(), {"run", segment}, out, user);
    started.push_back(pid);
    EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
    return pid;
  }
  std::string Output(const TUser* user, const std::string& segment) {
    return CopyOf(user).Root() + "/app" + segment + ".out";
  }
  // True when the application ended by its stop event (exit status 0; a
  // signal would end it without one).
  bool Ended(pid_t pid) {
    int status = -1;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return false;
    std::erase(started, pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  static bool WaitState(const std::string& name, DWORD state) {
    return WaitUntil([&] { return ServiceState(name) == state; });
  }
  static long ServiceOwner(const std::string& name) {
    TServiceRecord record;
    return ScmLoadRecord(ScmServiceKey(name), record) ? ProcessOwner(record.pid) : -1;
  }

  TTempFolder shared{"muva-e2e-users"};
  TUser a = FirstUser();
  TUser b = SecondUser();
  std::unique_ptr<TProgramCopy> copyA, copyB, copyRoot;
  std::vector<pid_t> started;
};

const char* const kOne = "MUVABavexSoftswitch_1";
const char* const kTwo = "MUVABavexSoftswitch_2";
}  // namespace

TEST_F(MultiUser, AfterOneUsersRunAnotherUsersRunGetsItsStopEvent) {
  // A's run ends at once by Ctrl+C, as a console program does: the event's
  // file stays behind, held by nobody.
  const pid_t first = RunApplication(&a, "1");
  kill(first, SIGINT);
  EXPECT_EQ(ExitStatus(first), -1);
  std::erase(started, first);

  const pid_t second = RunApplication(&b, "2");
  // A has no instance left to stop, and cannot stop B's.
  EXPECT_EQ(StopEvent(&a), 1);
  EXPECT_TRUE(Running(second));
  EXPECT_EQ(StopEvent(&b), 0);
  EXPECT_TRUE(Ended(second));
}

TEST_F(MultiUser, CommandsThatChangeNothingCreateNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {}, {"/?"}, {"kill"}, {"kill", "3"}, {"uninstall", "3"}, {"run", "-S", "3"}, {"abc"}, {"3"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.empty() ? "no parameter" : args[0]);
    CopyOf(&a).Run(args, "", &a);
    EXPECT_FALSE(std::filesystem::exists(Scm()));
  }
  EXPECT_EQ(StopEvent(&a), 1);
  EXPECT_FALSE(std::filesystem::exists(Scm()));
}

// The shared folders made beforehand, as the administrator's set-up makes
// them, but no lock file yet: commands that change nothing make none, a
// user's or root's.
TEST_F(MultiUser, CommandsThatChangeNothingMakeNoLockFile) {
  ASSERT_TRUE(MakeSharedFolders(Scm()));
  const std::vector<std::vector<std::string>> commands = {
      {}, {"/?"}, {"kill"}, {"kill", "3"}, {"uninstall", "3"}, {"run", "-S", "3"}};
  for (const TUser* user : {static_cast<const TUser*>(&a), static_cast<const TUser*>(nullptr)}) {
    const std::string lock = LockFileOf(user == nullptr ? 0 : user->uid);
    for (const auto& args : commands) {
      SCOPED_TRACE(args.empty() ? "no parameter" : args[0]);
      CopyOf(user).Run(args, "", user);
      EXPECT_FALSE(std::filesystem::exists(lock));
    }
    const pid_t run = RunApplication(user, "3");
    EXPECT_EQ(StopEvent(user), 0);
    EXPECT_TRUE(Ended(run));
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
}

TEST_F(MultiUser, AnotherUserInstallsAfterTheFirstUsersCommands) {
  // Made at the machine's start: root (this test) looks at the services.
  ASSERT_TRUE(MakeDatabaseAsAtBoot(Scm()));
  EXPECT_EQ(Printed(&a, {"kill"}), "Stop service - FAIL <The specified service does not exist as an installed service>\n");
  const pid_t run = RunApplication(&a, "3");
  EXPECT_EQ(StopEvent(&a), 0);
  EXPECT_TRUE(Ended(run));
  EXPECT_EQ(Printed(&a, {"install", "1"}), "Service was successfully installed\n");

  EXPECT_EQ(Printed(&b, {"install", "2"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  // A segment's service is the machine's, whoever installed it.
  EXPECT_EQ(Printed(&b, {"install", "1"}), "MUVA Softswitch for Bavex hardware (segment 1) is already installed\n");
}

TEST_F(MultiUser, AUserStopsOnlyTheirOwnServiceAndRootAny) {
  ASSERT_TRUE(MakeDatabaseAsAtBoot(Scm()));
  ASSERT_EQ(Printed(&a, {"install", "1"}), "Service was successfully installed\n");
  ASSERT_EQ(Printed(&b, {"install", "2"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  EXPECT_EQ(ServiceOwner(kOne), static_cast<long>(a.uid));
  EXPECT_EQ(ServiceOwner(kTwo), static_cast<long>(b.uid));

  // A may not stop, start or uninstall B's service, nor B A's.
  EXPECT_EQ(Printed(&a, {"kill", "2"}), "Stop service - FAIL <Access is denied>\n");
  EXPECT_EQ(Printed(&b, {"kill", "1"}), "Stop service - FAIL <Access is denied>\n");
  EXPECT_EQ(Printed(&a, {"run", "-S", "2"}), "Run as service - FAIL <Access is denied>\n");
  EXPECT_EQ(Printed(&a, {"uninstall", "2"}), "Failed to uninstall service, code 5\n");
  EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(ServiceState(kTwo), static_cast<DWORD>(SERVICE_RUNNING));

  // Root stops both; a start by root runs the service as the user who installed it.
  EXPECT_EQ(Printed(nullptr, {"kill", "1"}), "Call stopping service - OK\n");
  EXPECT_EQ(Printed(nullptr, {"kill", "2"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitState(kOne, SERVICE_STOPPED));
  EXPECT_TRUE(WaitState(kTwo, SERVICE_STOPPED));
  EXPECT_EQ(Printed(nullptr, {"run", "-S", "2"}), "Call starting process as service - OK \n");
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  EXPECT_EQ(ServiceOwner(kTwo), static_cast<long>(b.uid));
  // B still manages what root started for it; root uninstalls A's.
  EXPECT_EQ(Printed(&b, {"kill", "2"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitState(kTwo, SERVICE_STOPPED));
  EXPECT_EQ(Printed(nullptr, {"uninstall", "1"}), "Service was successfully uninstalled\n");
  EXPECT_EQ(ServiceState(kOne), 0u);
}

TEST_F(MultiUser, AUserStopsOnlyTheirOwnApplicationsAndRootAll) {
  ASSERT_TRUE(MakeDatabaseAsAtBoot(Scm()));
  const pid_t ofA = RunApplication(&a, "1");
  const pid_t ofB = RunApplication(&b, "2");
  // A's stop event ends A's instance only.
  EXPECT_EQ(StopEvent(&a), 0);
  EXPECT_TRUE(Ended(ofA));
  EXPECT_TRUE(Running(ofB));

  // Root's ends every user's.
  const pid_t again = RunApplication(&a, "3");
  const pid_t ofRoot = RunApplication(nullptr, "4");
  EXPECT_EQ(StopEvent(nullptr), 0);
  EXPECT_TRUE(Ended(again));
  EXPECT_TRUE(Ended(ofB));
  EXPECT_TRUE(Ended(ofRoot));
  EXPECT_EQ(StopEvent(nullptr), 1);
}
