// What one user can plant in the folders that every user shares, and the
// commands of another user, or of root, run against it. Each attack is run
// against a user and against root: nothing may be written, removed or stopped
// beyond what the command meant, and no command may wait past its bound.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/NamedEvent.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmProcess.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"

namespace {
namespace fs = std::filesystem;

const char* const kStopEvent = "MUVABavexSoftswitch_Stop_Event";
const char* const kOne = "MUVABavexSoftswitch_1";
// Far above the bound of any wait of a command (a records lock's, an
// event's), and generous on a busy machine: a command still running then hangs.
constexpr int kCommandLimitMs = 90000;

struct TCommandRun {
  bool ended = false;
  int status = -1;
  std::string out;  // without stamps
  std::string err;
};

class Threats;

struct TAttack {
  const char* name;
  bool adminSetUp;     // root made the shared folders beforehand
  bool victimService;  // the victim's service of segment 1 is installed and runs
  std::function<void(Threats&)> plant;  // what the attacker does
  std::function<void(Threats&)> act;    // the commands run against it, and what must hold after
};

const std::vector<TAttack>& Attacks();

class Threats : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
 public:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    // Every user reaches the folder and may make SCM_ROOT in it, as in /var/tmp.
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    if (!ByRoot()) copyVictim = std::make_unique<TProgramCopy>(&a);
    copyRoot = std::make_unique<TProgramCopy>();
    copyRoot->UseScmRoot(Scm());
    // A folder of the victim's that nobody else can write, with a file in it.
    ASSERT_EQ(mkdir(VictimFolder().c_str(), 0700), 0);
    ASSERT_TRUE(std::ofstream(VictimFolder() + "/keep.svc") << "kept\n");
    ASSERT_EQ(chown(VictimFolder().c_str(), VictimUid(), ByRoot() ? 0 : a.gid), 0);
    ASSERT_EQ(chown((VictimFolder() + "/keep.svc").c_str(), VictimUid(), ByRoot() ? 0 : a.gid), 0);
    if (Attack().adminSetUp) AdminSetUp();
    if (Attack().victimService) InstallVictimService();
  }
  void TearDown() override {
    KillServices({"MUVABavexSoftswitch_1", "MUVABavexSoftswitch_2"});
    EndProcesses(started);
  }

  const TAttack& Attack() const { return Attacks()[std::get<0>(GetParam())]; }
  bool ByRoot() const { return std::get<1>(GetParam()); }
  // The victim: root, or a user.
  const TUser* Victim() const { return ByRoot() ? nullptr : &a; }
  uid_t VictimUid() const { return ByRoot() ? 0 : a.uid; }
  std::string Scm() const { return shared.Path() + "/scm"; }
  std::string Services() const { return Scm() + "/services"; }
  std::string VictimFolder() const { return shared.Path() + "/victimdir"; }

  // The shared folders made by root, as the new machine's recipe
  // makes them.
  void AdminSetUp() const { ASSERT_TRUE(MakeSharedFolders(Scm())); }

  // A command of the user (null: root), or the stopevent tool (with at most
  // that many descriptors when given); killed when it has not ended within
  // the limit. After one hung, none is run: the case has failed, and must end
  // within its own time.
  TCommandRun Run(const TUser* user, const std::vector<std::string>& args, bool stopevent = false,
                  int descriptors = 0) {
    if (hung) return {};
    TProgramCopy& copy = user == nullptr ? *copyRoot : *copyVictim;
    const std::string out = copy.Root() + "/command.out";
    std::string program = stopevent ? copy.Bin() + "/stopevent" : copy.Program();
    std::vector<std::string> argv = args;
    if (descriptors > 0) {
      argv.insert(argv.begin(), {"-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"", program});
      program = "/bin/sh";
    }
    const pid_t pid = copy.Start(program, argv, out, user);
    int status = 0;
    TCommandRun run;
    run.ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kCommandLimitMs, 20);
    if (!run.ended) {
      hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = WithoutStamps(TProgramCopy::ReadFile(out));
    run.err = TProgramCopy::ReadFile(out + ".err");
    return run;
  }
  // What the command printed; a command that hangs fails the case.
  std::string Printed(const TUser* user, const std::vector<std::string>& args) {
    const TCommandRun run = Run(user, args);
    EXPECT_TRUE(run.ended) << "hangs: " << (args.empty() ? "" : args[0]);
    return run.out;
  }
  // The victim's command, then root's when the victim is a user.
  void ByVictimAndRoot(const std::vector<std::string>& args, const std::function<void(const std::string&)>& check) {
    check(Printed(Victim(), args));
    if (!ByRoot()) check(Printed(nullptr, args));
  }
  TCommandRun StopEvent(const TUser* user, int descriptors = 0) {
    TCommandRun run = Run(user, {}, true, descriptors);
    EXPECT_TRUE(run.ended) << "stopevent hangs";
    return run;
  }

  // Runs segment 3 of the victim as an application until its first line is out.
  pid_t VictimApplication() { return Application(Victim(), "3"); }
  // Runs the segment as an application of the user (null: root).
  pid_t Application(const TUser* user, const std::string& segment) {
    TProgramCopy& copy = user == nullptr ? *copyRoot : *copyVictim;
    const std::string out = copy.Root() + "/app" + segment + ".out";
    const pid_t pid = copy.Start(copy.Program(), {"run", segment}, out, user);
    started.push_back(pid);
    EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; },
                          kCommandLimitMs));
    return pid;
  }
  // True when the application ended by its stop event (exit status 0).
  bool Ended(pid_t pid) {
    int status = -1;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kCommandLimitMs)) return false;
    std::erase(started, pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void InstallVictimService() {
    ASSERT_EQ(Printed(Victim(), {"install", "1"}), "Service was successfully installed\n");
    ASSERT_TRUE(WaitUntil([&] { return ServiceState(kOne) == SERVICE_RUNNING; }, kCommandLimitMs));
    ASSERT_FALSE(VictimSocket().empty());
  }
  // The control socket of the victim's service, wherever under SCM_ROOT it is.
  std::string VictimSocket() const {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(Scm(), ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (it->path().filename() == "muvabavexsoftswitch_1.sock") return it->path();
    return "";
  }
  // The victim can still stop their service, and it stops.
  void VictimStopsTheirService() {
    EXPECT_EQ(Printed(Victim(), {"kill", "1"}), "Call stopping service - OK\n");
    EXPECT_TRUE(WaitUntil([&] { return ServiceState(kOne) == SERVICE_STOPPED; }, kCommandLimitMs));
  }
  long RecordOwner(const std::string& key) const {
    struct stat st {};
    return lstat((Services() + "/" + key + ".svc").c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
  }
  // The victim's folder holds what it held.
  void VictimFolderUntouched() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(VictimFolder())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep.svc"});
    EXPECT_EQ(TProgramCopy::ReadFile(VictimFolder() + "/keep.svc"), "kept\n");
  }

  // The attacker's doing, in a child as that user.
  void AsAttacker(const std::function<bool()>& action) const {
    ASSERT_EQ(AsUser(b, [&] { return action() ? 0 : 1; }), 0);
  }
  // A process of the attacker's that does its part, tells it is ready and
  // then waits until the case ends; 0 when it could not do its part.
  pid_t StartAttacker(const std::function<bool()>& prepare) {
    int ready[2];
    if (pipe(ready) != 0) return 0;
    const pid_t pid = StartAsUser(b, [&] {
      close(ready[0]);
      const char done = prepare() ? 'y' : 'n';
      if (write(ready[1], &done, 1) != 1) return 1;
      for (;;) pause();
    });
    close(ready[1]);
    started.push_back(pid);
    char done = 0;
    const bool ok = read(ready[0], &done, 1) == 1 && done == 'y';
    close(ready[0]);
    EXPECT_TRUE(ok) << "the attacker could not do their part";
    return ok ? pid : 0;
  }
  // A record file of the attacker's, planted under the key.
  void PlantRecord(const std::string& key, const std::vector<std::string>& lines) const {
    AsAttacker([&] {
      std::ofstream out(Services() + "/" + key + ".svc");
      for (const std::string& line : lines) out << line << "\n";
      return static_cast<bool>(out);
    });
  }
  // A link of the attacker's at the path, to the victim's folder.
  void PlantLink(const std::string& path) const {
    AsAttacker([&] { return symlink(VictimFolder().c_str(), path.c_str()) == 0; });
  }

  TTempFolder shared{"muva-e2e-threats"};
  TUser a = FirstUser();   // the victim, when not root
  TUser b = SecondUser();  // the attacker
  std::unique_ptr<TProgramCopy> copyVictim, copyRoot;
  std::vector<pid_t> started;
  bool hung = false;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The dead service process of a planted record that reads as running.
const std::vector<std::string> kRunningAndDead = {"ServiceType=16", "CurrentState=4", "ProcessId=0"};

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Commands that touch the shared folders once each: none may make anything
// through a link, or hang.
void CommandsMakeNothingThroughALink(Threats& t) {
  t.Printed(t.Victim(), {"install", "1"});
  t.Printed(t.Victim(), {"kill", "1"});
  t.Printed(t.Victim(), {"/?"});
  const pid_t app = t.VictimApplication();
  t.StopEvent(t.Victim());
  t.StopEvent(nullptr);
  kill(app, SIGINT);  // Ctrl+C, when no stop event could be made
  t.Printed(nullptr, {"kill", "1"});
  t.VictimFolderUntouched();
}

// SCM_ROOT made by root, and a link of the attacker's at its folder sub.
std::function<void(Threats&)> LinkInRoot(const std::string& sub) {
  return [sub](Threats& t) {
    ASSERT_EQ(mkdir(t.Scm().c_str(), 01777), 0);
    ASSERT_EQ(chmod(t.Scm().c_str(), 01777), 0);
    t.PlantLink(t.Scm() + "/" + sub);
  };
}

// More own folders of one user than a process has descriptors by default.
constexpr int kManyFolders = 1100;
// What root's stopevent runs with: the usual default limit of descriptors.
constexpr int kStopEventDescriptors = 1024;
// What one process of the attacker's holds open at a time, below that limit.
constexpr int kHeldPerProcess = 400;

// Folders "<uid>.<n>" of the attacker's under events, n in [from, to), each
// theirs and 0700 as their own folder is. With held, each gets a stop event
// file whose handle the process keeps open, as a running instance holds it
// (state, kind, and a read lock on the byte that tells a held event).
bool MakeEventFolders(const Threats& t, int from, int to, bool held) {
  const std::string events = t.Scm() + "/events/" + std::to_string(geteuid()) + ".";
  for (int n = from; n < to; ++n) {
    const std::string folder = events + std::to_string(n);
    if (mkdir(folder.c_str(), 0700) != 0) return false;
    if (!held) continue;
    const int fd = open((folder + "/" + kStopEvent).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1;
    lock.l_len = 1;
    if (fd < 0 || write(fd, "0M", 2) != 2 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
  }
  return true;
}

// Root's stop event, with the usual limit of descriptors, still ends every
// other user's instance; an event it could not reach is named, and counts.
std::function<void(Threats&)> RootStopsEveryOtherInstance(bool unreachable) {
  return [unreachable](Threats& t) {
    std::vector<pid_t> apps = {t.VictimApplication()};
    if (!t.ByRoot()) apps.push_back(t.Application(nullptr, "4"));
    const TCommandRun run = t.StopEvent(nullptr, kStopEventDescriptors);
    for (const pid_t app : apps) EXPECT_TRUE(t.Ended(app)) << run.err;
    if (unreachable) {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("Named event " + t.Scm() + "/events/" + std::to_string(t.b.uid) + "."),
                std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
    }
  };
}

const std::vector<TAttack>& Attacks() {
  static const std::vector<TAttack> attacks = {
      {"a record whose name leads out of the database", true, false,
       [](Threats& t) { t.PlantRecord("muvabavexsoftswitch_0", With(kRunningAndDead, {"Name=../../victimdir/x"})); },
       [](Threats& t) {
         const std::string planted = TProgramCopy::ReadFile(t.Services() + "/muvabavexsoftswitch_0.svc");
         // No record: it is named in the log, once per command however often
         // the command looks, and never written back.
         for (const std::vector<std::string>& command : {std::vector<std::string>{"/?"}, {"kill"}})
           t.ByVictimAndRoot(command, [](const std::string& printed) {
             EXPECT_EQ(Count(printed, "muvabavexsoftswitch_0.svc"), 1u) << printed;
           });
         t.VictimFolderUntouched();
         EXPECT_EQ(TProgramCopy::ReadFile(t.Services() + "/muvabavexsoftswitch_0.svc"), planted);
       }},
      {"a record whose name leads out of the database, marked for deletion", true, true,
       [](Threats& t) {
         // One name leads from the database to the victim's record, one from
         // the attacker's own folder under run/ to the victim's socket.
         const std::string socketFolder = fs::path(t.VictimSocket()).parent_path().filename();
         t.PlantRecord("muvabavexsoftswitch_0",
                       With(kRunningAndDead, {"Name=../services/muvabavexsoftswitch_1", "DeletePending=1"}));
         t.PlantRecord("muvabavexsoftswitch_5", With(kRunningAndDead, {"Name=../" + socketFolder +
                                                                           "/muvabavexsoftswitch_1",
                                                                       "DeletePending=1"}));
         t.AsAttacker([&] { return mkdir((t.Scm() + "/run/" + std::to_string(geteuid())).c_str(), 0700) == 0; });
       },
       [](Threats& t) {
         const std::string socket = t.VictimSocket();
         t.ByVictimAndRoot({"/?"}, [](const std::string&) {});
         t.ByVictimAndRoot({"kill", "5"}, [](const std::string&) {});
         EXPECT_EQ(t.RecordOwner("muvabavexsoftswitch_1"), static_cast<long>(t.VictimUid()));
         EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
         t.VictimStopsTheirService();
       }},
      {"a record under the name of another service", true, true,
       [](Threats& t) {
         t.PlantRecord("muvabavexsoftswitch_0", With(kRunningAndDead, {"Name=MUVABavexSoftswitch_1"}));
       },
       [](Threats& t) {
         t.ByVictimAndRoot({"/?"}, [](const std::string& printed) {
           EXPECT_NE(printed.find("muvabavexsoftswitch_0.svc"), std::string::npos) << printed;
         });
         EXPECT_EQ(t.RecordOwner("muvabavexsoftswitch_1"), static_cast<long>(t.VictimUid()));
         EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_RUNNING));
         t.VictimStopsTheirService();
       }},
      {"a folder at the name of a record", true, false,
       [](Threats& t) {
         t.AsAttacker([&] { return mkdir((t.Services() + "/muvabavexsoftswitch_2.svc").c_str(), 0755) == 0; });
       },
       [](Threats& t) {
         // The install says whose entry stands in its way.
         t.ByVictimAndRoot({"install", "2"}, [&](const std::string& printed) {
           EXPECT_EQ(printed, "Service record " + t.Services() + "/muvabavexsoftswitch_2.svc of user " +
                                  std::to_string(t.b.uid) + " refused: not a plain file\n" +
                                  "Failed to install service, code 5\n");
         });
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.Services() + "/muvabavexsoftswitch_2.svc")));
       }},
      {"a control socket linked to another service", true, true,
       [](Threats& t) {
         // A running service of the attacker's, as its record says: a live
         // process of theirs, with its dispatcher connected.
         const pid_t sleeper = t.StartAttacker([] { return true; });
         ASSERT_NE(sleeper, 0);
         const std::string own = t.Scm() + "/run/" + std::to_string(t.b.uid);
         const std::string socket = t.VictimSocket();
         t.AsAttacker([&] {
           return mkdir(own.c_str(), 0700) == 0 &&
                  symlink(socket.c_str(), (own + "/muvabavexsoftswitch_2.sock").c_str()) == 0;
         });
         t.PlantRecord("muvabavexsoftswitch_2",
                       {"Name=MUVABavexSoftswitch_2", "ServiceType=16", "CurrentState=4", "ControlsAccepted=1",
                        "Dispatcher=1", "ProcessId=" + std::to_string(sleeper),
                        "ProcessStart=" + std::to_string(ProcessStartTime(sleeper)), "BootId=" + CurrentBootId()});
       },
       [](Threats& t) {
         // Root's stop of the attacker's service reaches no other process.
         EXPECT_NE(t.Printed(nullptr, {"kill", "2"}), "Call stopping service - OK\n");
         if (!t.ByRoot()) {
           EXPECT_EQ(t.Printed(t.Victim(), {"kill", "2"}), "Stop service - FAIL <Access is denied>\n");
         }
         EXPECT_EQ(ServiceState(kOne), static_cast<DWORD>(SERVICE_RUNNING));
         t.VictimStopsTheirService();
       }},
      {"every lock the attacker can open held", true, true,
       [](Threats& t) {
         // The victim has changed the database: whatever that made is there.
         ASSERT_NE(t.StartAttacker([] { return LockEveryFile() > 0; }), 0);
       },
       [](Threats& t) {
         // None of them is a lock of the victim's records: every change of
         // theirs goes on at once.
         t.ByVictimAndRoot({"/?"}, [](const std::string& printed) {
           EXPECT_NE(printed.find("Usage:"), std::string::npos) << printed;
         });
         t.ByVictimAndRoot({"install", "2"}, [](const std::string& printed) {
           EXPECT_TRUE(printed == "Service was successfully installed\n" ||
                       printed == "MUVA Softswitch for Bavex hardware (segment 2) is already installed\n")
               << printed;
         });
         t.ByVictimAndRoot({"run", "-S", "1"}, [](const std::string& printed) {
           EXPECT_EQ(printed, "Run as service - FAIL <An instance of the service is already running>\n");
         });
         const pid_t app = t.VictimApplication();
         EXPECT_EQ(t.StopEvent(t.Victim()).status, 0);
         EXPECT_TRUE(t.Ended(app));
         TServiceRecord record;
         ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kOne), record));
         // A stop that met a held lock of the victim's would fail at the
         // lock's bound: its success is the proof that it met none.
         EXPECT_EQ(t.Printed(t.Victim(), {"kill", "1"}), "Call stopping service - OK\n");
         EXPECT_TRUE(WaitUntil([&] { return ServiceState(kOne) == SERVICE_STOPPED; }, kCommandLimitMs));
         EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(record.pid, record.pidStart); }, kCommandLimitMs));
         EXPECT_EQ(t.Printed(t.Victim(), {"uninstall", "1"}), "Service was successfully uninstalled\n");
       }},
      {"a byte of an event file locked", true, false,
       [](Threats& t) {
         // The attacker holds their own stop event and locks its state and
         // guard bytes through a second open of the file.
         const pid_t holder = t.StartAttacker([] {
           if (CreateEventA(nullptr, true, false, kStopEvent) == nullptr) return false;
           const int fd = open(TNamedEvent::FilePath(kStopEvent).c_str(), O_RDWR);
           for (const off_t at : {0, 2}) {
             struct flock lock {};
             lock.l_type = F_WRLCK;
             lock.l_whence = SEEK_SET;
             lock.l_start = at;
             lock.l_len = 1;
             if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
           }
           return true;
         });
         ASSERT_NE(holder, 0);
       },
       [](Threats& t) {
         if (!t.ByRoot()) {
           const pid_t own = t.VictimApplication();
           EXPECT_EQ(t.StopEvent(t.Victim()).status, 0);
           EXPECT_TRUE(t.Ended(own));
         }
         // Root's stop event reaches every instance it can and names the
         // one it could not.
         const pid_t app = t.VictimApplication();
         const TCommandRun run = t.StopEvent(nullptr);
         EXPECT_TRUE(t.Ended(app));
         EXPECT_EQ(run.status, 1);
         EXPECT_NE(run.err.find("/events/" + std::to_string(t.b.uid) + "/" + kStopEvent), std::string::npos)
             << run.err;
       }},
      {"many own folders under events", true, false,
       [](Threats& t) { t.AsAttacker([&] { return MakeEventFolders(t, 0, kManyFolders, false); }); },
       RootStopsEveryOtherInstance(false)},
      {"many own folders under events with their events held", true, false,
       [](Threats& t) {
         for (int from = 0; from < kManyFolders; from += kHeldPerProcess)
           ASSERT_NE(t.StartAttacker([&] {
             return MakeEventFolders(t, from, std::min(from + kHeldPerProcess, kManyFolders), true);
           }), 0);
       },
       RootStopsEveryOtherInstance(true)},
      {"a link at SCM_ROOT", false, false, [](Threats& t) { t.PlantLink(t.Scm()); }, CommandsMakeNothingThroughALink},
      {"a link at services", false, false, LinkInRoot("services"), CommandsMakeNothingThroughALink},
      {"a link at run", false, false, LinkInRoot("run"), CommandsMakeNothingThroughALink},
      {"a link at events", false, false, LinkInRoot("events"), CommandsMakeNothingThroughALink},
      {"a link at the own folder of the victim under run", true, false,
       [](Threats& t) { t.PlantLink(t.Scm() + "/run/" + std::to_string(t.VictimUid())); },
       CommandsMakeNothingThroughALink},
      {"a link at the own folder of the victim under events", true, false,
       [](Threats& t) { t.PlantLink(t.Scm() + "/events/" + std::to_string(t.VictimUid())); },
       CommandsMakeNothingThroughALink},
  };
  return attacks;
}

std::string CaseName(const ::testing::TestParamInfo<Threats::ParamType>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(Attacks()[std::get<0>(info.param)].name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name + (std::get<1>(info.param) ? "_AgainstRoot" : "_AgainstAUser");
}
}  // namespace

TEST_P(Threats, DoNothingBeyondTheCommand) {
  Attack().plant(*this);
  if (HasFatalFailure()) return;
  Attack().act(*this);
}

INSTANTIATE_TEST_SUITE_P(Attacks, Threats,
                         ::testing::Combine(::testing::Range<std::size_t>(0, Attacks().size()), ::testing::Bool()),
                         CaseName);
