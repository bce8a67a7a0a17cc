#pragma once
// The shared state of the service manager stand-in as the tests set it up,
// and what a case leaves running of it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ScmDatabase.h"
#include "tests/common/OtherUser.h"
#include "platform/ScmRoot.h"

// Makes SCM_ROOT and its shared folders as the caller, their first maker (as
// root: the administrator's set-up); false when one exists already or cannot
// be made.
inline bool MakeSharedFolders(const std::string& scm) {
  for (const std::string& path : {scm, scm + "/services", scm + "/run", scm + "/events"})
    if (mkdir(path.c_str(), 01777) != 0 || chmod(path.c_str(), 01777) != 0) return false;
  return true;
}

// The lines of the rule by which the machine's start makes the database
// (tools/scmboot/muva-scm.tmpfiles), comments and blank lines left out, with
// the database's path changed to scm.
inline std::vector<std::string> BootRuleLines(const std::string& scm = kScmDefaultRoot) {
  std::ifstream in(std::string(MUVA_SOURCE_DIR) + "/tools/scmboot/muva-scm.tmpfiles");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (const std::size_t at = line.find(kScmDefaultRoot); at != std::string::npos)
      line.replace(at, std::string(kScmDefaultRoot).size(), scm);
    lines.push_back(line);
  }
  return lines;
}

// Makes the database at scm as the machine's start does: the boot rule, for
// that path, applied by systemd-tmpfiles, or where that tool is absent by its
// d and f lines read here (made when missing, then given the line's mode and
// owner, as the tool does). False when it could not be made.
inline bool MakeDatabaseAsAtBoot(const std::string& scm) {
  const std::vector<std::string> lines = BootRuleLines(scm);
  if (std::system("command -v systemd-tmpfiles >/dev/null 2>&1") == 0) {
    const std::string rule = scm + ".tmpfiles.conf";
    {
      std::ofstream out(rule);
      for (const std::string& line : lines) out << line << "\n";
    }
    const std::string command = "systemd-tmpfiles --create '" + rule + "' >/dev/null 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    unlink(rule.c_str());
    return made;
  }
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string type, path, mode, user, group;
    fields >> type >> path >> mode >> user >> group;
    if (type != "d" && type != "f") continue;
    const passwd* account = getpwnam(user.c_str());
    if (account == nullptr) return false;
    const bool made = type == "d" ? mkdir(path.c_str(), 0700) == 0 || errno == EEXIST
                                  : close(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600)) == 0;
    if (!made || lchown(path.c_str(), account->pw_uid, account->pw_gid) != 0 ||
        chmod(path.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8))) != 0)
      return false;
  }
  return true;
}

// The boot step's line for a service it could not start.
inline std::string NotStarted(const std::string& name, DWORD code) {
  return "scmboot: " + name + " not started: " + SystemMessageText(code) + " (" + std::to_string(code) + ")";
}

// The lock of the user's records, in the user's own folder under run/ (the
// first one the user makes there).
inline std::string LockFileOf(uid_t uid) { return ScmRootPath() + "/run/" + std::to_string(uid) + "/.lock"; }

// In a process of the user: the plain files below SCM_ROOT that it can open
// (no link followed), but those whose names end with skipEnding.
inline std::vector<std::string> OpenableFiles(const std::string& skipEnding = "") {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(ScmRootPath(), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path();
    if (it->is_symlink(ec) || !it->is_regular_file(ec) || (!skipEnding.empty() && path.ends_with(skipEnding)))
      continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    found.push_back(path);
  }
  return found;
}

// In a process of the user: takes an exclusive lock on every file that it
// can open below SCM_ROOT, kept while the process runs; how many it took.
inline int LockEveryFile() {
  int held = 0;
  for (const std::string& file : OpenableFiles()) {
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;
  }
  return held;
}

// Ends the processes of the services that a case left running.
inline void KillServices(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    TServiceRecord record;
    if (ScmLoadRecord(ScmServiceKey(name), record) && record.pid > 0) kill(record.pid, SIGKILL);
  }
}

// Starts a process of the user that takes something (take: true once it
// has) and keeps it until the process is ended: its id once it holds it, -1
// when it could not.
template <typename F>
pid_t StartHolder(const TUser& user, F take) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = StartAsUser(user, [&] {
    if (!take() || write(ready[1], "h", 1) != 1) return 1;
    for (;;) pause();
    return 0;
  });
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (held) return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A process of the user that holds the lock of the user's records.
inline pid_t HoldDatabaseLock(const TUser& user) {
  // The database object lives as long as the process, and the lock with it.
  return StartHolder(user, [] { return (new TScmDatabase)->Lock(0) == ERROR_SUCCESS; });
}

// A process of the user that holds an exclusive lock on every file below
// SCM_ROOT the user can open.
inline pid_t HoldEveryLock(const TUser& user) {
  return StartHolder(user, [] { return LockEveryFile() > 0; });
}
