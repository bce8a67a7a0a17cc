#pragma once
// The shared state of the service manager stand-in as the tests set it up,
// and what a case leaves running of it.
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/ScmDatabase.h"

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
