#pragma once
// Processes of the service control manager stand-in: the installed command
// line, detached start, and the liveness of a recorded process.
#include <sys/types.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Splits a command line as Windows does for a program's parameters: blanks and
// control characters separate, double quotation marks group and are dropped.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The kernel's start time of a process (clock ticks since boot), 0 when there is
// no such process. Together with the id it names one process across id reuse.
unsigned long long ProcessStartTime(pid_t pid);
// True while the process runs (a zombie counts as ended).
bool ProcessAlive(pid_t pid, unsigned long long startTime);
// The processes other than this one that hold one of the files (device and
// inode) open, as far as /proc shows them: a user sees their own processes,
// root every one. Only descriptors whose link ends in "/" + name are looked at.
std::vector<pid_t> ProcessesHolding(const std::vector<std::pair<dev_t, ino_t>>& files, const std::string& name);
// Waits at most timeoutMs for the processes to end (a zombie counts as
// ended): those still running then.
std::vector<pid_t> WaitProcessesEnd(const std::vector<pid_t>& pids, int timeoutMs);
// The kernel's id of the running boot of the machine: a process id and start
// time name one process only together with it, since both start afresh at
// every boot. Empty when the kernel does not tell it.
std::string CurrentBootId();

// A user to run a process as: ids and supplementary groups, and the name and
// home folder from the user database (empty when the id has no entry there).
struct TAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
  std::string home;
};
// The account of a user id; gid is the group to use when the id has no entry
// in the user database.
TAccount AccountOf(uid_t uid, gid_t gid);
// The name of a user id in the user database, empty when it has no entry
// there (a deleted user).
std::string AccountName(uid_t uid);
// A user as the log names one: the id and, when it has an account, its name
// in parentheses ("1000 (alice)", "64000").
std::string UserText(uid_t uid);

// The environment ("NAME=value") of a service process, with the entries put
// over it. Run as the caller it is the caller's own; run as another account
// it holds nothing of the caller's but the locale and the time zone: PATH,
// HOME, USER and LOGNAME are those of the account (HOME "/" and no names for
// an id without an entry in the user database), as a login gives them.
std::vector<std::string> ServiceEnvironment(const TAccount* runAs, const std::vector<std::string>& entries);

// Starts argv[0] detached: own session, no parent to wait for it, standard
// streams on /dev/null, working folder "/", with the environment env, as runAs
// when one is given (the caller must be root), else as the caller. beforeExec
// runs in the caller once the process exists (with its id) and before it
// executes the program, so the caller can record it first; an errno it
// returns ends the process before the program runs, and is the result.
// Returns 0 with pid set, or an errno.
int SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const TAccount* runAs, const std::function<int(pid_t)>& beforeExec, pid_t& pid);
