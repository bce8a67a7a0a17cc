// The stand-ins' shared state with two users and root: no user's use of it
// stands in another user's way, and root manages what any user made.
#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "OtherUser.h"
#include "TestFolder.h"
#include "platform/Event.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"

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
// /dev/shm; SCM_ROOT itself does not exist before the case.
class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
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
  const pid_t holder = Holder(b);
  ASSERT_TRUE(Held(b));
  EXPECT_EQ(AsUser(b, Signal), 0);
  EXPECT_EQ(Finish(holder), 0);

  // So can A again, after B, and root signals A's.
  const pid_t again = Holder(a);
  ASSERT_TRUE(Held(a));
  EXPECT_EQ(Signal(), 0);
  EXPECT_EQ(Finish(again), 0);
}

TEST_F(TwoUsers, EachUserSignalsTheirOwnInstancesAndRootEveryUsers) {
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

TEST_F(TwoUsers, AUserMakesNoEventOverAPlantedFileOrLink) {
  // A's own file, and the events folder, made by A.
  const std::string kept = folder.Path() + "/kept";
  ASSERT_EQ(AsUser(a, [&] { return std::ofstream(kept) << "kept" ? 0 : 1; }), 0);
  ASSERT_EQ(AsUser(a, [] { return CreateEventA(nullptr, true, false, "Other") != nullptr ? 0 : 1; }), 0);
  auto refused = [] {
    return CreateEventA(nullptr, true, false, kEvent) == nullptr && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
  };

  // B plants, under the name of A's event, a link to A's file, then a file of B's.
  const std::string path = folder.Scm() + "/events/" + kEvent + "." + std::to_string(a.uid);
  ASSERT_EQ(AsUser(b, [&] { return symlink(kept.c_str(), path.c_str()) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(AsUser(a, refused), 0);
  EXPECT_EQ(AsUser(a, [&] {
              std::ifstream in(kept);
              std::string text;
              return std::getline(in, text) && text == "kept" ? 0 : 1;
            }),
            0);
  unlink(path.c_str());
  ASSERT_EQ(AsUser(b, [&] { return std::ofstream(path) ? 0 : 1; }), 0);
  EXPECT_EQ(AsUser(a, refused), 0);
  EXPECT_EQ(Owner(path), static_cast<long>(b.uid));
  // Root's signal does not take B's file for A's event.
  EXPECT_EQ(Signal(), 1);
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
    // The users run a copy: the build tree need not be open to them.
    std::filesystem::copy_file(SCM_TEST_SERVICE, Service());
    ASSERT_EQ(chmod(Service().c_str(), 0755), 0);
  }
  void TearDown() override {
    for (const char* name : {"A_Service", "B_Service"}) {
      TServiceRecord record;
      if (ScmLoadRecord(ScmServiceKey(name), record) && record.pid > 0) kill(record.pid, SIGKILL);
    }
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
