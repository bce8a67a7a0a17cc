#pragma once
// The service database of the service control manager stand-in: one record
// file per service in $SCM_ROOT/services, guarded by one lock file.
//
// A record is owned by the user who installed the service, as its file: every
// user may read it, only that user and root may change, start, stop or delete
// the service (as only an administrator may on Windows), and the service runs
// as that user, whoever starts it.
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "platform/LastError.h"

struct TServiceRecord {
  std::string name;         // as created; lookups ignore case
  std::string displayName;
  std::string binaryPath;   // the command line the service is started with
  std::string description;
  DWORD serviceType = 0;
  DWORD startType = 0;      // recorded only: the stand-in has no boot
  DWORD errorControl = 0;
  DWORD currentState = 1;   // SERVICE_STOPPED
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  pid_t pid = 0;            // the service process while not stopped
  unsigned long long pidStart = 0;
  bool dispatcher = false;  // the process's control dispatcher is connected
  pid_t connectedPid = 0;   // the last process whose dispatcher connected; kept after it ends
  bool deletePending = false;
  // The user who installed it: the file's owner, not a line of the file.
  uid_t owner = geteuid();
  gid_t group = getegid();
};

// $SCM_ROOT/services.
std::string ScmServicesFolder();
// Creates the database folders when missing; 0 or an errno. Only what adds a
// service makes them: a database that does not exist has no services.
int ScmEnsureDatabase();
// True when this process may change the service: its user installed it, or it
// runs as root.
bool ScmMayManage(const TServiceRecord& record);
// The file name stem of a service (its name in lower case).
std::string ScmServiceKey(const std::string& serviceName);
bool ScmValidServiceName(const std::string& serviceName);

// Exclusive lock over the whole database for one read-modify-write. A lock
// file that cannot be taken (not a plain file, not readable) fails the
// command: false, and the caller answers ERROR_ACCESS_DENIED; a database that
// does not exist yet needs none.
class TScmLock {
 public:
  TScmLock();
  ~TScmLock();
  TScmLock(const TScmLock&) = delete;
  TScmLock& operator=(const TScmLock&) = delete;
  explicit operator bool() const { return !failed_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
};

// Under a TScmLock:
bool ScmLoadRecord(const std::string& key, TServiceRecord& record);
// Writes the record as its owner's file; false with errno set, EACCES when
// this process may not change it.
bool ScmSaveRecord(const TServiceRecord& record);
// Removes the record and the control socket its user's process left.
void ScmRemoveRecord(const std::string& key, uid_t owner);
// A recorded process that has ended reads as stopped: rewrites the record (or
// removes it, when it was marked for deletion) when this process may change
// it. False when it reads as removed.
bool ScmRefreshRecord(TServiceRecord& record);
