#pragma once
// The shared state of the service manager stand-in as the tests set it up,
// and what a case leaves running of it.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/ScmDatabase.h"
#include "tests/common/OtherUser.h"

// Makes SCM_ROOT and its shared folders as the caller, their first maker (as
// root: the administrator's set-up); false when one exists already or cannot
// be made.
inline bool MakeSharedFolders(const std::string& scm) {
  for (const std::string& path : {scm, scm + "/services", scm + "/run", scm + "/events"})
    if (mkdir(path.c_str(), 01777) != 0 || chmod(path.c_str(), 01777) != 0) return false;
  return true;
}

// Ends the processes of the services that a case left running.
inline void KillServices(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    TServiceRecord record;
    if (ScmLoadRecord(ScmServiceKey(name), record) && record.pid > 0) kill(record.pid, SIGKILL);
  }
}

// Starts a process of the user that takes the database lock and keeps it
// until it is ended: its id once it holds the lock, -1 when it could not.
inline pid_t HoldDatabaseLock(const TUser& user) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = StartAsUser(user, [&] {
    TScmDatabase database;
    if (database.Lock(0) != ERROR_SUCCESS || write(ready[1], "h", 1) != 1) return 1;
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
