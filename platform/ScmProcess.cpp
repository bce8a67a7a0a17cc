/*
 * Starts service processes and later finds and waits for them. SpawnDetached forks twice and talks
 * to the new process over two pipes: its id comes back, beforeExec runs, a go byte lets it execute
 * the program, and an errno returns if that fails. AccountOf supplies the ids it can switch to,
 * and ServiceEnvironment builds the variables to give it. ProcessAlive compares the recorded start
 * time of an id with ProcessStartTime, while ProcessesHolding searches /proc by open file and
 * WaitProcessesEnd watches process descriptors.
 */
#include "platform/ScmProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/TerminateSignal.h"

extern char** environ;

// A quotation mark switches grouping anywhere in a word, and an empty pair still makes a part: the
// text "a b"c "" d gives three parts, a bc, an empty one and d. A mark left open groups to the end
// of the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(commandLine[i]) <= ' ') ++i;
    if (i >= n) break;
    std::string part;
    bool quoted = false;
    while (i < n && (quoted || static_cast<unsigned char>(commandLine[i]) > ' ')) {
      if (commandLine[i] == '"')
        quoted = !quoted;
      else
        part += commandLine[i];
      ++i;
    }
    parts.push_back(part);
  }
  return parts;
}

unsigned long long ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return 0;
  std::string skip;
  // The state just read was field 3; skipping 18 more leaves field 22, the start time, next.
  for (int field = 4; field < 22; ++field) fields >> skip;  // fields 4 to 21
  unsigned long long start = 0;
  fields >> start;
  return start;
}

bool ProcessAlive(pid_t pid, unsigned long long startTime) {
  if (pid <= 0) return false;
  const unsigned long long now = ProcessStartTime(pid);
  // Zero means no process, so a recorded start time of 0 must not match it.
  return now != 0 && now == startTime;
}

std::vector<pid_t> ProcessesHolding(const std::vector<std::pair<dev_t, ino_t>>& files, const std::string& name) {
  std::vector<pid_t> found;
  const std::string suffix = "/" + name;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = process.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    if (pid == getpid()) continue;
    std::error_code unreadable;  // another user's, or gone meanwhile
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      // The link text is a cheap first test; the device and inode of the open file then decide,
      // since other folders may hold files of the same name.
      const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
      if (gone || !target.ends_with(suffix)) continue;
      struct stat st {};
      if (stat(fd.path().c_str(), &st) != 0) continue;
      if (std::find(files.begin(), files.end(), std::make_pair(st.st_dev, st.st_ino)) != files.end()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::vector<pid_t> WaitProcessesEnd(const std::vector<pid_t>& pids, int timeoutMs) {
  // A process descriptor names one process across id reuse and turns
  // readable when it ends.
  std::vector<pollfd> waits;
  std::vector<pid_t> running;
  for (const pid_t pid : pids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      waits.push_back({fd, POLLIN, 0});
      running.push_back(pid);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // An ended process is dropped from both lists at the same index, which keeps waits[i] and
    // running[i] on one process; i stays put because the next element moves into its place.
    for (size_t i = 0; i < waits.size();) {
      pollfd probe{waits[i].fd, POLLIN, 0};
      if (poll(&probe, 1, 0) > 0) {
        close(waits[i].fd);
        waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i));
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // Checked after the probes, so a timeout of 0 still leaves out processes that have already
    // ended.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (waits.empty() || left <= 0) break;
    // Wakes when one ends, time runs out or a signal arrives; the next round probes again with the
    // time that is left.
    if (poll(waits.data(), waits.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  for (const pollfd& wait : waits) close(wait.fd);
  return running;
}

std::string CurrentBootId() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string text;
    std::getline(in, text);
    return text;
  }();
  return id;
}

namespace {
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Number of bytes read before end of file or error.
std::size_t ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Marks rather than closes: the info pipe must still carry an errno if execve fails, and a
// successful exec then closes it. Starting at 3 spares the standard streams.
void MarkDescriptorsCloseOnExec() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}
}  // namespace

namespace {
// The user database's entry of an id, in buffer; null when there is none.
passwd* FindAccount(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  // The strings that entry points to lie in this buffer, so both must outlive the use of the
  // result.
  buffer.resize(16384);
  passwd* found = nullptr;
  return getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 ? found : nullptr;
}
}  // namespace

TAccount AccountOf(uid_t uid, gid_t gid) {
  TAccount account;
  account.uid = uid;
  account.gid = gid;
  std::vector<char> buffer;
  passwd entry{};
  if (const passwd* found = FindAccount(uid, entry, buffer)) {
    account.gid = found->pw_gid;
    account.name = found->pw_name;
    account.home = found->pw_dir;
    int count = 64;
    account.groups.resize(static_cast<std::size_t>(count));
    // With too little room the call returns -1 and sets count to the number needed: for 80 groups
    // the list grows from 64 to 80 and is fetched again.
    if (getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count) < 0) {
      account.groups.resize(static_cast<std::size_t>(count));
      getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count);
    }
    // Cuts off the unfilled rest: with 3 groups found, the other 61 elements are 0, and
    // SpawnDetached would pass them to setgroups as root's group.
    account.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  }
  if (account.groups.empty()) account.groups.push_back(account.gid);
  return account;
}

std::string AccountName(uid_t uid) {
  std::vector<char> buffer;
  passwd entry{};
  const passwd* found = FindAccount(uid, entry, buffer);
  return found != nullptr ? found->pw_name : "";
}

std::string UserText(uid_t uid) {
  const std::string name = AccountName(uid);
  return std::to_string(uid) + (name.empty() ? "" : " (" + name + ")");
}

std::vector<std::string> ServiceEnvironment(const TAccount* runAs, const std::vector<std::string>& entries) {
  // Requiring '=' right after the name keeps LANG from matching LANGUAGE=en.
  auto named = [](const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  if (runAs == nullptr) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  } else {
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    env.push_back("HOME=" + (runAs->home.empty() ? std::string("/") : runAs->home));
    if (!runAs->name.empty()) {
      env.push_back("USER=" + runAs->name);
      env.push_back("LOGNAME=" + runAs->name);
    }
    // How texts and times read stays the machine's.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
      if (named(*e, "LANG") || named(*e, "LANGUAGE") || named(*e, "TZ") || std::strncmp(*e, "LC_", 3) == 0)
        env.emplace_back(*e);
  }
  for (const std::string& entry : entries) {
    const std::string name = entry.substr(0, entry.find('='));
    // Older values go first, so the last entry of a name wins: A=1 then A=2 leaves only A=2.
    std::erase_if(env, [&](const std::string& e) { return named(e.c_str(), name); });
    env.push_back(entry);
  }
  return env;
}

int SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& envText,
                  const TAccount* runAs, const std::function<int(pid_t)>& beforeExec, pid_t& pid) {
  pid = 0;
  if (argv.empty() || argv[0].empty()) return ENOENT;
  // Everything the new process needs is built here: after fork only calls that
  // are safe in a copy of a threaded process may run.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : envText) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  int info[2];
  int go[2];
  // The info pipe brings the service's id and later an errno to the caller; go carries one byte
  // the other way. Close-on-exec makes a successful exec close info, which the caller reads as end
  // of file.
  if (pipe2(info, O_CLOEXEC) != 0) return errno;
  if (pipe2(go, O_CLOEXEC) != 0) {
    int err = errno;
    close(info[0]);
    close(info[1]);
    return err;
  }
  // The new process starts with the stop signals blocked and keeps them so
  // through exec: one sent before the program's main has noted them waits
  // for it rather than end the process at once (TerminateSignal.h).
  const sigset_t stopSignals = StopSignalSet();
  sigset_t callerMask;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &callerMask);
  const pid_t child = fork();
  if (child != 0) pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (child < 0) {
    int err = errno;
    close(info[0]);
    close(info[1]);
    close(go[0]);
    close(go[1]);
    return err;
  }
  if (child == 0) {
    // The caller's ends: with them closed the service process sees the
    // caller give up (no go) as the end of the pipe.
    close(info[0]);
    close(go[1]);
    // The first child only forks the service process and ends, so that the
    // service has no parent that would have to wait for it.
    const pid_t service = fork();
    if (service != 0) _exit(service > 0 ? 0 : 1);
    setsid();
    const pid_t self = getpid();
    if (!WriteAll(info[1], &self, sizeof self)) _exit(126);
    char ready = 0;
    // Blocks until the caller has run beforeExec; an end of file instead of the byte means it
    // refused or is gone.
    if (ReadAll(go[0], &ready, 1) != 1) _exit(126);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // When one of 0 to 2 was closed, open may return that very number, which must then stay
      // open.
      if (null > 2) close(null);
    }
    if (chdir("/") != 0) _exit(126);
    MarkDescriptorsCloseOnExec();
    // What the caller ignores is no matter of the service's.
    signal(SIGPIPE, SIG_DFL);
    for (int number = 1; number < NSIG; ++number)
      if (sigismember(&stopSignals, number) == 1) signal(number, SIG_DFL);
    // The user id changes last: once root is given up, the groups could no longer be set. Setting
    // real, effective and saved ids together leaves no way back. A failing step skips execve, and
    // its errno is reported like that of a failed exec.
    if (runAs == nullptr || (setgroups(runAs->groups.size(), runAs->groups.data()) == 0 &&
                             setresgid(runAs->gid, runAs->gid, runAs->gid) == 0 &&
                             setresuid(runAs->uid, runAs->uid, runAs->uid) == 0))
      execve(args[0], args.data(), env.data());
    const int err = errno;
    WriteAll(info[1], &err, sizeof err);
    _exit(127);
  }
  // If the caller kept its own writing end open, the last read below would not see the end of the
  // pipe.
  close(info[1]);
  close(go[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t service = 0;
  // A short read means the service process did not get as far as sending its id, for instance
  // because the second fork failed.
  if (ReadAll(info[0], &service, sizeof service) != sizeof service) {
    close(info[0]);
    close(go[1]);
    return EAGAIN;
  }
  // Without the go the new process ends before it runs the program.
  if (const int refused = beforeExec ? beforeExec(service) : 0; refused != 0) {
    close(go[1]);
    close(info[0]);
    return refused;
  }
  const char ready = 'g';
  WriteAll(go[1], &ready, 1);
  close(go[1]);
  int execError = 0;
  // Waits for the outcome: no bytes once exec has closed the pipe, or the whole errno of the step
  // that failed.
  const std::size_t got = ReadAll(info[0], &execError, sizeof execError);
  close(info[0]);
  if (got == sizeof execError) return execError != 0 ? execError : EIO;
  pid = service;
  return 0;
}
