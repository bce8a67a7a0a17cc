#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestFolder.h"
#include "app/Usomeservice.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"
#include "tests/common/ScmState.h"
#include <thread>

namespace {
const char* const kService = "Test_Service";

// The test service, installed with a mode, in a database of the test's own.
class Scm : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // A service left running by a failed test must not outlive it.
    TServiceRecord record;
    if (ScmLoadRecord(ScmServiceKey(kService), record) && record.pid > 0) kill(record.pid, SIGKILL);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  std::string Report() const { return folder.Path() + "/report"; }
  std::string ReadReport() const {
    std::ifstream in(Report());
    std::string line;
    std::getline(in, line);
    return line;
  }
  void Install(const std::string& mode, const std::string& binary = SCM_TEST_SERVICE) {
    const std::string commandLine = "\"" + binary + "\" " + kService + " " + mode + " \"" + Report() + "\"";
    service = CreateServiceA(manager, kService, "Test service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
  }
  DWORD State() {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return 0;
    return status.dwCurrentState;
  }
  bool WaitState(DWORD state) {
    return WaitUntil([&] { return State() == state; });
  }
  // A stop of the running "linger" service, then an interrogation and a
  // second stop while it is pending: each answers stop pending, and the
  // second stop is refused.
  void StopThenControlsWhilePending() {
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  }

  TTestFolder folder;
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
};
}  // namespace

TEST_F(Scm, StartRunsTheServiceAndStopReachesItsHandler) {
  Install("loop");
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
  EXPECT_EQ(status.dwWaitHint, 5000u);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
  ASSERT_TRUE(WaitState(SERVICE_STOPPED));
  // The dispatcher returned normally once the service had stopped.
  EXPECT_TRUE(WaitUntil([&] { return ReadReport() == "1 0"; })) << ReadReport();

  // It can be started again.
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitState(SERVICE_STOPPED));
}

TEST_F(Scm, InterrogationAfterTheStopRequestReportsStopPending) {
  Install("linger");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  StopThenControlsWhilePending();
  std::ofstream(Report() + ".release") << "go";
  EXPECT_TRUE(WaitState(SERVICE_STOPPED));
}

// While another process holds the lock of the service's records the service
// cannot record what its handler reports: the controls answer all the same
// with the status the handler left.
TEST_F(Scm, AControlAnswersWithTheStatusTheHandlerLeftBeforeItIsRecorded) {
  Install("linger");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  const int lock = open(LockFileOf(geteuid()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  StopThenControlsWhilePending();
  // Recorded once the lock is free.
  close(lock);
  EXPECT_TRUE(WaitState(SERVICE_STOP_PENDING));
  std::ofstream(Report() + ".release") << "go";
  EXPECT_TRUE(WaitState(SERVICE_STOPPED));
}

// A service whose connect and first report meet the lock of its records
// held runs on: its log names the holder, and what it reported is recorded
// once the lock is free, which its start waits for.
TEST_F(Scm, AServiceThatMeetsItsLockHeldRunsOnAndRecordsLater) {
  Install("gate");
  bool started = false;
  std::thread start([&] { started = StartServiceA(service, 0, nullptr); });
  ASSERT_TRUE(WaitState(SERVICE_START_PENDING));
  const int lock = open(LockFileOf(geteuid()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::ofstream(Report() + ".go") << "go";
  const std::string named = "The record of service " + std::string(kService) + " waits for its lock, held by process " +
                            std::to_string(getpid()) + " of user " + UserText(geteuid()) +
                            ": the service runs on and records its state once the lock is free\n";
  const auto log = [&] {
    std::ifstream in(Report() + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_TRUE(WaitUntil([&] { return log() == named; })) << log();
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_START_PENDING));
  close(lock);
  start.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(WaitState(SERVICE_RUNNING));
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitUntil([&] { return ReadReport() == "1 0"; })) << ReadReport();
}

TEST_F(Scm, InstallOverAnExistingServiceKeepsItsCodeAndWritesTheDescription) {
  Install("loop");
  EXPECT_FALSE(InstallService("Display", kService, "New description", true, " 0"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  TServiceRecord record;
  ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kService), record));
  EXPECT_EQ(record.description, "New description");
  EXPECT_EQ(record.currentState, SERVICE_STOPPED);  // nothing was started
}

TEST_F(Scm, ABodyThatThrowsStillReportsStopped) {
  Install("throw");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitState(SERVICE_STOPPED));
  // Not a crash: the wrapper reported the stop and the dispatcher returned.
  EXPECT_TRUE(WaitUntil([&] { return ReadReport() == "1 0"; })) << ReadReport();
}

TEST_F(Scm, ADeadProcessReadsAsStopped) {
  Install("exit");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitState(SERVICE_STOPPED));
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(Scm, StartFailures) {
  // A program that never connects a dispatcher ends: the start times out at
  // once instead of after the full wait.
  Install("loop", "/bin/true");
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(State(), SERVICE_STOPPED);
  ASSERT_TRUE(DeleteService(service));
  CloseServiceHandle(service);
  service = nullptr;

  Install("loop", folder.Path() + "/no-such-program");
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(State(), SERVICE_STOPPED);
}

TEST_F(Scm, DeletingARunningServiceMarksItUntilItStops) {
  Install("loop");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  ASSERT_TRUE(DeleteService(service));
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(CreateServiceA(manager, kService, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

  SC_HANDLE again = OpenServiceA(manager, "TEST_SERVICE", SERVICE_QUERY_STATUS);  // names ignore case
  ASSERT_NE(again, nullptr);
  CloseServiceHandle(again);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitUntil([&] {
    SC_HANDLE h = OpenServiceA(manager, kService, SERVICE_QUERY_STATUS);
    if (h != nullptr) CloseServiceHandle(h);
    return h == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  }));
}

TEST_F(Scm, CreateOpenAndDescription) {
  Install("loop");
  EXPECT_EQ(CreateServiceA(manager, kService, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(OpenServiceA(manager, "Other", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceA(manager, "a/b", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  // A handle without the right is refused.
  SC_HANDLE queryOnly = OpenServiceA(manager, kService, SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_FALSE(StartServiceA(queryOnly, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(queryOnly);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Test_Service", 0,
                          KEY_WRITE | KEY_QUERY_VALUE, &key),
            0);
  const char text[] = "A service\nof two lines";
  EXPECT_EQ(RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const unsigned char*>(text), sizeof text),
            0);
  unsigned char buffer[64] = {};
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "Description", nullptr, nullptr, buffer, &size), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), text);
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Other", 0, KEY_WRITE, &key),
            static_cast<long>(ERROR_FILE_NOT_FOUND));

  // The start type is recorded, for the boot step to act on.
  TServiceRecord record;
  ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kService), record));
  EXPECT_EQ(record.startType, SERVICE_AUTO_START);
  EXPECT_EQ(record.description, text);
}

TEST_F(Scm, RunServiceOutsideTheManagerFails) {
  Install("loop");
  std::atomic<uint8_t> flag{1};
  EXPECT_FALSE(RunService(kService, [] {}, &flag));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(RunService("Other", [] {}, &flag));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ScmDatabase, UnusableDatabaseDeniesAccess) {
  TTestFolder folder;
  std::ofstream(folder.Path() + "/file") << "x";
  setenv("SCM_ROOT", (folder.Path() + "/file/scm").c_str(), 1);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // InstallService keeps the code of the call that failed, not the later
  // description step's.
  EXPECT_FALSE(InstallService("Display", "Name", "Description", true, " 0"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ScmDatabase, ADatabaseOthersCanWriteIsNotTrusted) {
  TTestFolder folder;
  ASSERT_EQ(ScmEnsureDatabase(), 0);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  CloseServiceHandle(manager);
  // Shared by all users it is sticky, as made; writable by others without
  // that, anybody could replace its records.
  struct stat st {};
  ASSERT_EQ(stat((folder.Scm() + "/services").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  chmod((folder.Scm() + "/services").c_str(), 0777);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A link at SCM_ROOT (where anybody could have put one in /var/tmp) is not
// followed: nothing is made through it.
TEST(ScmDatabase, ALinkAtTheRootIsRefused) {
  TTestFolder folder;
  const std::string target = folder.Path() + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(symlink(target.c_str(), folder.Scm().c_str()), 0);
  EXPECT_EQ(ScmEnsureDatabase(), EACCES);
  EXPECT_EQ(CreateEventA(nullptr, true, false, "Test_Event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

// The service database outlives a restart of the machine: by default it is
// on disk, not on a memory file system.
TEST(ScmDatabase, TheDefaultRootIsOnDisk) {
  const std::string kept = std::getenv("SCM_ROOT") != nullptr ? std::getenv("SCM_ROOT") : "";
  unsetenv("SCM_ROOT");
  const std::string root = ScmRootPath();
  if (!kept.empty()) setenv("SCM_ROOT", kept.c_str(), 1);
  struct statfs fs {};
  ASSERT_EQ(statfs(ScmExistingAncestor(root).c_str(), &fs), 0) << root;
  EXPECT_NE(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC)) << root;
  EXPECT_NE(fs.f_type, static_cast<decltype(fs.f_type)>(RAMFS_MAGIC)) << root;
}

// What is made above SCM_ROOT is outside the shared state: folders anybody
// may pass, whatever the umask of its maker.
TEST(ScmDatabase, FoldersMadeAboveTheRootKeepTheirModeUnderAnyUmask) {
  TTestFolder folder;
  setenv("SCM_ROOT", (folder.Path() + "/a/b/scm").c_str(), 1);
  const mode_t old = umask(077);
  const int made = ScmEnsureDatabase();
  umask(old);
  ASSERT_EQ(made, 0);
  for (const std::string& path : {folder.Path() + "/a", folder.Path() + "/a/b"}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
  }
}

TEST(ScmMessages, SystemTexts) {
  EXPECT_EQ(SystemMessageText(1060), "The specified service does not exist as an installed service.");
  EXPECT_EQ(SysErrorMessage(1056), "An instance of the service is already running");
  EXPECT_EQ(SysErrorMessage(5), "Access is denied");
  EXPECT_EQ(SysErrorMessage(1053),
            "The service did not respond to the start or control request in a timely fashion");
}
