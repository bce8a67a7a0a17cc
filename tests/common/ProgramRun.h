#pragma once
// End-to-end harness: a scratch copy of the built bin folder with its own
// SCM_ROOT, the real program run as an application there, real simulated
// controllers on free loopback ports, and reads of the program's log.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/OtherUser.h"
#include "tests/common/Q584Port.h"
#include "tests/common/WaitUntil.h"

namespace e2e {

namespace fs = std::filesystem;

using ::WaitUntil;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A child process with its standard output and error in files; killed (if
// still running) and reaped when the object goes.
class Child {
 public:
  // as: the user it runs as (its output file stays the caller's).
  Child(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out, const std::string& scmRoot,
        const TUser* as = nullptr) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      setenv("SCM_ROOT", scmRoot.c_str(), 1);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      if (as != nullptr && !BecomeUser(*as)) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True with the exit status when the child ended within the time.
  bool WaitExit(int timeoutMs, int* status) {
    const bool ended = WaitUntil(
        [&] {
          if (reaped_) return true;
          int s = 0;
          if (waitpid(pid_, &s, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = s;
          }
          return reaped_;
        },
        timeoutMs);
    if (ended && status != nullptr) *status = status_;
    return ended;
  }
  bool Running() {
    if (reaped_) return false;
    int s = 0;
    if (waitpid(pid_, &s, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = s;
    }
    return !reaped_;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// One simulated controller on a port it picked itself.
class Simulator {
 public:
  // extraArgs go on ctlsim's command line after the others.
  Simulator(const fs::path& bin, const fs::path& folder, const std::string& name, const std::string& script,
            const std::string& scmRoot, const std::vector<std::string>& extraArgs = {})
      : out_(folder / (name + ".out")), record_(folder / (name + ".rec")) {
    std::vector<std::string> argv = {(bin / "ctlsim").string(), "--port", "0", "--record", record_.string()};
    if (!script.empty()) {
      const fs::path scriptFile = folder / (name + ".script");
      WriteFile(scriptFile, script);
      argv.push_back("--script");
      argv.push_back(scriptFile.string());
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    child_ = std::make_unique<Child>(argv, folder, out_, scmRoot);
    const std::regex listening("ctlsim: listening on 127\\.0\\.0\\.1:([0-9]+)");
    const bool up = WaitUntil([&] {
      std::smatch m;
      const std::string text = ReadFile(out_);
      if (std::regex_search(text, m, listening)) {
        port_ = std::stoi(m[1]);
        return true;
      }
      return !child_->Running();
    });
    // A simulator that cannot listen fails the test at once, with its reason.
    if (port_ == 0)
      throw std::runtime_error("the simulator " + name + " is not listening" +
                               (up ? " (it ended): " : " after " + std::to_string(kEventWaitMs / 1000) + " s: ") +
                               ReadFile(out_));
  }

  int Port() const { return port_; }
  std::string ControlSet() const { return "0.0.0.0:0,127.0.0.1:" + std::to_string(port_); }
  // The simulator's own report (link up and down, script steps).
  std::string Output() const { return ReadFile(out_); }
  // Every packet it received, one hex line each.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(record_));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  size_t VersionRequests() const {
    size_t n = 0;
    for (const std::string& line : Received())
      if (IsVersionCommand(line)) ++n;
    return n;
  }
  // The router's version command: protocol identifier {1 1 1 1 1 1 1 1}, any
  // seq (the router leaves the last one), acp command version.
  static bool IsVersionCommand(const std::string& hex) {
    static const std::regex version("0729" "010101010101" "(01[0-9A-F]{2}|02[0-9A-F]{4}|03[0-9A-F]{6}|04[0-9A-F]{8})" "80");
    return std::regex_match(hex, version);
  }
  void Stop() { child_.reset(); }

 private:
  fs::path out_;
  fs::path record_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The program as an application in a scratch copy of the bin folder. The
// default plug-in's settings file holds a free port (WriteQ584PortOnly).
class ProgramRun {
 public:
  // A copy of this build's bin folder, or of another one.
  explicit ProgramRun(const fs::path& from = MUVA_BIN_DIR) {
    char pattern[] = "/tmp/muva-e2e-router-XXXXXX";
    root_ = mkdtemp(pattern);
    bin_ = root_ / "bin";
    sims_ = root_ / "sim";  // outside the program's folder, whose changes it watches
    fs::create_directories(sims_);
    fs::copy(from, bin_, fs::copy_options::recursive);
    // Nothing from the build's own runs.
    std::error_code ignored;
    fs::remove_all(bin_ / "Logs", ignored);
    fs::remove_all(bin_ / "TMP", ignored);
    fs::remove(IniFile(), ignored);
    scm_ = (root_ / "scm").string();
    WriteQ584PortOnly(bin_);
  }
  ~ProgramRun() {
    program_.reset();
    copies_.clear();
    sims.clear();
    std::error_code ignored;
    if (std::getenv("MUVA_KEEP_TEST_FOLDERS") == nullptr) fs::remove_all(root_, ignored);
  }

  fs::path IniFile() const { return bin_ / "MUVABavexSoftswitch.ini"; }
  fs::path Bin() const { return bin_; }

  Simulator& AddSimulator(const std::string& script = "", const std::vector<std::string>& extraArgs = {}) {
    sims.push_back(std::make_unique<Simulator>(bin_, sims_, "sim" + std::to_string(sims.size() + 1), script,
                                               scm_, extraArgs));
    return *sims.back();
  }
  // A folder of the run's own for files the simulators read.
  fs::path SimFolder() const { return sims_; }

  // Settings with these controllers (ControlSet texts) at this level.
  static std::string Settings(int level, const std::vector<std::string>& controlSets) {
    std::string text = "[Common]\nControllerCount=" + std::to_string(controlSets.size()) +
                       "\nConsoleLog=0\nProtocolLevel=" + std::to_string(level) + "\n";
    for (size_t i = 0; i < controlSets.size(); ++i)
      text += "[Controller." + std::to_string(i + 1) + "]\nControlSet=" + controlSets[i] + "\n";
    return text + "[router]\nService=Q584_SoftSwitch\nSetupFile=Q584Params.conf\n";
  }
  // Written beside the folder and moved in, as an editor saves: the program
  // sees one change, never a file half written.
  void WriteSettings(const std::string& text) {
    const fs::path next = root_ / "settings.next";
    WriteFile(next, text);
    fs::rename(next, IniFile());
  }

  void Start() {
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {(bin_ / "MUVABavexSoftswitch").string(), "run"});
    program_ = std::make_unique<Child>(argv, bin_, root_ / "program.out", scm_, user_ ? &*user_ : nullptr);
  }
  // The program runs as this user (a service's own), which owns the run's
  // folders and every file in them as they are now; the test goes on as
  // root. The shared state's folders are root's, as the machine's start
  // makes them: root's stopevent takes no other user's.
  void RunAs(const TUser& user) {
    user_ = user;
    const fs::path shared = scm_;
    for (const fs::path& folder : {shared, shared / "events"}) {
      fs::create_directories(folder);
      chmod(folder.c_str(), 01777);
    }
    lchown(root_.c_str(), user.uid, user.gid);
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == shared) {
        it.disable_recursion_pending();
        continue;
      }
      lchown(it->path().c_str(), user.uid, user.gid);
    }
  }
  // A command the program is started under (an absolute path first), such as
  // taskset for a benchmark; none by default.
  std::vector<std::string> launcher;
  // Another instance in the same folder: a copy of the program under this
  // name, so that it has a settings file (<name>.ini) and log files of its
  // own. Stop ends it too.
  void StartCopy(const std::string& name) {
    fs::copy_file(bin_ / "MUVABavexSoftswitch", bin_ / name, fs::copy_options::overwrite_existing);
    copies_.push_back(std::make_unique<Child>(std::vector<std::string>{(bin_ / name).string(), "run"}, bin_,
                                              root_ / (name + ".out"), scm_));
  }
  // Signals the stop event, which every instance holds, and waits for them
  // to end; true when each ended with status 0.
  bool Stop() {
    Child stopper({(bin_ / "stopevent").string()}, bin_, root_ / "stopevent.out", scm_);
    int status = -1;
    stopper.WaitExit(kEventWaitMs, &status);
    bool clean = true;
    for (Child* instance : Instances()) {
      int programStatus = -1;
      clean = instance->WaitExit(kEventWaitMs, &programStatus) && WIFEXITED(programStatus) &&
              WEXITSTATUS(programStatus) == 0 && clean;
    }
    return clean;
  }
  // Waits for the end of the program, stopped by other means than Stop;
  // true when it ended with status 0.
  bool WaitEnded(int timeoutMs = kEventWaitMs) {
    int status = -1;
    return program_ && program_->WaitExit(timeoutMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Waits until the program watches its folder (it holds an inotify
  // descriptor, which only the watch of the settings folder opens): from then
  // on a change of the settings is seen.
  bool WaitWatching(int timeoutMs = 30000) const {
    const fs::path fds = "/proc/" + std::to_string(Pid()) + "/fd";
    return WaitUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(fds, ec)) {
            std::error_code link;
            if (fs::read_symlink(entry.path(), link).string() == "anon_inode:inotify") return true;
          }
          return false;
        },
        timeoutMs, 20);
  }
  bool Running() { return program_ && program_->Running(); }
  pid_t Pid() const { return program_ ? program_->Pid() : -1; }

  // Every line the program logged so far, all hourly files in order; with a
  // name, only what the instance of that name (StartCopy) logged.
  std::string Log(const std::string& programName = "") const {
    std::vector<fs::path> files;
    std::error_code ec;
    const std::string ending = "_" + programName + ".log";
    if (fs::exists(bin_ / "Logs", ec))
      for (const auto& entry : fs::recursive_directory_iterator(bin_ / "Logs", ec)) {
        const std::string file = entry.path().filename().string();
        if (!entry.is_regular_file()) continue;
        if (!programName.empty() && !file.ends_with(ending)) continue;
        files.push_back(entry.path());
      }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& f : files) text += ReadFile(f);
    return text;
  }
  bool WaitLog(const std::string& what, size_t count = 1, int timeoutMs = kEventWaitMs) const {
    return WaitUntil([&] { return CountOf(Log(), what) >= count; }, timeoutMs, 20);
  }
  // What the program wrote to its standard output and error (the echo of the
  // log while ConsoleLog is set); whole once it has ended.
  std::string Output() const { return ReadFile(root_ / "program.out"); }

  std::vector<std::unique_ptr<Simulator>> sims;

 private:
  fs::path root_, bin_, sims_;
  std::vector<Child*> Instances() const {
    std::vector<Child*> all;
    if (program_) all.push_back(program_.get());
    for (const auto& copy : copies_) all.push_back(copy.get());
    return all;
  }

  std::string scm_;
  std::optional<TUser> user_;
  std::unique_ptr<Child> program_;
  std::vector<std::unique_ptr<Child>> copies_;
};

}  // namespace e2e
