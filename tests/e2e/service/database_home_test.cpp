// The database's home: what stands at SCM_ROOT or at one of its folders
// before root makes them (another user's folder, a link, a plain file), root's
// commands and the boot step run against it, and the rule by which the
// machine's start makes them as root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "platform/ScmProcess.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"

namespace {
namespace fs = std::filesystem;

// Far above the bound of any wait of a command: a command still running
// then hangs.
constexpr int kCommandLimitMs = 90000;

struct TSquat {
  const char* title;
  const char* at;  // what stands in the way: SCM_ROOT ("") or one of its folders
  // What the other user puts there first: "folder" (mode 1777, as the
  // shared folders have), "link" (to a folder of theirs), "file". What is
  // above it root made.
  const char* what;
  // Root's commands that must name it, each failing to use the database.
  std::vector<std::string> naming;
};

void PrintTo(const TSquat& c, std::ostream* os) { *os << c.title; }

const std::vector<TSquat>& Squats() {
  static const std::vector<TSquat> squats = {
      {"another user's folder at SCM_ROOT", "", "folder", {"install", "uninstall", "kill", "stopevent", "scmboot"}},
      {"another user's folder at services", "services", "folder", {"install", "uninstall", "kill", "scmboot"}},
      {"another user's folder at events", "events", "folder", {"stopevent", "run"}},
      {"another user's folder at run", "run", "folder", {"install", "run -S"}},
      {"a link at SCM_ROOT", "", "link", {"install", "uninstall", "kill", "stopevent", "scmboot"}},
      {"a plain file at SCM_ROOT", "", "file", {"install", "uninstall", "kill", "stopevent", "scmboot"}},
  };
  return squats;
}

class DatabaseHome : public ::testing::TestWithParam<TSquat> {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
    // Every user may make SCM_ROOT in the folder, as in /var/tmp.
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    copyA = std::make_unique<TProgramCopy>(&a);
    copyRoot = std::make_unique<TProgramCopy>();
    copyRoot->UseScmRoot(Scm());
  }
  void TearDown() override { KillServices({"MUVABavexSoftswitch_4", "MUVABavexSoftswitch_5"}); }

  std::string Scm() const { return shared.Path() + "/scm"; }
  std::string Squatted() const { return GetParam().at[0] == '\0' ? Scm() : Scm() + "/" + GetParam().at; }

  // What the user (null: root) ran printed, standard output and error; a
  // command that hangs is killed and fails the case.
  std::string Run(const TUser* user, const std::string& program, const std::vector<std::string>& args) {
    TProgramCopy& copy = user == nullptr ? *copyRoot : *copyA;
    const std::string out = copy.Root() + "/command.out";
    const pid_t pid = copy.Start(program, args, out, user);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kCommandLimitMs, 20);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << program << " hangs";
    return WithoutStamps(TProgramCopy::ReadFile(out)) + TProgramCopy::ReadFile(out + ".err");
  }
  std::string Command(const TUser* user, const std::vector<std::string>& args) {
    return Run(user, (user == nullptr ? *copyRoot : *copyA).Program(), args);
  }
  std::string Tool(const std::string& name) { return Run(nullptr, copyRoot->Bin() + "/" + name, {}); }

  // B's squat: SCM_ROOT (as root) up to the folder squatted, which B makes.
  void Plant() {
    const TSquat& c = GetParam();
    if (c.at[0] != '\0') {
      ASSERT_EQ(mkdir(Scm().c_str(), 01777), 0);
      ASSERT_EQ(chmod(Scm().c_str(), 01777), 0);
    }
    const std::string path = Squatted();
    const std::string what = c.what;
    ASSERT_EQ(AsUser(b, [&] {
      if (what == "link")
        return mkdir(Elsewhere().c_str(), 01777) == 0 && chmod(Elsewhere().c_str(), 01777) == 0 &&
                       symlink(Elsewhere().c_str(), path.c_str()) == 0
                   ? 0
                   : 1;
      if (what == "file") return std::ofstream(path) << "x\n" ? 0 : 1;
      return mkdir(path.c_str(), 01777) == 0 && chmod(path.c_str(), 01777) == 0 ? 0 : 1;
    }), 0);
  }
  // Where the link leads, a folder of the other user's.
  std::string Elsewhere() const { return shared.Path() + "/elsewhere"; }
  // The line that names it.
  std::string Line() const {
    const std::string what = GetParam().what;
    const std::string why = what == "link"   ? "a link"
                            : what == "file" ? "not a folder"
                                             : "root uses none of another user's; make the database's folders "
                                               "root's, as root in the source tree: systemd-tmpfiles --create "
                                               "\"$PWD/tools/scmboot/muva-scm.tmpfiles\" (the new machine's "
                                               "first step in docs/operating.md)";
    return "Shared folder " + Squatted() + " of user " + std::to_string(b.uid) + " refused: " + why + "\n";
  }

  TTempFolder shared{"muva-e2e-home"};
  TUser a = FirstUser();
  TUser b = SecondUser();  // the squatter
  std::unique_ptr<TProgramCopy> copyA, copyRoot;
};
}  // namespace

// Root uses no database folder of another user's, nor one that is no
// folder: each command that would use it names it, with its owner, and does
// nothing through it.
TEST_P(DatabaseHome, RootsCommandsRefuseASquatWithALine) {
  const TSquat& c = GetParam();
  Plant();
  if (HasFatalFailure()) return;
  // A record of root's where root would look for one, as if left from before
  // the squat, whose program leaves a mark: no command of root's runs it.
  const std::string mark = shared.Path() + "/ran";
  if (std::string(c.what) == "folder" &&
      (c.at[0] == '\0' || std::string(c.at) == "services" || std::string(c.at) == "run")) {
    const std::string services = Scm() + "/services";
    if (c.at[0] == '\0') {
      ASSERT_EQ(AsUser(b, [&] { return mkdir(services.c_str(), 01777) == 0 ? 0 : 1; }), 0);
    } else if (std::string(c.at) == "run") {
      ASSERT_TRUE(mkdir(services.c_str(), 01777) == 0 && chmod(services.c_str(), 01777) == 0);
    }
    std::ofstream(services + "/muvabavexsoftswitch_5.svc")
        << "Name=MUVABavexSoftswitch_5\nBinaryPathName=/bin/touch " << mark << "\nServiceType=16\nStartType=2\n"
        << "CurrentState=1\n";
  }

  const std::map<std::string, std::function<std::string()>> commands = {
      {"install", [&] { return Command(nullptr, {"install", "4"}); }},
      {"uninstall", [&] { return Command(nullptr, {"uninstall", "4"}); }},
      {"kill", [&] { return Command(nullptr, {"kill", "4"}); }},
      {"run -S", [&] { return Command(nullptr, {"run", "-S", "5"}); }},
      {"stopevent", [&] { return Tool("stopevent"); }},
      {"scmboot", [&] { return Tool("scmboot"); }},
  };
  for (const std::string& name : c.naming) {
    SCOPED_TRACE(name);
    if (name == "run") {
      // Root's application runs on without its stop event, and says why.
      const std::string out = copyRoot->Root() + "/app.out";
      const pid_t app = copyRoot->Start(copyRoot->Program(), {"run", "3"}, out);
      EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
      const std::string printed = WithoutStamps(TProgramCopy::ReadFile(out));
      EXPECT_NE(printed.find(Line() + "The stop event MUVABavexSoftswitch_Stop_Event cannot be made (" + Squatted() +
                             " belongs to user " + std::to_string(b.uid) +
                             ", not to root): stopevent cannot stop this instance\n"),
                std::string::npos)
          << printed;
      continue;
    }
    const std::string printed = commands.at(name)();
    EXPECT_NE(printed.find(Line()), std::string::npos) << printed;
  }
  if (std::string(c.what) != "folder") {
    // A user's commands name it too.
    EXPECT_NE(Command(&a, {"install", "4"}).find(Line()), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(mark));
  // Nothing of root's was made in it or through it.
  const std::string inside = std::string(c.what) == "link" ? Elsewhere() : Squatted();
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(inside, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->path().filename() == "muvabavexsoftswitch_5.svc") continue;
    struct stat st {};
    ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, b.uid) << it->path();
  }
}

INSTANTIATE_TEST_SUITE_P(Squats, DatabaseHome, ::testing::ValuesIn(Squats()),
                         [](const ::testing::TestParamInfo<TSquat>& info) { return CaseNameOf(info.param.title); });

// The machine's start makes the database as root, with the modes the
// commands make them with, also over what another user made there before it;
// every user then installs, runs and stops their own in it, and root any.
TEST(DatabaseAtBoot, TheBootRuleMakesItAsRootForEveryUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  TTempFolder shared{"muva-e2e-boot-rule"};
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  const std::string scm = shared.Path() + "/scm";
  const TUser a = FirstUser();
  const TUser b = SecondUser();
  ASSERT_EQ(AsUser(b, [&] {
    return mkdir(scm.c_str(), 01777) == 0 && chmod(scm.c_str(), 01777) == 0 &&
                   mkdir((scm + "/services").c_str(), 0755) == 0 && std::ofstream(scm + "/services/.lock")
               ? 0
               : 1;
  }), 0);
  ASSERT_TRUE(MakeDatabaseAsAtBoot(scm));
  for (const std::string& folder : {scm, scm + "/services", scm + "/run", scm + "/events"}) {
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, 0u) << folder;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }

  TProgramCopy copyA(&a);
  TProgramCopy copyRoot;
  copyRoot.UseScmRoot(scm);
  const auto printed = [&](const TUser* user, const std::vector<std::string>& args) {
    const TRunResult run = (user == nullptr ? copyRoot : copyA).Run(args, "", user);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  };
  const auto state = [](const char* name, DWORD wanted) {
    return WaitUntil([&] { return ServiceState(name) == wanted; });
  };
  EXPECT_EQ(printed(&a, {"install", "1"}), "Service was successfully installed\n");
  EXPECT_EQ(printed(nullptr, {"install", "2"}), "Service was successfully installed\n");
  EXPECT_TRUE(state("MUVABavexSoftswitch_1", SERVICE_RUNNING));
  EXPECT_TRUE(state("MUVABavexSoftswitch_2", SERVICE_RUNNING));
  EXPECT_EQ(printed(&a, {"kill", "2"}), "Stop service - FAIL <Access is denied>\n");
  EXPECT_EQ(printed(nullptr, {"kill", "1"}), "Call stopping service - OK\n");
  EXPECT_EQ(printed(nullptr, {"kill", "2"}), "Call stopping service - OK\n");
  EXPECT_TRUE(state("MUVABavexSoftswitch_1", SERVICE_STOPPED));
  EXPECT_TRUE(state("MUVABavexSoftswitch_2", SERVICE_STOPPED));
  EXPECT_EQ(printed(&a, {"uninstall", "1"}), "Service was successfully uninstalled\n");
  // Each user's lock is that user's alone, in the user's own folder.
  for (const TUser& user : {a, TUser{0, 0}}) {
    struct stat lock {};
    ASSERT_EQ(lstat(LockFileOf(user.uid).c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_uid, user.uid);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
  }

  // A's application, stopped by root's stop event.
  const std::string out = copyA.Root() + "/app.out";
  const pid_t app = copyA.Start(copyA.Program(), {"run", "3"}, out, &a);
  EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
  EXPECT_EQ(copyRoot.Run({}, copyRoot.Bin() + "/stopevent").status, 0);
  EXPECT_EQ(ExitStatus(app), 0);
  KillServices({"MUVABavexSoftswitch_1", "MUVABavexSoftswitch_2"});
}

// A link where a lock of a user's records belongs: root's commands that
// change those records name it and its owner, and fail as on a lock they
// cannot take, whether the records are root's own or a user's.
TEST(LockLink, RootsChangesNameALinkAtALockAndItsOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  TTempFolder shared{"muva-e2e-lock-link"};
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  const std::string scm = shared.Path() + "/scm";
  const TUser a = FirstUser();
  TProgramCopy copyA(&a);
  TProgramCopy copyRoot;
  copyRoot.UseScmRoot(scm);
  ASSERT_TRUE(MakeDatabaseAsAtBoot(scm));
  const auto printed = [&](const TUser* user, const std::vector<std::string>& args) {
    const TRunResult run = (user == nullptr ? copyRoot : copyA).Run(args, "", user);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  };
  ASSERT_EQ(printed(&a, {"install", "1"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitUntil([] { return ServiceState("MUVABavexSoftswitch_1") == SERVICE_RUNNING; }));
  ASSERT_EQ(TScmDatabase().Lock(0), ERROR_SUCCESS);  // root's own lock, as root's first change makes it
  const std::string elsewhere = shared.Path() + "/elsewhere";
  ASSERT_TRUE(std::ofstream(elsewhere));
  // Each lock replaced by a link of A's.
  const auto plant = [&](uid_t whose) {
    const std::string lock = LockFileOf(whose);
    return unlink(lock.c_str()) == 0 && symlink(elsewhere.c_str(), lock.c_str()) == 0 &&
           lchown(lock.c_str(), a.uid, a.gid) == 0;
  };
  const auto line = [&](uid_t whose) {
    return "Lock file " + LockFileOf(whose) + " of user " + UserText(a.uid) + " refused: a link\n";
  };
  ASSERT_TRUE(plant(0));
  EXPECT_EQ(printed(nullptr, {"install", "2"}), line(0) + "Failed to install service, code 5\n");
  ASSERT_TRUE(plant(a.uid));
  EXPECT_EQ(printed(nullptr, {"uninstall", "1"}), line(a.uid) + "Failed to uninstall service, code 5\n");
  EXPECT_EQ(printed(&a, {"uninstall", "1"}), line(a.uid) + "Failed to uninstall service, code 5\n");
  EXPECT_EQ(printed(&a, {"kill", "1"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitUntil([] { return ServiceState("MUVABavexSoftswitch_1") == SERVICE_STOPPED; }));
  struct stat st {};
  EXPECT_EQ(stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}
