#pragma once
// The service database of the service control manager stand-in: one record
// file per service in $SCM_ROOT/services, guarded by one lock file.
#include <string>
#include <sys/types.h>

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
};

// $SCM_ROOT/services.
std::string ScmServicesFolder();
// Creates the database folders when missing; 0 or an errno.
int ScmEnsureDatabase();
// The file name stem of a service (its name in lower case).
std::string ScmServiceKey(const std::string& serviceName);
bool ScmValidServiceName(const std::string& serviceName);

// Exclusive lock over the whole database for one read-modify-write.
class TScmLock {
 public:
  TScmLock();
  ~TScmLock();
  TScmLock(const TScmLock&) = delete;
  TScmLock& operator=(const TScmLock&) = delete;

 private:
  int fd_;
};

// Under a TScmLock:
bool ScmLoadRecord(const std::string& key, TServiceRecord& record);
bool ScmSaveRecord(const TServiceRecord& record);
void ScmRemoveRecord(const std::string& key);
// A recorded process that has ended reads as stopped: rewrites the record (or
// removes it, when it was marked for deletion). False when it was removed.
bool ScmRefreshRecord(TServiceRecord& record);
