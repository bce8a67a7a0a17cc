#pragma once
// A server program a test runs beside itself (rsyslogd, an FTP server):
// spawned with its input from /dev/null and its output to a file, up once it
// listens on its port itself, ended with SIGTERM and reaped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/LoopbackPort.h"
#include "tests/common/WaitUntil.h"

extern char** environ;

class TTestDaemon {
 public:
  TTestDaemon() = default;
  ~TTestDaemon() { Stop(); }
  TTestDaemon(const TTestDaemon&) = delete;
  TTestDaemon& operator=(const TTestDaemon&) = delete;

  // Spawns args[0] (an absolute path) with the rest as its arguments; its
  // standard output and error go to the end of `output`.
  bool Spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    Stop();
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // None of the test's own sockets and files: only the daemon's listener
    // may count as its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return true;
    pid_ = -1;
    return false;
  }

  // Waits until the daemon itself listens on the port that port() names (0:
  // not known yet); a listener of anyone else on that port does not count.
  // False, with the daemon stopped, when it ends first or at the time-out.
  bool WaitListening(const std::function<uint16_t()>& port, int timeoutMs = 20000) {
    const bool up = WaitUntil(
        [&] {
          if (!Running()) return true;
          const uint16_t p = port();
          return p != 0 && ListensOn(pid_, p);
        },
        timeoutMs, 10);
    if (up && Running()) return true;
    Stop();
    return false;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  // Ends the daemon and waits for it: its sockets are closed then. A daemon
  // held by SIGSTOP is let go on after the SIGTERM, or it would never act on it.
  void Stop() { End(SIGTERM); }
  // Ends it as SIGKILL does: nothing of its own is done on the way out.
  void Kill() { End(SIGKILL); }
  // SIGSTOP: the daemon hangs, every thread of it once this returns.
  void Pause() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) pid_ = -1;  // it ended first
  }

 private:
  void End(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    if (signal != SIGKILL) kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};
