// A restart of the machine, simulated: every service process ends at once, as
// at a power cut, the service database stays on disk with the records,
// sockets and event files they left, and the machine's service manager runs
// the boot step once. Installed services come back, each as its user.
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"
#include "tests/common/TempFolder.h"

namespace {
const char* const kOne = "MUVABavexSoftswitch_1";
const char* const kTwo = "MUVABavexSoftswitch_2";
const char* const kThree = "MUVABavexSoftswitch_3";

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
    KillServices({kOne, kTwo, kThree});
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

  TTempFolder shared{"muva-e2e-reboot"};
  TUser a = FirstUser();
  std::unique_ptr<TProgramCopy> copyA, copyRoot;
  std::vector<pid_t> started;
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
  EXPECT_EQ(boot.out, "scmboot: MUVABavexSoftswitch_1 started\nscmboot: MUVABavexSoftswitch_2 started\n");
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
  // The database's folders and lock file made as root with their modes, and
  // kept from the age-out.
  const std::string root = kScmDefaultRoot;
  EXPECT_EQ(lines("muva-scm.tmpfiles"),
            (std::vector<std::string>{"d " + root + " 1777 root root -", "d " + root + "/services 1777 root root -",
                                      "d " + root + "/run 1777 root root -", "d " + root + "/events 1777 root root -",
                                      "f " + root + "/services/.lock 0644 root root -", "x " + root}));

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
