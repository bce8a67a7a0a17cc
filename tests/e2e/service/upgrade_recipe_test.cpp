// The operator's recipes as the documentation writes them, run as they are
// (read from between their markers, wherever the text lives): a new
// machine's shared folders are made root's, the set-up line run again over
// a running program leaves it running, and the upgrade of an application and
// of an installed service ends with the new build running after a clean stop
// of the old one, or, where the old one died, after saying that nothing ran;
// over an install older than the tree's tools too. A service that does not
// answer its stop is left running, with nothing of its folder replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ScmProcess.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/ScmState.h"

namespace {
namespace fs = std::filesystem;
using e2e::CountOf;
using e2e::ReadFile;
using e2e::WriteFile;

// The commands of a recipe: the fenced block between "<!-- recipe: NAME -->"
// and "<!-- /recipe -->" in the README or a document under docs/. Empty (and
// a failure) unless exactly one file holds it once.
std::string Recipe(const std::string& name) {
  std::vector<fs::path> documents = {fs::path(MUVA_SOURCE_DIR) / "README.md"};
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(MUVA_SOURCE_DIR) / "docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  const std::string open = "<!-- recipe: " + name + " -->";
  std::string found;
  int places = 0;
  for (const fs::path& document : documents) {
    const std::string text = ReadFile(document);
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      ++places;
      const size_t end = text.find("<!-- /recipe -->", at);
      std::istringstream block(text.substr(at + open.size(), end == std::string::npos ? 0 : end - at - open.size()));
      std::string commands;
      bool fenced = false;
      for (std::string line; std::getline(block, line);) {
        if (line.starts_with("```")) {
          fenced = !fenced;
        } else if (fenced) {
          commands += line + "\n";
        }
      }
      found = commands;
    }
  }
  EXPECT_EQ(places, 1) << "recipe " << name;
  EXPECT_FALSE(found.empty()) << "recipe " << name;
  return places == 1 ? found : std::string();
}

// The processes that run the executable at path (as it is now, not a file
// that was replaced), and those that run one that stood there before.
struct TRunning {
  std::vector<pid_t> current, replaced;
};
TRunning RunningFrom(const fs::path& path) {
  TRunning found;
  struct stat now {};
  const bool there = stat(path.c_str(), &now) == 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (ec || !exe.starts_with(path.string())) continue;
    struct stat running {};
    if (stat((entry.path() / "exe").c_str(), &running) != 0) continue;
    const bool same = there && running.st_dev == now.st_dev && running.st_ino == now.st_ino;
    (same ? found.current : found.replaced).push_back(std::stoi(pid));
  }
  return found;
}

// A source tree whose build/bin is this build, and a scratch home whose
// ~/muva the recipes use; the recipes run from the tree with bash.
class UpgradeRecipe : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/muva-e2e-upgrade-XXXXXX";
    root_ = mkdtemp(pattern);
    tree_ = root_ / "tree";
    home_ = root_ / "home";
    fs::create_directories(tree_ / "build");
    fs::create_directories(home_);
    // Linked where it can be, not copied: the recipes copy the files, a new
    // build replaces them.
    std::error_code linked;
    fs::copy(MUVA_BIN_DIR, tree_ / "build" / "bin", fs::copy_options::recursive | fs::copy_options::create_hard_links,
             linked);
    if (linked) {
      fs::remove_all(tree_ / "build" / "bin");
      fs::copy(MUVA_BIN_DIR, tree_ / "build" / "bin", fs::copy_options::recursive);
    }
    scm_ = (root_ / "scm").string();
    // The case looks at the services of the recipes' database.
    setenv("SCM_ROOT", scm_.c_str(), 1);
    folder_ = home_ / "muva";
  }
  void TearDown() override {
    KillServices({"MUVABavexSoftswitch_1"});
    for (pid_t pid : RunningFrom(tree_ / "build" / "bin" / "MUVABavexSoftswitch").current) kill(pid, SIGKILL);
    // The service, if one was left, and every program of the folder.
    RunRecipeText("\"$d/MUVABavexSoftswitch\" kill 0 >/dev/null; \"$d/MUVABavexSoftswitch\" uninstall 0 >/dev/null");
    for (const std::vector<pid_t>& pids : {RunningFrom(folder_ / "MUVABavexSoftswitch").current,
                                            RunningFrom(folder_ / "MUVABavexSoftswitch").replaced})
      for (pid_t pid : pids) kill(pid, SIGKILL);
    if (std::getenv("MUVA_KEEP_TEST_FOLDERS") == nullptr) fs::remove_all(root_);
  }

  // The commands in bash, from the tree; their output into a file. A child
  // the test reaps.
  pid_t StartRecipe(const std::string& commands, const std::string& name) {
    const fs::path script = root_ / (name + ".sh");
    WriteFile(script, "d=" + folder_.string() + "\n" + commands);
    const fs::path out = root_ / (name + ".out");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(tree_.c_str()) != 0) _exit(127);
      setenv("HOME", home_.c_str(), 1);
      setenv("SCM_ROOT", scm_.c_str(), 1);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // The recipe's own text, run to its end: its exit status.
  int RunRecipe(const std::string& name) { return Wait(StartRecipe(Recipe(name), name)); }
  int RunRecipeText(const std::string& commands) { return Wait(StartRecipe(commands, "cleanup")); }
  // Its exit status; one still running at the limit is killed (-1), so that
  // a recipe that waits for ever fails the case instead of hanging it.
  static int Wait(pid_t pid) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output(const std::string& name) const { return ReadFile(root_ / (name + ".out")); }

  // The folder's program, its log and its own settings (a free port for the
  // plug-in's server; one controller to poll, which keeps the libraries at work).
  std::string Log() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder_ / "Logs", ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files) text += ReadFile(file);
    return text;
  }
  void WriteSettings(int controllerPort) {
    WriteQ584PortOnly(folder_);
    WriteFile(folder_ / "MUVABavexSoftswitch.ini",
              e2e::ProgramRun::Settings(1, {"0.0.0.0:0,127.0.0.1:" + std::to_string(controllerPort)}));
  }
  // A build other than the one running: the program's file differs (by an
  // octet past its end, which the loader ignores).
  std::string MakeNewBuild() {
    const fs::path program = tree_ / "build" / "bin" / "MUVABavexSoftswitch";
    const fs::path next = tree_ / "build" / "bin" / "next";
    fs::copy_file(program, next);
    std::ofstream(next, std::ios::binary | std::ios::app) << "new build";
    fs::permissions(next, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(next, program);
    return ReadFile(program);
  }
  // An install set up before stopevent took --wait, upgraded from a tree whose
  // build/bin the program once ran in: its Logs/ folder and the files it wrote
  // beside itself (its default settings among them) stand among the build's.
  void MakeOlderInstall() {
    const fs::path tool = folder_ / "stopevent";
    fs::remove(tool);
    WriteFile(tool,
              "#!/bin/sh\n# stopevent as a build before --wait had it: that option gives its usage.\n"
              "for a; do [ \"$a\" != --wait ] || { echo \"usage: $0 [--service N]\" >&2; exit 2; }; done\n"
              "echo \"stopevent: the test asks this one nothing else\" >&2; exit 2\n");
    fs::permissions(tool, fs::perms::owner_all);
    RunOnceInTheTreesBin();
  }
  // The program run once in the tree's build/bin, as docs/tools.md shows: its
  // Logs/ folder and the files it wrote beside itself stand among the build's.
  void RunOnceInTheTreesBin() {
    const fs::path bin = tree_ / "build" / "bin";
    WriteQ584PortOnly(bin);
    const pid_t run = StartRecipe("cd build/bin && ./MUVABavexSoftswitch run", "bin-run");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Output("bin-run"), "Start service..OK") == 1; })) << Output("bin-run");
    ASSERT_EQ(RunRecipeText("build/bin/stopevent --wait 60"), 0) << Output("cleanup");
    ASSERT_EQ(Wait(run), 0) << Output("bin-run");
    ASSERT_TRUE(fs::is_directory(bin / "Logs"));
    ASSERT_TRUE(fs::is_regular_file(bin / "MUVABavexSoftswitch.ini"));
  }

  fs::path root_, tree_, home_, folder_;
  std::string scm_;
};

// The set-up line run again while the program runs there: it runs on, its
// link still polled, and stops cleanly.
TEST_F(UpgradeRecipe, SetUpLineRunAgainLeavesTheRunningProgramRunning) {
  // The program ran in the tree's build/bin: the line takes only the build's
  // runnable files, not the folders and settings that run left.
  RunOnceInTheTreesBin();
  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  ASSERT_TRUE(fs::exists(folder_ / "MUVABavexSoftswitch"));
  EXPECT_FALSE(fs::exists(folder_ / "Logs"));
  EXPECT_FALSE(fs::exists(folder_ / "MUVABavexSoftswitch.ini"));
  e2e::Simulator sim(folder_, root_, "sim", "", scm_);
  WriteSettings(sim.Port());
  const pid_t app = StartRecipe("cd \"$d\" && ./MUVABavexSoftswitch run", "app");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(sim.Output(), "link up") == 1; })) << Log();

  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  const size_t polls = sim.VersionRequests();
  ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() >= polls + 2; })) << Log();
  EXPECT_EQ(RunningFrom(folder_ / "MUVABavexSoftswitch").replaced.size(), 1u);
  ASSERT_EQ(RunRecipeText("\"$d/stopevent\""), 0) << Output("cleanup");
  EXPECT_EQ(Wait(app), 0) << Output("app");
  EXPECT_EQ(CountOf(Log(), "Stop service..OK"), 1u) << Log();
}

// On a new machine a user ran the program first, and made the database's
// folders theirs: root's install refuses them, naming the remedy, which is
// the new machine's first step. Run as written, it makes them root's, and
// root's install goes through.
TEST_F(UpgradeRecipe, ANewMachineBeginsWithTheDatabaseFoldersMadeAsRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  if (std::system("command -v systemd-tmpfiles >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-tmpfiles here";
  // Where every user may make SCM_ROOT, as in /var/tmp.
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  scm_ = (shared / "scm").string();
  // The rule of the tree, for this database.
  fs::create_directories(tree_ / "tools" / "scmboot");
  {
    std::ofstream rule(tree_ / "tools" / "scmboot" / "muva-scm.tmpfiles");
    for (const std::string& line : BootRuleLines(scm_)) rule << line << "\n";
  }
  const TUser a = FirstUser();
  TProgramCopy copyA(&a);
  copyA.UseScmRoot(scm_);
  ASSERT_EQ(WithoutStamps(copyA.Run({"install", "1"}, "", &a).out), "Service was successfully installed\n");

  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  ASSERT_EQ(RunRecipeText("\"$d/MUVABavexSoftswitch\" install 0"), 0);
  const std::string refused = WithoutStamps(Output("cleanup"));
  const std::string step = Recipe("new-machine");
  ASSERT_FALSE(step.empty());
  std::string command = step.substr(0, step.find('\n'));
  if (command.starts_with("sudo ")) command = command.substr(5);
  EXPECT_EQ(refused, "Shared folder " + scm_ + " of user " + UserText(a.uid) +
                         " refused: root uses none of another user's; make the database's folders root's, as root in the "
                         "source tree: " +
                         command + " (the new machine's first step in docs/operating.md)\n" +
                         "Failed to install service, code 5\n");

  // The step as written, by root (through sudo where the machine has it).
  ASSERT_EQ(RunRecipeText("command -v sudo >/dev/null || sudo() { \"$@\"; }\n" + step), 0) << Output("cleanup");
  ASSERT_EQ(RunRecipeText("\"$d/MUVABavexSoftswitch\" install 0"), 0);
  EXPECT_EQ(WithoutStamps(Output("cleanup")), "Service was successfully installed\n");
  EXPECT_TRUE(WaitUntil([] { return ServiceState("MUVABavexSoftswitch_0") == SERVICE_RUNNING; }));
  EXPECT_EQ(ServiceState("MUVABavexSoftswitch_1"), static_cast<DWORD>(SERVICE_RUNNING));
}

// Without systemd-tmpfiles, the lines by hand make the shared folders root's
// and sticky; what another user put in their place (a folder, a link to a
// folder of root's) stops them, named, and is left as it was.
TEST_F(UpgradeRecipe, ANewMachineWithoutTmpfilesMakesTheFoldersByHand) {
  if (!RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  scm_ = (shared / "scm").string();
  const TUser a = FirstUser();
  const fs::path target = root_ / "target";
  fs::create_directories(target);
  struct TPlanted {
    const char* what;
    std::function<void()> plant;
    const char* kind;
  };
  const std::vector<TPlanted> planted = {
      {"another user's folder", [&] { fs::create_directories(scm_); }, "directory"},
      {"a link to root's folder", [&] { fs::create_directory_symlink(target, scm_); }, "symbolic link"},
      {"another user's folder below",
       [&] {
         ASSERT_EQ(RunRecipe("new-machine-by-hand"), 0) << Output("new-machine-by-hand");
         fs::create_directories(scm_ + "/events");
       },
       "directory"},
  };
  for (const TPlanted& p : planted) {
    SCOPED_TRACE(p.what);
    fs::remove_all(scm_);
    p.plant();
    const std::string at = std::string(p.what).ends_with("below") ? scm_ + "/events" : scm_;
    ASSERT_EQ(lchown(at.c_str(), a.uid, a.gid), 0);
    const struct stat before = [&] {
      struct stat st {};
      lstat(target.c_str(), &st);
      return st;
    }();
    EXPECT_EQ(RunRecipe("new-machine-by-hand"), 1);
    EXPECT_EQ(Output("new-machine-by-hand"), at + ": not root's folder (" + AccountName(a.uid) + ", " + p.kind +
                                                 "): remove it, then run this again\n");
    struct stat now {};
    ASSERT_EQ(lstat(at.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, a.uid);
    ASSERT_EQ(lstat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, before.st_mode);
  }

  fs::remove_all(scm_);
  ASSERT_EQ(RunRecipe("new-machine-by-hand"), 0) << Output("new-machine-by-hand");
  EXPECT_EQ(Output("new-machine-by-hand"), "made: " + scm_ + "\n");
  for (const char* folder : {"", "/services", "/run", "/events"}) {
    struct stat st {};
    ASSERT_EQ(lstat((scm_ + folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, 0u) << folder;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }
  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  ASSERT_EQ(RunRecipeText("\"$d/MUVABavexSoftswitch\" install 0"), 0);
  EXPECT_EQ(WithoutStamps(Output("cleanup")), "Service was successfully installed\n");
}

struct TUpgrade {
  const char* name;
  const char* start;   // how the old build is started in the folder
  const char* recipe;  // the upgrade recipe
  bool foreground;     // the recipe ends with the new build running in it
  bool died;           // the old build was killed before the recipe ran
  bool older;          // over an older install (MakeOlderInstall)
  const char* said;    // the recipe's line of what it stopped
};

void PrintTo(const TUpgrade& c, std::ostream* os) { *os << c.name; }

class UpgradeRecipeRun : public UpgradeRecipe, public ::testing::WithParamInterface<TUpgrade> {};

// Run over a running program, the recipe stops it and waits for its end;
// run where it died, it says that nothing ran and goes on. Either way it
// ends with the new build running.
TEST_P(UpgradeRecipeRun, EndsWithTheNewBuildRunning) {
  const TUpgrade& c = GetParam();
  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  if (c.older) {
    ASSERT_NO_FATAL_FAILURE(MakeOlderInstall());
  }
  e2e::Simulator sim(folder_, root_, "sim", "", scm_);
  WriteSettings(sim.Port());
  const std::string settings = ReadFile(folder_ / "MUVABavexSoftswitch.ini");
  const pid_t old = StartRecipe(c.start, "old");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(sim.Output(), "link up") == 1; })) << Log() << Output("old");
  // The command that started the service has ended: the one program left is the old build.
  const int oldStatus = c.foreground ? 0 : Wait(old);
  EXPECT_EQ(oldStatus, 0) << Output("old");
  if (c.died) {
    const std::vector<pid_t> running = RunningFrom(folder_ / "MUVABavexSoftswitch").current;
    ASSERT_EQ(running.size(), 1u);
    kill(running.front(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return RunningFrom(folder_ / "MUVABavexSoftswitch").current.empty(); }));
  }

  const std::string newBuild = MakeNewBuild();
  const pid_t recipe = StartRecipe(Recipe(c.recipe), c.recipe);
  // The old build stopped cleanly, the new one runs from the folder's file.
  ASSERT_TRUE(WaitUntil([&] {
    const TRunning running = RunningFrom(folder_ / "MUVABavexSoftswitch");
    return running.replaced.empty() && running.current.size() == 1 &&
           CountOf(sim.Output(), "link up") == 2;
  })) << Log() << Output(c.recipe);
  const pid_t now = RunningFrom(folder_ / "MUVABavexSoftswitch").current.front();
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(now) + "/exe"), newBuild);
  if (c.foreground) {
    EXPECT_EQ(Wait(old), c.died ? 128 + SIGKILL : 0) << Output("old");
  } else {
    EXPECT_EQ(Wait(recipe), 0) << Output(c.recipe);
  }
  EXPECT_NE(Output(c.recipe).find(c.said), std::string::npos) << Output(c.recipe);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Stop service..OK"), c.died ? 0u : 1u) << log;
  EXPECT_EQ(CountOf(log, "Start service..OK"), 2u) << log;
  // The folder keeps its own settings: none that a run left in build/bin came in.
  EXPECT_EQ(ReadFile(folder_ / "MUVABavexSoftswitch.ini"), settings);

  // The new build stops as ever.
  ASSERT_EQ(RunRecipeText(c.foreground ? "\"$d/stopevent\"" : "\"$d/MUVABavexSoftswitch\" kill 0"), 0)
      << Output("cleanup");
  if (c.foreground) {
    EXPECT_EQ(Wait(recipe), 0) << Output(c.recipe);
  }
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "Stop service..OK") == (c.died ? 1u : 2u); })) << Log();
}

constexpr const char* kApplication = "cd \"$d\" && ./MUVABavexSoftswitch run";
constexpr const char* kService = "\"$d/MUVABavexSoftswitch\" install 0";

INSTANTIATE_TEST_SUITE_P(Recipes, UpgradeRecipeRun,
                         ::testing::Values(TUpgrade{"Application", kApplication, "upgrade-application", true, false,
                                                    false, "stopevent: stopped: process "},
                                           TUpgrade{"ApplicationThatDied", kApplication, "upgrade-application", true,
                                                    true, false, "stopevent: no program instance holds the stop event"},
                                           TUpgrade{"ApplicationOverAnOlderInstall", kApplication,
                                                    "upgrade-application", true, false, true,
                                                    "stopevent: stopped: process "},
                                           TUpgrade{"Service", kService, "upgrade-service", false, false, false,
                                                    "stopevent: service MUVABavexSoftswitch_0 stopped"},
                                           TUpgrade{"ServiceThatDied", kService, "upgrade-service", false, true, false,
                                                    "stopevent: service MUVABavexSoftswitch_0 is not running"},
                                           TUpgrade{"ServiceOverAnOlderInstall", kService, "upgrade-service", false,
                                                    false, true, "stopevent: service MUVABavexSoftswitch_0 stopped"}),
                         [](const ::testing::TestParamInfo<TUpgrade>& info) { return std::string(info.param.name); });

// A service that does not answer its stop (stopped by SIGSTOP) still runs:
// the recipe says so and ends there, with nothing of the folder replaced.
// Once the service goes on, it takes the stop it was asked.
TEST_F(UpgradeRecipe, AServiceThatDoesNotAnswerItsStopIsLeftAsItWas) {
  ASSERT_EQ(RunRecipe("set-up"), 0) << Output("set-up");
  e2e::Simulator sim(folder_, root_, "sim", "", scm_);
  WriteSettings(sim.Port());
  ASSERT_EQ(RunRecipeText(kService), 0) << Output("cleanup");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(sim.Output(), "link up") == 1; })) << Log();
  const std::vector<pid_t> old = RunningFrom(folder_ / "MUVABavexSoftswitch").current;
  ASSERT_EQ(old.size(), 1u);
  const std::string installed = ReadFile(folder_ / "MUVABavexSoftswitch");
  ASSERT_EQ(kill(old.front(), SIGSTOP), 0);

  MakeNewBuild();
  EXPECT_NE(RunRecipe("upgrade-service"), 0) << Output("upgrade-service");
  EXPECT_NE(Output("upgrade-service")
                .find("stopevent: service MUVABavexSoftswitch_0 still running 30 s after the stop was asked"),
            std::string::npos)
      << Output("upgrade-service");
  // (Not printed: the program is some MB.)
  EXPECT_TRUE(ReadFile(folder_ / "MUVABavexSoftswitch") == installed);
  const TRunning running = RunningFrom(folder_ / "MUVABavexSoftswitch");
  EXPECT_EQ(running.current, old);
  EXPECT_TRUE(running.replaced.empty());

  kill(old.front(), SIGCONT);
  EXPECT_TRUE(WaitUntil([] { return ServiceState("MUVABavexSoftswitch_0") == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "Stop service..OK") == 1; })) << Log();
  EXPECT_EQ(CountOf(Log(), "Start service..OK"), 1u) << Log();
}

}  // namespace
