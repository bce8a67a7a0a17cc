// The stand-ins' shared state with two users and root: no user's use of it
// stands in another user's way, and root manages what any user made.
#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <functional>
#include <map>
#include <set>

#include "tests/common/OtherUser.h"
#include "tests/common/ScmState.h"
#include "TestFolder.h"
#include "platform/Event.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"

namespace {
const char* const kEvent = "Test_Stop_Event";

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

long Owner(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

// A scratch folder that every user reaches and may make SCM_ROOT in, as in
// /var/tmp; SCM_ROOT itself does not exist before the case, unless the case
// makes it as the machine's start does (root uses no shared folder another
// user made).
class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
  }
  void TearDown() override { EndProcesses(started); }
  // A process of the user that holds the event until it is signalled: exit
  // status 0 then, 1 when it could not make it (or, fresh, found it made
  // already), 2 on time-out.
  pid_t Holder(const TUser& user, bool fresh = true) {
    const pid_t pid = StartAsUser(user, [fresh] {
      HANDLE event = CreateEventA(nullptr, true, false, kEvent);
      if (event == nullptr || (fresh && GetLastError() != ERROR_SUCCESS)) return 1;
      return WaitForSingleObject(event, 60000) == WAIT_OBJECT_0 ? 0 : 2;
    });
    started.push_back(pid);
    return pid;
  }
  // Waits until the user's event is held (it can be opened).
  bool Held(const TUser& user) {
    return WaitUntil([&] {
      return AsUser(user, [] {
               HANDLE event = OpenEventA(SYNCHRONIZE, false, kEvent);
               return event != nullptr && CloseHandle(event) ? 0 : 1;
             }) == 0;
    });
  }
  int Finish(pid_t pid) {
    std::erase(started, pid);
    return ExitStatus(pid);
  }
  // A fresh holder of the user's event that signal (0 when it signalled) ends:
  // the holder's exit status, -1 when it never held the event.
  int HeldUntil(const TUser& user, const std::function<int()>& signal) {
    const pid_t holder = Holder(user);
    if (!Held(user)) return -1;
    EXPECT_EQ(signal(), 0);
    return Finish(holder);
  }
  // Makes SCM_ROOT and its shared folders as the caller, as their first maker.
  bool MakeSharedFolders() const { return ::MakeSharedFolders(folder.Scm()); }
  // Makes them as the machine's start does.
  bool MakeDatabaseAsAtBoot() const { return ::MakeDatabaseAsAtBoot(folder.Scm()); }

  TTestFolder folder;
  TUser a = FirstUser();
  TUser b = SecondUser();
  std::vector<pid_t> started;
};

// Signals the event as seen by the caller: 0 when it was open and is set.
int Signal() {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, false, kEvent);
  if (event == nullptr) return 1;
  const bool set = SetEvent(event);
  CloseHandle(event);
  return set ? 0 : 2;
}
}  // namespace

TEST_F(TwoUsers, AnEventNobodyHoldsIsMadeAfreshByTheNextUser) {
  ASSERT_TRUE(MakeDatabaseAsAtBoot());
  // A signals its event and ends: its file stays behind, held by nobody.
  ASSERT_EQ(AsUser(a, [] {
              HANDLE event = CreateEventA(nullptr, true, false, kEvent);
              return event != nullptr && SetEvent(event) ? 0 : 1;
            }),
            0);
  // Nobody holds an event: there is none to signal, for B, A or root.
  EXPECT_EQ(AsUser(b, Signal), 1);
  EXPECT_EQ(AsUser(a, Signal), 1);
  EXPECT_EQ(Signal(), 1);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // B makes it afresh, unsignalled, and can signal it.
  EXPECT_EQ(HeldUntil(b, [&] { return AsUser(b, Signal); }), 0);
  // So can A again, after B, and root signals A's.
  EXPECT_EQ(HeldUntil(a, Signal), 0);
}

TEST_F(TwoUsers, EachUserSignalsTheirOwnInstancesAndRootEveryUsers) {
  ASSERT_TRUE(MakeDatabaseAsAtBoot());
  const pid_t first = Holder(a);
  ASSERT_TRUE(Held(a));
  const pid_t second = Holder(a, false);
  const pid_t other = Holder(b);
  ASSERT_TRUE(Held(b));
  // Every event file is its user's own, for them and root only.
  for (const TUser& user : {a, b}) {
    EXPECT_EQ(AsUser(user, [] {
                struct stat st {};
                return stat(TNamedEvent::FilePath(kEvent).c_str(), &st) == 0 && st.st_uid == geteuid() &&
                               (st.st_mode & 0777) == 0600
                           ? 0
                           : 1;
              }),
              0);
  }

  // One signal of A ends both of A's holders, none of B's.
  EXPECT_EQ(AsUser(a, Signal), 0);
  EXPECT_EQ(Finish(first), 0);
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(AsUser(b, [] {
              HANDLE event = OpenEventA(SYNCHRONIZE, false, kEvent);
              return event != nullptr && WaitForSingleObject(event, 0) == WAIT_TIMEOUT ? 0 : 1;
            }),
            0);

  // Root's one signal ends the holders of both users.
  const pid_t third = Holder(a);
  ASSERT_TRUE(Held(a));
  EXPECT_EQ(Signal(), 0);
  EXPECT_EQ(Finish(third), 0);
  EXPECT_EQ(Finish(other), 0);

  // Root's own event is root's alone: B's signal does not reach it.
  HANDLE mine = CreateEventA(nullptr, true, false, kEvent);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const pid_t late = Holder(b);
  ASSERT_TRUE(Held(b));
  EXPECT_EQ(AsUser(b, Signal), 0);
  EXPECT_EQ(Finish(late), 0);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
  CloseHandle(mine);
}

TEST_F(TwoUsers, NamesAnotherUserPlantedKeepNoUserFromTheirEvent) {
  const std::string kept = folder.Path() + "/kept";
  ASSERT_EQ(AsUser(a, [&] { return std::ofstream(kept) << "kept" ? 0 : 1; }), 0);
  // B plants, under each name A's event may take, a link to A's file, or a
  // file or folder of B's.
  ASSERT_TRUE(MakeDatabaseAsAtBoot());
  const std::string events = folder.Scm() + "/events/";
  const std::string uid = std::to_string(a.uid);
  ASSERT_EQ(AsUser(b, [&] {
              return symlink(kept.c_str(), (events + kEvent + "." + uid).c_str()) == 0 &&
                             mkdir((events + uid).c_str(), 0700) == 0 &&
                             std::ofstream(events + uid + "/" + kEvent)
                         ? 0
                         : 1;
            }),
            0);

  // A makes, holds and signals an event of A's own; root's signal reaches it.
  EXPECT_EQ(HeldUntil(a, [&] { return AsUser(a, Signal); }), 0);
  EXPECT_EQ(HeldUntil(a, Signal), 0);
  // Nothing planted was written or taken for anybody's event.
  EXPECT_EQ(AsUser(a, [&] {
              std::ifstream in(kept);
              std::string text;
              return std::getline(in, text) && text == "kept" ? 0 : 1;
            }),
            0);
  EXPECT_EQ(std::filesystem::file_size(events + uid + "/" + kEvent), 0u);
  EXPECT_EQ(Owner(events + uid), static_cast<long>(b.uid));
  EXPECT_EQ(AsUser(b, Signal), 1);
}

// B plants what it can where a lock of the database once was, and A's own
// lock is no plain file of A's (a link, a pipe, a folder, root's file put
// there): what B planted costs A nothing, while A's own lock that cannot be
// taken fails A's change at once with its code and a line that names it.
// None hangs and none goes on without the lock.
TEST_F(TwoUsers, ALockFileThatCannotBeTakenFailsTheCommand) {
  const std::string shared = folder.Scm() + "/services/.lock";
  const std::string own = folder.Scm() + "/run/" + std::to_string(a.uid);
  const std::string lock = own + "/.lock";
  const std::string other = folder.Path() + "/other";
  const std::string key = "a_service";
  auto install = [&](DWORD expected) {
    return [&, expected] {
      alarm(10);  // a command that hangs ends here
      std::string logged;
      static std::string* into = nullptr;
      into = &logged;
      ScmSetLogProc([](const std::string& text) { *into += text + "\n"; });
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager == nullptr) return 1;
      SC_HANDLE service = CreateServiceA(manager, "A_Service", "A_Service", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
      if (expected == ERROR_SUCCESS) return service != nullptr ? 0 : 2;
      if (service != nullptr || GetLastError() != expected) return 3;
      return logged.find("Lock file " + lock + " of user ") != std::string::npos ? 0 : 4;
    };
  };
  ASSERT_EQ(AsUser(b, [&] { return MakeSharedFolders() && std::ofstream(other) ? 0 : 1; }), 0);
  const std::vector<std::pair<const char*, std::function<bool()>>> sharedPlants = {
      {"a pipe", [&] { return mkfifo(shared.c_str(), 0666) == 0; }},
      {"a link", [&] { return symlink(other.c_str(), shared.c_str()) == 0; }},
      {"a file A cannot read", [&] { return std::ofstream(shared) && chmod(shared.c_str(), 0600) == 0; }},
  };
  for (const auto& [what, plant] : sharedPlants) {
    ASSERT_EQ(AsUser(b, [&] { return plant() ? 0 : 1; }), 0) << what;
    EXPECT_EQ(AsUser(a, install(ERROR_SUCCESS)), 0) << what;
    EXPECT_TRUE(Exists(folder.Scm() + "/services/" + key + ".svc")) << what;
    std::filesystem::remove(folder.Scm() + "/services/" + key + ".svc");
    std::filesystem::remove(shared);
  }
  // A's own lock, as A's first change of a record makes it.
  ASSERT_EQ(AsUser(a, [] { return TScmDatabase().Lock(0) == ERROR_SUCCESS ? 0 : 1; }), 0);
  ASSERT_TRUE(Exists(lock));
  const std::vector<std::pair<const char*, std::function<bool()>>> ownPlants = {
      {"a pipe", [&] { return mkfifo(lock.c_str(), 0666) == 0; }},
      {"a link", [&] { return symlink(other.c_str(), lock.c_str()) == 0; }},
      {"a folder", [&] { return mkdir(lock.c_str(), 0755) == 0; }},
      {"root's file", [&] { return std::ofstream(lock) && chmod(lock.c_str(), 0644) == 0; }},
  };
  for (const auto& [what, plant] : ownPlants) {
    std::filesystem::remove(lock);
    ASSERT_TRUE(plant()) << what;
    EXPECT_EQ(AsUser(a, install(ERROR_ACCESS_DENIED)), 0) << what;
    EXPECT_FALSE(Exists(folder.Scm() + "/services/" + key + ".svc")) << what;
  }
}

// Two users install one name at the same moment, again and again: one gets
// it and the other is told it exists (1073), however their steps meet; one
// whose look-up found no record meets the other's while it takes its lock.
TEST_F(TwoUsers, OfTwoInstallsOfOneNameAtOnceTheLoserIsToldItExists) {
  ASSERT_TRUE(MakeDatabaseAsAtBoot());
  // 0 installed, 1 exists, 2 access denied, 3 any other failure.
  auto install = [](const int(&go)[2]) {
    return [in = go[0], out = go[1]] {
      close(out);
      char byte = 0;
      if (read(in, &byte, 1) != 0) return 3;  // both go once the pipe ends
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager == nullptr) return 3;
      SC_HANDLE service = CreateServiceA(manager, "Race_Service", "Race_Service", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
      if (service != nullptr) return 0;
      return GetLastError() == ERROR_SERVICE_EXISTS ? 1 : GetLastError() == ERROR_ACCESS_DENIED ? 2 : 3;
    };
  };
  std::map<std::multiset<int>, int> outcomes;
  for (int round = 0; round < 200; ++round) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = StartAsUser(a, install(go));
    const pid_t second = StartAsUser(b, install(go));
    close(go[0]);
    close(go[1]);
    ++outcomes[{ExitStatus(first), ExitStatus(second)}];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "Race_Service", DELETE);
    ASSERT_NE(service, nullptr) << "round " << round;
    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  std::string seen;
  for (const auto& [pair, count] : outcomes) {
    for (int status : pair) seen += std::to_string(status) + " ";
    seen += "x" + std::to_string(count) + "; ";
  }
  EXPECT_EQ(outcomes, (std::map<std::multiset<int>, int>{{{0, 1}, 200}})) << seen;
}

// Whoever holds a user's lock is told: the process and its user, so that a
// change that gave up on it can name them. Only that user's changes wait for
// it: root's own do not.
TEST_F(TwoUsers, TheHolderOfTheLockIsTold) {
  ASSERT_TRUE(MakeSharedFolders());
  {
    TScmDatabase database;
    ASSERT_EQ(database.Lock(0), ERROR_SUCCESS);  // makes the lock file
    TScmLockHolder own;
    EXPECT_TRUE(database.LockHolder(geteuid(), own));
    EXPECT_EQ(own.pid, getpid());
  }
  TScmLockHolder holder;
  EXPECT_FALSE(TScmDatabase().LockHolder(geteuid(), holder));
  EXPECT_FALSE(TScmDatabase().LockHolder(b.uid, holder));
  const pid_t pid = HoldDatabaseLock(b);
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  // A process that waits for the lock is no holder.
  const std::string lockFile = folder.Scm() + "/run/" + std::to_string(b.uid) + "/.lock";
  const pid_t waiter = StartAsUser(b, [&] {
    const int fd = open(lockFile.c_str(), O_RDONLY);
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? 0 : 1;
  });
  started.push_back(waiter);
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(" " + std::to_string(waiter) + " ") != std::string::npos)
        return true;
    return false;
  }));
  ASSERT_TRUE(TScmDatabase().LockHolder(b.uid, holder));
  EXPECT_EQ(holder.pid, pid);
  EXPECT_EQ(holder.uid, b.uid);
  EXPECT_EQ(ScmLockHolderText(b.uid), "process " + std::to_string(pid) + " of user " + UserText(b.uid));
  EXPECT_EQ(AsUser(b, [] { return TScmDatabase().Lock(0) == ERROR_SERVICE_DATABASE_LOCKED ? 0 : 1; }), 0);
  EXPECT_EQ(AsUser(a, [] { return TScmDatabase().Lock(0) == ERROR_SUCCESS ? 0 : 1; }), 0);
  EXPECT_EQ(TScmDatabase().Lock(0), ERROR_SUCCESS);
}

TEST_F(TwoUsers, CallsThatChangeNothingCreateNothing) {
  EXPECT_EQ(AsUser(a, [] {
              if (OpenEventA(EVENT_MODIFY_STATE, false, kEvent) != nullptr || GetLastError() != ERROR_FILE_NOT_FOUND)
                return 1;
              SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
              if (manager == nullptr) return 2;
              if (OpenServiceA(manager, "Test_Service", SERVICE_ALL_ACCESS) != nullptr ||
                  GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
                return 3;
              CloseServiceHandle(manager);
              HKEY key = nullptr;
              if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Test_Service", 0,
                                KEY_WRITE, &key) != static_cast<long>(ERROR_FILE_NOT_FOUND))
                return 4;
              return 0;
            }),
            0);
  EXPECT_FALSE(Exists(folder.Scm()));
}

namespace {
// Services of two users in one database, each started as its user.
class TwoUsersServices : public TwoUsers {
 protected:
  void SetUp() override {
    TwoUsers::SetUp();
    if (IsSkipped()) return;
    // Root looks at both users' services.
    ASSERT_TRUE(MakeDatabaseAsAtBoot());
    // The users run a copy: the build tree need not be open to them.
    std::filesystem::copy_file(SCM_TEST_SERVICE, Service());
    ASSERT_EQ(chmod(Service().c_str(), 0755), 0);
  }
  void TearDown() override {
    KillServices({"A_Service", "B_Service"});
    TwoUsers::TearDown();
  }
  std::string Service() const { return folder.Path() + "/scm_test_service"; }
  std::string Report(const std::string& name) const { return folder.Path() + "/" + name + ".report"; }
  // Installs the test service as the user, with the user's start; 0 when both worked.
  int InstallAs(const TUser& user, const std::string& name) {
    const std::string commandLine = "\"" + Service() + "\" " + name + " loop \"" + Report(name) + "\"";
    return AsUser(user, [&] {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager == nullptr) return 1;
      SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
      if (service == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? 5 : 2;
      const bool started = StartServiceA(service, 0, nullptr);
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      return started ? 0 : 3;
    });
  }
  // What the caller gets for a call on the service: the last error, 0 on success.
  static DWORD Try(const std::string& name, DWORD access, const std::function<bool(SC_HANDLE)>& call) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return GetLastError();
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
    DWORD result = GetLastError();
    if (service != nullptr) {
      result = call(service) ? ERROR_SUCCESS : GetLastError();
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
  }
  // The same as the user, in a child; its exit status is the code's low byte,
  // so the codes compared here differ in it.
  static int TryAs(const TUser& user, const std::string& name, DWORD access,
                   const std::function<bool(SC_HANDLE)>& call) {
    return AsUser(user, [&] { return static_cast<int>(Try(name, access, call) & 0xFF); });
  }
  static bool Stop(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return ControlService(service, SERVICE_CONTROL_STOP, &status);
  }
  static bool Query(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status);
  }
  static DWORD State(const std::string& name) {
    DWORD state = 0;
    Try(name, SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
      SERVICE_STATUS status{};
      if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
      return true;
    });
    return state;
  }
  static pid_t Process(const std::string& name) {
    TServiceRecord record;
    return ScmLoadRecord(ScmServiceKey(name), record) ? record.pid : 0;
  }
  // A_Service of A's, installed and running: the path of its control socket,
  // wherever that is under SCM_ROOT; empty when it does not run.
  std::string RunningServiceOfA() {
    if (InstallAs(a, "A_Service") != 0 || !WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING; })) return "";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Scm()))
      if (entry.path().filename() == "a_service.sock") return entry.path();
    return "";
  }
  static sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
  }
  std::string RecordFile(const std::string& name) const {
    return folder.Scm() + "/services/" + ScmServiceKey(name) + ".svc";
  }
};

constexpr int kDenied = ERROR_ACCESS_DENIED & 0xFF;
}  // namespace

TEST_F(TwoUsersServices, EachUserInstallsAndRunsTheirOwnService) {
  ASSERT_EQ(InstallAs(a, "A_Service"), 0);
  ASSERT_EQ(InstallAs(b, "B_Service"), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING && State("B_Service") == SERVICE_RUNNING; }));
  EXPECT_EQ(ProcessOwner(Process("A_Service")), static_cast<long>(a.uid));
  EXPECT_EQ(ProcessOwner(Process("B_Service")), static_cast<long>(b.uid));
  // A name is the machine's: B cannot take A's.
  EXPECT_EQ(InstallAs(b, "A_Service"), 2);
}

TEST_F(TwoUsersServices, AUserManagesOnlyTheirOwnServiceAndRootAny) {
  ASSERT_EQ(InstallAs(a, "A_Service"), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING; }));
  // B sees A's service but may not stop, start, delete or describe it.
  EXPECT_EQ(TryAs(b, "A_Service", SERVICE_QUERY_STATUS, Query), 0);
  EXPECT_EQ(TryAs(b, "A_Service", SERVICE_ALL_ACCESS, Stop), kDenied);
  EXPECT_EQ(TryAs(b, "A_Service", SERVICE_STOP, Stop), kDenied);
  EXPECT_EQ(TryAs(b, "A_Service", DELETE, DeleteService), kDenied);
  EXPECT_EQ(AsUser(b, [] {
              HKEY key = nullptr;
              return static_cast<int>(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                                    "SYSTEM\\CurrentControlSet\\Services\\A_Service", 0, KEY_WRITE,
                                                    &key));
            }),
            kDenied);
  EXPECT_EQ(State("A_Service"), static_cast<DWORD>(SERVICE_RUNNING));

  // Root stops it and starts it again: it runs as A, and the record stays A's.
  EXPECT_EQ(Try("A_Service", SERVICE_ALL_ACCESS, Stop), ERROR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_STOPPED; }));
  EXPECT_EQ(Try("A_Service", SERVICE_ALL_ACCESS, [](SC_HANDLE s) { return StartServiceA(s, 0, nullptr); }),
            ERROR_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING; }));
  EXPECT_EQ(ProcessOwner(Process("A_Service")), static_cast<long>(a.uid));
  EXPECT_EQ(Owner(RecordFile("A_Service")), static_cast<long>(a.uid));
  // A still manages it after root did.
  EXPECT_EQ(TryAs(a, "A_Service", SERVICE_ALL_ACCESS, Stop), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_STOPPED; }));
  EXPECT_EQ(Try("A_Service", SERVICE_ALL_ACCESS, DeleteService), ERROR_SUCCESS);
  EXPECT_EQ(State("A_Service"), 0u);
}

// B plants a file where A's service would put its control socket, and a
// folder of B's under the name of A's own: A's service still starts and stops.
TEST_F(TwoUsersServices, NamesAnotherUserPlantedKeepNoServiceFromRunning) {
  const std::string uid = std::to_string(a.uid);
  ASSERT_EQ(AsUser(b, [&] {
              return std::ofstream(folder.Scm() + "/services/a_service.sock") &&
                             mkdir((folder.Scm() + "/run/" + uid).c_str(), 0700) == 0
                         ? 0
                         : 1;
            }),
            0);
  ASSERT_EQ(InstallAs(a, "A_Service"), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING; }));
  EXPECT_EQ(TryAs(a, "A_Service", SERVICE_ALL_ACCESS, Stop), 0);
  EXPECT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_STOPPED; }));
}

// A control goes only to a listener of the service's own user: one that
// another user put in the place of the service's socket gets nothing.
TEST_F(TwoUsersServices, AControlReachesNoListenerOfAnotherUser) {
  const std::string socketPath = RunningServiceOfA();
  ASSERT_FALSE(socketPath.empty());

  // Bound there by root, listening as B: the listener's user is B.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t impostor = fork();
  if (impostor == 0) {
    close(ready[0]);
    unlink(socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = UnixAddress(socketPath);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !BecomeUser(b) || listen(fd, 4) != 0)
      _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) _exit(0);  // never called
    const int connection = accept(fd, nullptr, nullptr);
    DWORD control = 0;
    pollfd q{connection, POLLIN, 0};
    if (poll(&q, 1, 5000) <= 0 || recv(connection, &control, sizeof control, MSG_WAITALL) != sizeof control)
      _exit(0);  // called, but sent nothing
    const DWORD done = ERROR_SUCCESS;
    send(connection, &done, sizeof done, MSG_NOSIGNAL);
    _exit(1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(Try("A_Service", SERVICE_ALL_ACCESS, Stop), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(ExitStatus(impostor), 0);
  EXPECT_EQ(State("A_Service"), static_cast<DWORD>(SERVICE_RUNNING));
}

// A control sent by another user reaches no handler, even from a process that
// could pass the folder's modes (as B, with root's power over file modes).
TEST_F(TwoUsersServices, AServiceTakesNoControlFromAnotherUser) {
  const std::string socketPath = RunningServiceOfA();
  ASSERT_FALSE(socketPath.empty());
  const pid_t sender = fork();
  if (sender == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    caps[0].effective = caps[0].permitted = 1u << CAP_DAC_OVERRIDE;
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || !BecomeUser(b) || syscall(SYS_capset, &header, caps) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = UnixAddress(socketPath);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    const DWORD stop = SERVICE_CONTROL_STOP;
    send(fd, &stop, sizeof stop, MSG_NOSIGNAL);
    DWORD answer = 0;
    pollfd p{fd, POLLIN, 0};
    _exit(poll(&p, 1, 5000) > 0 && recv(fd, &answer, sizeof answer, MSG_WAITALL) == sizeof answer ? 1 : 0);
  }
  EXPECT_EQ(ExitStatus(sender), 0);
  EXPECT_EQ(State("A_Service"), static_cast<DWORD>(SERVICE_RUNNING));
}

// Root's start of A's service gives it A's environment, not root's.
TEST_F(TwoUsersServices, RootStartsAUsersServiceWithThatUsersEnvironment) {
  ASSERT_EQ(InstallAs(a, "A_Service"), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_RUNNING; }));
  ASSERT_EQ(TryAs(a, "A_Service", SERVICE_ALL_ACCESS, Stop), 0);
  ASSERT_TRUE(WaitUntil([&] { return State("A_Service") == SERVICE_STOPPED; }));
  setenv("MUVA_ROOTS_OWN", "not for A", 1);
  const DWORD started =
      Try("A_Service", SERVICE_ALL_ACCESS, [](SC_HANDLE service) { return StartServiceA(service, 0, nullptr); });
  unsetenv("MUVA_ROOTS_OWN");
  ASSERT_EQ(started, ERROR_SUCCESS);
  std::ifstream in("/proc/" + std::to_string(Process("A_Service")) + "/environ", std::ios::binary);
  std::map<std::string, std::string> env;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (const size_t eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.count("MUVA_ROOTS_OWN"), 0u);
  EXPECT_EQ(env["SCM_ROOT"], folder.Scm());
  EXPECT_EQ(env["PATH"], "/usr/local/bin:/usr/bin:/bin");
  if (const passwd* pw = getpwuid(a.uid)) {
    EXPECT_EQ(env["HOME"], pw->pw_dir);
    EXPECT_EQ(env["USER"], pw->pw_name);
    EXPECT_EQ(env["LOGNAME"], pw->pw_name);
  }
  std::set<std::string> names;
  for (const auto& [name, value] : env) names.insert(name);
  for (const char* allowed : {"PATH", "HOME", "USER", "LOGNAME", "SCM_ROOT", "LANG", "LANGUAGE", "TZ"})
    names.erase(allowed);
  std::erase_if(names, [](const std::string& name) { return name.starts_with("LC_"); });
  EXPECT_TRUE(names.empty()) << *names.begin();
}
