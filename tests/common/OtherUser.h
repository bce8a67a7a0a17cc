#pragma once
// Parts of a test run as other users. The tests run as root (locally and in
// CI); a case that uses other users gives them a scratch folder they can reach.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

struct TUser {
  uid_t uid;
  gid_t gid;
};

inline bool RunningAsRoot() { return geteuid() == 0; }

inline const char* const kNeedsRoot = "runs parts of the test as two other users, which needs root";

// "nobody" where it exists, else an id without an account (setuid needs none).
inline TUser FirstUser() {
  if (const passwd* pw = getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65533, 65533};
}

// An id that names no account and no group, so that no other process shares it.
inline TUser SecondUser() {
  for (uid_t id = 64000; id < 65000; ++id)
    if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) return {id, id};
  return {64999, 64999};
}

// A third user, one with an account as FirstUser's may have: Debian's
// "daemon" (or another of the base system's accounts); false when there is none.
inline bool AccountUser(TUser& user) {
  const uid_t first = FirstUser().uid;
  for (const char* name : {"daemon", "bin", "sys"})
    if (const passwd* pw = getpwnam(name); pw != nullptr && pw->pw_uid != 0 && pw->pw_uid != first) {
      user = {pw->pw_uid, pw->pw_gid};
      return true;
    }
  return false;
}

// In a process just forked: becomes the user for good.
inline bool BecomeUser(const TUser& user) {
  return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
         setresuid(user.uid, user.uid, user.uid) == 0;
}

// Starts action as the user in a child process, which ends with its result.
template <typename F>
pid_t StartAsUser(const TUser& user, F action) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeUser(user) ? action() : 125);
  return pid;
}

// The exit status of a child, -1 when it did not exit normally.
inline int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends the children a case started and left running.
inline void EndProcesses(std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pids.clear();
}

// Runs action as the user in a child process; its result is the exit status.
template <typename F>
int AsUser(const TUser& user, F action) {
  return ExitStatus(StartAsUser(user, action));
}

// The owner of a running process, -1 when there is none.
inline long ProcessOwner(pid_t pid) {
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_uid);
}
