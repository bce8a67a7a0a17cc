// A restart of the machine, simulated: every service process ends at once, as
// at a power cut, the service database stays on disk with the records,
// sockets and event files they left, and the machine's service manager runs
// the boot step once. Installed services come back, each as its user.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>

#include "platform/ScmBoot.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"
#include "platform/ScmStart.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"
#include "tests/common/TempFolder.h"

namespace {
const char* const kOne = "MUVABavexSoftswitch_1";
const char* const kTwo = "MUVABavexSoftswitch_2";
const char* const kThree = "MUVABavexSoftswitch_3";
const char* const kFour = "MUVABavexSoftswitch_4";
// Records of another user's that sort before the program's.
const char* const kWaits[] = {"AA_Wait_1", "AA_Wait_2", "AA_Wait_3"};
const char* const kMissing = "AA_Missing";
const char* const kGone = "Gone_Service";

// The boot step running in the background, as the machine's service manager
// runs it, its standard output in a file.
class TBootStep {
 public:
  explicit TBootStep(const TProgramCopy& copy)
      : out_(copy.Root() + "/boot.out"), pid_(copy.Start(copy.Bin() + "/scmboot", {}, out_)) {}
  ~TBootStep() {
    if (!Ended()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TBootStep(const TBootStep&) = delete;
  TBootStep& operator=(const TBootStep&) = delete;

  bool Ended() {
    int status = 0;
    if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }
  bool End() { return WaitUntil([&] { return Ended(); }); }
  int Status() const { return status_; }
  std::string Out() const { return TProgramCopy::ReadFile(out_); }
  // Its lines in order of their text: services start side by side.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Out());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  std::string out_;
  pid_t pid_;
  bool ended_ = false;
  int status_ = -1;
};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class Reboot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    // Every user reaches the folder and may make SCM_ROOT in it, as in /var/tmp.
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    copyA = std::make_unique<TProgramCopy>(&a);
    copyRoot = std::make_unique<TProgramCopy>();
    copyRoot->UseScmRoot(shared.Path() + "/scm");
    // The machine's start made the database, as root.
    ASSERT_TRUE(MakeDatabaseAsAtBoot(shared.Path() + "/scm"));
  }
  void TearDown() override {
    KillServices({kOne, kTwo, kThree, kFour, kMissing, kGone});
    KillServices({std::begin(kWaits), std::end(kWaits)});
    EndProcesses(started);
  }
  // What the command printed, without stamps; user null: root.
  std::string Printed(const TUser* user, const std::vector<std::string>& args) {
    TProgramCopy& copy = user == nullptr ? *copyRoot : *copyA;
    const TRunResult run = copy.Run(args, "", user);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  }
  static bool WaitState(const std::string& name, DWORD state) {
    return WaitUntil([&] { return ServiceState(name) == state; });
  }
  static TServiceRecord Record(const std::string& name) {
    TServiceRecord record;
    EXPECT_TRUE(ScmLoadRecord(ScmServiceKey(name), record)) << name;
    return record;
  }
  // The power cut: the service's process ends at once.
  static void Cut(const std::string& name) {
    const TServiceRecord record = Record(name);
    kill(record.pid, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(record.pid, record.pidStart); })) << name;
  }
  // Sets lines of the service's record file in place ("Key=value" each; a
  // bare "Key=" takes that line out).
  static void Rewrite(const std::string& name, const std::vector<std::string>& lines) {
    const std::string path = ScmServicesFolder() + "/" + ScmServiceKey(name) + ".svc";
    std::istringstream in(TProgramCopy::ReadFile(path));
    std::string text;
    for (std::string line; std::getline(in, line);) {
      bool replaced = false;
      for (const std::string& set : lines) replaced = replaced || line.starts_with(set.substr(0, set.find('=') + 1));
      if (!replaced) text += line + "\n";
    }
    for (const std::string& set : lines)
      if (!set.ends_with("=")) text += set + "\n";
    std::ofstream(path, std::ios::trunc) << text;
  }

  // Records a service for automatic start as the user (null: root), as the
  // program's install does, without starting it.
  static void Create(const TUser* user, const std::string& name, const std::string& commandLine) {
    const auto create = [&] {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE service = manager == nullptr ? nullptr
                                             : CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                                              SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                                              nullptr, nullptr, nullptr, nullptr);
      const int result = service != nullptr ? 0 : 1;
      if (service != nullptr) CloseServiceHandle(service);
      if (manager != nullptr) CloseServiceHandle(manager);
      return result;
    };
    ASSERT_EQ(user == nullptr ? create() : AsUser(*user, create), 0) << name;
  }
  // A's service of segment 1 and root's of segment 2, installed, running,
  // and then cut off.
  void InstallAndCut() {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Printed(&a, {"install", "1"}), "Service was successfully installed\n");
    ASSERT_EQ(Printed(nullptr, {"install", "2"}), "Service was successfully installed\n");
    ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
    ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
    startsTook = std::chrono::steady_clock::now() - start;
    Cut(kOne);
    Cut(kTwo);
  }

  TTempFolder shared{"muva-e2e-reboot"};
  TUser a = FirstUser();
  std::unique_ptr<TProgramCopy> copyA, copyRoot;
  std::vector<pid_t> started;
  // How long the installs of InstallAndCut took to run: what a start costs
  // on this machine now.
  std::chrono::steady_clock::duration startsTook{};
};
}  // namespace

TEST_F(Reboot, TheBootStepStartsEveryAutomaticServiceAsItsUser) {
  ASSERT_EQ(Printed(&a, {"install", "1"}), "Service was successfully installed\n");
  ASSERT_EQ(Printed(nullptr, {"install", "2"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  // One for a start on demand only, which the boot leaves alone.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::string commandLine = "\"" + copyRoot->Program() + "\" 3";
  SC_HANDLE onDemand = CreateServiceA(manager, kThree, "On demand", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(onDemand, nullptr);
  CloseServiceHandle(onDemand);
  CloseServiceHandle(manager);

  Cut(kOne);
  Cut(kTwo);
  // After the restart a process of A's own has the id and start time that
  // the record of A's service names: the record is of an earlier boot, and
  // that process is not the service.
  const pid_t other = StartAsUser(a, [] {
    for (;;) pause();
    return 0;
  });
  started.push_back(other);
  Rewrite(kOne, {"ProcessId=" + std::to_string(other), "ProcessStart=" + std::to_string(ProcessStartTime(other)),
                 "BootId=00000000-0000-4000-8000-000000000000"});
  EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_STOPPED));

  // The boot step, run by root as the machine's service manager runs it.
  const TRunResult boot = copyRoot->Run({}, copyRoot->Bin() + "/scmboot");
  EXPECT_EQ(boot.status, 0) << boot.out;
  // Side by side: in the order they connected.
  EXPECT_TRUE(boot.out == "scmboot: MUVABavexSoftswitch_1 started\nscmboot: MUVABavexSoftswitch_2 started\n" ||
              boot.out == "scmboot: MUVABavexSoftswitch_2 started\nscmboot: MUVABavexSoftswitch_1 started\n")
      << boot.out;
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  EXPECT_EQ(ProcessOwner(Record(kOne).pid), static_cast<long>(a.uid));
  EXPECT_EQ(ProcessOwner(Record(kTwo).pid), 0L);
  EXPECT_NE(Record(kOne).pid, other);
  EXPECT_EQ(ServiceState(kThree), static_cast<DWORD>(SERVICE_STOPPED));

  // Its user manages the service as before.
  EXPECT_EQ(Printed(&a, {"kill", "1"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitState(kOne, SERVICE_STOPPED));
  EXPECT_EQ(Printed(&a, {"run", "-S", "1"}), "Call starting process as service - OK \n");
  EXPECT_TRUE(WaitState(kOne, SERVICE_RUNNING));
}

// A service whose program is gone, and one of a user whose account was
// deleted: the step names each, starts the others and ends well, so that the
// unit that runs it does not fail and stop what it started.
TEST_F(Reboot, TheBootStepNamesWhatItDoesNotStartAndEndsWell) {
  ASSERT_EQ(Printed(nullptr, {"install", "2"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  Cut(kTwo);
  Create(nullptr, kFour, "\"" + shared.Path() + "/removed/MUVABavexSoftswitch\" 4");
  // An id without an account: its user was deleted after the install.
  const TUser gone = SecondUser();
  Create(&gone, kGone, "/bin/sleep 600");

  TBootStep boot(*copyRoot);
  ASSERT_TRUE(boot.End());
  EXPECT_EQ(boot.Status(), 0) << boot.Out();
  EXPECT_EQ(boot.Lines(), Sorted({"scmboot: MUVABavexSoftswitch_2 started", NotStarted(kFour, ERROR_FILE_NOT_FOUND),
                                  "scmboot: Gone_Service skipped: its user " + std::to_string(gone.uid) +
                                      " has no account"}));
  EXPECT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  EXPECT_EQ(ServiceState(kFour), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(ServiceState(kGone), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(Record(kGone).pid, 0);
}

// Files in the database that are no records, many of one user's and a few of
// another's: the step names the first few of each user and counts the rest.
TEST_F(Reboot, TheBootStepNamesAFewFilesOfEachUserThatAreNoRecordsAndCountsTheRest) {
  TUser b{};
  if (!AccountUser(b)) GTEST_SKIP() << "no third user with an account";
  ASSERT_EQ(Printed(nullptr, {"install", "2"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  Cut(kTwo);
  const auto plant = [](const std::string& stem, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string key = stem + std::to_string(100 + i);
      if (!(std::ofstream(ScmServicesFolder() + "/" + key + ".svc") << "Name=Other\nStartType=2\n")) return 1;
    }
    return 0;
  };
  ASSERT_EQ(AsUser(b, [&] { return plant("junk_", 50); }), 0);
  ASSERT_EQ(AsUser(a, [&] { return plant("kludge_", 2); }), 0);

  TBootStep boot(*copyRoot);
  ASSERT_TRUE(boot.End());
  EXPECT_EQ(boot.Status(), 0) << boot.Out();
  const auto refused = [](const std::string& key, const TUser& user) {
    return "scmboot: " + ScmRefusalText(key, {user.uid, "it does not name the service of its file"});
  };
  EXPECT_EQ(boot.Lines(),
            Sorted({"scmboot: MUVABavexSoftswitch_2 started", refused("junk_100", b), refused("junk_101", b),
                    refused("junk_102", b), refused("kludge_100", a), refused("kludge_101", a),
                    "scmboot: 47 more files of user " + UserText(b.uid) + " in " + ScmServicesFolder() +
                        " refused: they are no records"}));
}

// Three users: B holds the lock of B's records (or not), and has three records
// whose programs never connect and one whose program is missing, all of
// which sort before root's and A's. Root's and A's services start all the
// same, side by side with B's, before any wait for one of B's could have run
// out; the step names the holder of the lock while it waits for it, and ends
// well with a line for each of B's.
class RebootOfThreeUsers : public Reboot, public ::testing::WithParamInterface<bool> {};

TEST_P(RebootOfThreeUsers, OneUsersRecordsAndLockCostNobodyElse) {
  const bool lockHeld = GetParam();
  TUser b{};
  if (!AccountUser(b)) GTEST_SKIP() << "no third user with an account";
  InstallAndCut();
  for (const char* name : kWaits) Create(&b, name, "/bin/sleep 600");
  Create(&b, kMissing, "/nonexistent/program");
  pid_t holder = 0;
  if (lockHeld) {
    // B's process takes the lock and keeps it until it is ended.
    holder = HoldDatabaseLock(b);
    ASSERT_GT(holder, 0);
    started.push_back(holder);
  }

  TBootStep boot(*copyRoot);
  const std::string lockLine = "scmboot: the services of user " + UserText(b.uid) + " are locked by process " +
                               std::to_string(holder) + " of user " + UserText(b.uid) +
                               ": their starts wait for it, within the step's bound of " +
                               std::to_string(kScmBootBoundMs / 1000) + " s";
  auto freed = std::chrono::steady_clock::now();
  if (lockHeld) {
    ASSERT_TRUE(WaitUntil([&] { return boot.Out().find(lockLine) != std::string::npos || boot.Ended(); }));
    ASSERT_NE(boot.Out().find(lockLine), std::string::npos) << boot.Out();
    EndProcesses(started);
    freed = std::chrono::steady_clock::now();
  }
  // The step launches root's and A's before B's three waits: root's and A's
  // may run before B's third is launched, so the wait is for both, root's
  // and A's running and B's three start pending.
  const auto waitsPending = [&] {
    return std::all_of(std::begin(kWaits), std::end(kWaits),
                       [](const char* name) { return ServiceState(name) == SERVICE_START_PENDING; });
  };
  ASSERT_TRUE(WaitUntil([&] {
    return (ServiceState(kOne) == SERVICE_RUNNING && ServiceState(kTwo) == SERVICE_RUNNING && waitsPending()) ||
           boot.Ended();
  }));
  const auto took = std::chrono::steady_clock::now() - freed;
  // B's waits are still on: each lasts the start's time-out, and root's and
  // A's did not wait for them.
  EXPECT_FALSE(boot.Ended()) << boot.Out();
  EXPECT_LT(took, std::chrono::milliseconds(kScmStartTimeoutMs));
  for (const char* name : kWaits) EXPECT_EQ(ServiceState(name), static_cast<DWORD>(SERVICE_START_PENDING)) << name;
  EXPECT_EQ(ProcessOwner(Record(kOne).pid), static_cast<long>(a.uid));
  EXPECT_EQ(ProcessOwner(Record(kTwo).pid), 0L);

  // B's programs end before they connect: their starts fail.
  KillServices({std::begin(kWaits), std::end(kWaits)});
  ASSERT_TRUE(boot.End());
  EXPECT_EQ(boot.Status(), 0) << boot.Out();
  std::vector<std::string> expected = {"scmboot: MUVABavexSoftswitch_1 started",
                                       "scmboot: MUVABavexSoftswitch_2 started",
                                       NotStarted(kMissing, ERROR_FILE_NOT_FOUND)};
  for (const char* name : kWaits) expected.push_back(NotStarted(name, ERROR_SERVICE_REQUEST_TIMEOUT));
  if (lockHeld) expected.push_back(lockLine);
  EXPECT_EQ(boot.Lines(), Sorted(expected));
  EXPECT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  EXPECT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
}

INSTANTIATE_TEST_SUITE_P(Lock, RebootOfThreeUsers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Held" : "Free"; });

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The plain files below SCM_ROOT that the user can open, as the user finds
// them: every lock that user could hold.
std::vector<std::string> FilesOpenableAs(const TUser& user, const std::string& skipEnding) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t pid = StartAsUser(user, [&] {
    close(pipeEnds[0]);
    std::string list;
    for (const std::string& path : OpenableFiles(skipEnding)) list += path + "\n";
    return write(pipeEnds[1], list.data(), list.size()) == static_cast<ssize_t>(list.size()) ? 0 : 1;
  });
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// Root's and A's services at the boot while B holds whatever lock B can
// take for the whole step: from a process of B's own that the step never
// sees, or through B's own boot-started records, each running flock on one
// of those files. Root's and A's start as if B were not there, and their
// logs say so.
class RebootBesideALockHolder : public Reboot, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    // A flock service's program holds its lock in its own session.
    for (const std::string& name : flocks) {
      TServiceRecord record;
      if (ScmLoadRecord(ScmServiceKey(name), record) && record.pid > 0) kill(-record.pid, SIGKILL);
    }
    Reboot::TearDown();
  }
  std::vector<std::string> flocks;
};

TEST_P(RebootBesideALockHolder, RootsAndOtherUsersServicesStartAtOnce) {
  const bool throughRecords = GetParam();
  TUser b{};
  if (!AccountUser(b)) GTEST_SKIP() << "no third user with an account";
  InstallAndCut();
  // B has changed the database: whatever B's changes made is there.
  Create(&b, kWaits[0], "/bin/sleep 600");
  const std::vector<std::string> locks = FilesOpenableAs(b, ".svc");
  ASSERT_FALSE(locks.empty());
  if (throughRecords) {
    for (std::size_t i = 0; i < locks.size(); ++i) {
      flocks.push_back("AA_Flock_" + std::to_string(i));
      Create(&b, flocks.back(), "/usr/bin/flock -x " + locks[i] + " /bin/sleep 100");
    }
  } else {
    const pid_t holder = HoldEveryLock(b);
    ASSERT_GT(holder, 0);
    started.push_back(holder);
  }
  const std::size_t logStartsA = CountOf(copyA->LogText(), "Start service..OK");
  const std::size_t logStartsRoot = CountOf(copyRoot->LogText(), "Start service..OK");

  // Half the bound: what B's starts wait for ends sooner, and a slow machine
  // still has the time to start root's and A's.
  setenv("MUVA_TEST_BOOT_BOUND_MS", "30000", 1);
  TBootStep boot(*copyRoot);
  unsetenv("MUVA_TEST_BOOT_BOUND_MS");
  const auto both = [&] {
    const std::string out = boot.Out();
    return out.find("scmboot: MUVABavexSoftswitch_1 started\n") != std::string::npos &&
           out.find("scmboot: MUVABavexSoftswitch_2 started\n") != std::string::npos &&
           CountOf(copyA->LogText(), "Start service..OK") > logStartsA &&
           CountOf(copyRoot->LogText(), "Start service..OK") > logStartsRoot;
  };
  ASSERT_TRUE(WaitUntil([&] { return both() || boot.Ended(); }, 40000));
  ASSERT_TRUE(both()) << boot.Out();
  EXPECT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  EXPECT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
  EXPECT_EQ(copyA->LogText().find("Usage:"), std::string::npos) << copyA->LogText();
  EXPECT_EQ(copyRoot->LogText().find("Usage:"), std::string::npos) << copyRoot->LogText();
}

INSTANTIATE_TEST_SUITE_P(Lock, RebootBesideALockHolder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughItsRecords" : "FromItsOwnProcess";
                         });

// A record written before records named their boot has no BootId= line:
// its boot is not known, so its process, by id and start time, tells
// whether the service runs.
TEST_F(Reboot, ARecordWithoutABootIdIsJudgedByItsProcess) {
  ASSERT_EQ(Printed(&a, {"install", "1"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  Rewrite(kOne, {"BootId="});
  ASSERT_EQ(TProgramCopy::ReadFile(ScmServicesFolder() + "/" + ScmServiceKey(kOne) + ".svc").find("BootId"),
            std::string::npos);
  EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Printed(&a, {"run", "-S", "1"}),
            "Run as service - FAIL <An instance of the service is already running>\n");
  EXPECT_EQ(Printed(&a, {"kill", "1"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitState(kOne, SERVICE_STOPPED));
  EXPECT_TRUE(WaitUntil([&] { return copyA->LogText().find("Stop service..OK") != std::string::npos; }));

  // Such a record whose process has ended reads as stopped, and starts.
  ASSERT_EQ(Printed(&a, {"run", "-S", "1"}), "Call starting process as service - OK \n");
  ASSERT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  Cut(kOne);
  Rewrite(kOne, {"BootId="});
  EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(Printed(&a, {"run", "-S", "1"}), "Call starting process as service - OK \n");
  EXPECT_TRUE(WaitState(kOne, SERVICE_RUNNING));
}

// What the machine's service manager runs at its start is the step above, on
// the database the program uses when SCM_ROOT is not set, and the age-out of
// /var/tmp spares that database: a unit or rule that names another path
// starts nothing after a reboot.
TEST(BootUnit, RunsTheBootStepOnTheDefaultDatabase) {
  const auto lines = [](const std::string& file) {
    std::ifstream in(std::string(MUVA_SOURCE_DIR) + "/tools/scmboot/" + file);
    std::vector<std::string> read;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') read.push_back(line);
    return read;
  };
  const std::vector<std::string> unit = lines("muva-scmboot.service");
  const auto has = [&](const std::string& line) { return std::find(unit.begin(), unit.end(), line) != unit.end(); };
  EXPECT_TRUE(has("ExecStart=/usr/local/sbin/scmboot"));
  EXPECT_TRUE(has(std::string("Environment=SCM_ROOT=") + kScmDefaultRoot));
  EXPECT_TRUE(has("Type=oneshot"));
  EXPECT_TRUE(has("WantedBy=multi-user.target"));
  // The step ends within its own bound, and the unit waits longer than that:
  // a unit that ran out of time would stop every service it started.
  const auto start = std::find_if(unit.begin(), unit.end(), [](const std::string& line) {
    return line.starts_with("TimeoutStartSec=");
  });
  ASSERT_NE(start, unit.end());
  EXPECT_GT(std::stoi(start->substr(std::string("TimeoutStartSec=").size())) * 1000, kScmBootBoundMs) << *start;
  // The database's folders made as root with their modes, and kept from the
  // age-out. No lock file is shared: each user's is in the user's own folder.
  const std::string root = kScmDefaultRoot;
  EXPECT_EQ(lines("muva-scm.tmpfiles"),
            (std::vector<std::string>{"d " + root + " 1777 root root -", "d " + root + "/services 1777 root root -",
                                      "d " + root + "/run 1777 root root -", "d " + root + "/events 1777 root root -",
                                      "x " + root}));

  // The machine's own check of the unit, with the step where this build has it.
  if (std::system("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "no systemd-analyze here";
  TTempFolder folder{"muva-boot-unit"};
  std::ofstream out(folder.Path() + "/muva-scmboot.service");
  for (const std::string& line : unit)
    out << (line.starts_with("ExecStart=") ? std::string("ExecStart=") + MUVA_BIN_DIR + "/scmboot" : line) << "\n";
  out.close();
  const std::string verify = "systemd-analyze verify '" + folder.Path() + "/muva-scmboot.service' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << verify;
}

// More records of one user than the step can launch within its bound, each
// of a program that is missing: root's and A's services, launched in turn
// with B's first ones, are told as started while B's launches still go on,
// and the records the bound left unlaunched are told so, a few by name and
// the rest counted, not as starts that had no answer.
TEST_F(Reboot, ManyRecordsOfOneUserHoldUpNobodyElsesLinesAndTheUnlaunchedAreCounted) {
  TUser b{};
  if (!AccountUser(b)) GTEST_SKIP() << "no third user with an account";
  InstallAndCut();
  constexpr int kMany = 3000;
  const auto many = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "AA_Many_%04d", i);
    return std::string(name);
  };
  const auto creating = std::chrono::steady_clock::now();
  ASSERT_EQ(AsUser(b,
                   [&] {
                     SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
                     for (int i = 0; manager != nullptr && i < kMany; ++i) {
                       SC_HANDLE service = CreateServiceA(
                           manager, many(i).c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/nonexistent/program", nullptr, nullptr,
                           nullptr, nullptr, nullptr);
                       if (service == nullptr) return 1;
                       CloseServiceHandle(service);
                     }
                     return manager != nullptr ? 0 : 1;
                   }),
            0);

  // The step's bound is to cover the read of every record (no longer than
  // their making) and root's and A's starts, on a busy machine too, and end
  // long before B's launches: each of those costs a process of its own.
  const auto ms = [](std::chrono::steady_clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const int boundMs = std::max(5000, ms(std::chrono::steady_clock::now() - creating) + 3 * ms(startsTook));
  std::vector<std::string> lines;
  // The step in this process, with a shorter bound, its lines as they come.
  ASSERT_EQ(ScmStartAutomaticServices([&](const std::string& line) { lines.push_back(line); }, boundMs), ERROR_SUCCESS);
  const std::string launchFailed = " not started: " + SystemMessageText(ERROR_FILE_NOT_FOUND) + " (2)";
  const std::string ranOut =
      " not started: not launched within the step's bound of " + std::to_string(boundMs / 1000) + " s";
  const std::string countedStem = " more services of user " + UserText(b.uid) + ranOut;
  std::ptrdiff_t lastLaunch = -1;
  int launched = 0;
  int named = 0;
  int counted = 0;
  std::vector<std::string> others;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("AA_Many_") && line.ends_with(launchFailed)) {
      ++launched;
      lastLaunch = static_cast<std::ptrdiff_t>(i);
    } else if (line.starts_with("AA_Many_") && line.ends_with(ranOut)) {
      ++named;
    } else if (line.ends_with(countedStem)) {
      counted += std::stoi(line);
    } else {
      others.push_back(line);
    }
  }
  // No line says a start had no answer.
  EXPECT_EQ(Sorted(others), Sorted({std::string(kOne) + " started", std::string(kTwo) + " started"}));
  // Told while B's launches went on, not after the last of them.
  for (const char* own : {kOne, kTwo}) {
    const auto line = std::find(lines.begin(), lines.end(), std::string(own) + " started");
    EXPECT_LT(line - lines.begin(), lastLaunch) << own;
  }
  EXPECT_EQ(named, kScmBootNamedPerUser);
  EXPECT_GT(counted, 0);
  EXPECT_EQ(launched + named + counted, kMany);
  EXPECT_TRUE(WaitState(kOne, SERVICE_RUNNING));
  EXPECT_TRUE(WaitState(kTwo, SERVICE_RUNNING));
}
