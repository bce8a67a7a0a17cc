#include "platform/Scm.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ScmControl.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmHandle.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"
#include "platform/ScmStart.h"

namespace {
// How long a control waits for the handler, as long as a start for the dispatcher.
constexpr int kServiceTimeoutMs = kScmStartTimeoutMs;

constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
constexpr DWORD kServiceReadRights =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

bool HasRight(const TScHandle* handle, DWORD right) {
  if ((handle->access & right) == right) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// The code for a database that cannot be opened: none has no services.
DWORD DatabaseFailure(const TScmDatabase& database) {
  return database.Error() == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED;
}

// Where a database that does not exist yet would be made is a folder:
// writable tells whether the caller could make it there.
bool UsableToMake(bool& writable) {
  if (const int root = ScmOpenRoot(false); root >= 0) {
    writable = ScmFolderWritable(root);
    close(root);
    return true;
  }
  if (errno != ENOENT) return false;
  const std::string existing = ScmExistingAncestor(ScmRootPath());
  struct stat st {};
  writable = access(existing.c_str(), W_OK) == 0;
  return stat(existing.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the lock of the records of the service's user for a change.
bool LockFor(TScmDatabase& database, const std::string& key) {
  if (database.Error() != 0) return Fail(DatabaseFailure(database));
  const DWORD code = database.LockRecord(key);
  return code == ERROR_SUCCESS || Fail(code);
}

void FillStatus(const TServiceRecord& record, SERVICE_STATUS* status) {
  if (status == nullptr) return;
  status->dwServiceType = record.serviceType;
  status->dwCurrentState = record.currentState;
  status->dwControlsAccepted = record.controlsAccepted;
  status->dwWin32ExitCode = record.win32ExitCode;
  status->dwServiceSpecificExitCode = record.serviceSpecificExitCode;
  status->dwCheckPoint = record.checkPoint;
  status->dwWaitHint = record.waitHint;
}

// Loads and refreshes the record of a service; write only under the lock,
// for a change of that service.
bool LoadLive(const TScmDatabase& database, const std::string& key, TServiceRecord& record, bool write) {
  if (database.Error() != 0) return Fail(DatabaseFailure(database));
  if (!database.Load(key, record) || !database.Refresh(key, record, write)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  return true;
}

// The same for a change: only the service's user and root may make one. A
// handle's rights were granted for the record it was opened on; the check is
// made again, since another user's record may stand under the name by now.
bool LoadToChange(const TScmDatabase& database, const std::string& key, TServiceRecord& record, bool write) {
  if (!LoadLive(database, key, record, write)) return false;
  return ScmMayManage(record) || Fail(ERROR_ACCESS_DENIED);
}

// What a start runs the service as: the user who installed it. Only root can
// start another user's service, and must not run that user's program as root.
bool RunAs(const TServiceRecord& record, TAccount& account) {
  if (record.owner == geteuid()) return false;
  account = AccountOf(record.owner, record.group);
  return true;
}

SC_HANDLE NewServiceHandle(const std::string& key, const char* serviceName, DWORD desiredAccess) {
  auto* handle = new TScHandle;
  handle->access = desiredAccess;
  handle->key = key;
  handle->name = serviceName;
  return handle;
}
}  // namespace

TScHandle* ScmCheckHandle(TScHandle* handle, bool manager) {
  if (handle == nullptr || handle->magic != TScHandle::kMagic || handle->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

SC_HANDLE OpenSCManagerA(const char* machineName, const char* /*databaseName*/, DWORD desiredAccess) {
  if (machineName != nullptr && *machineName != '\0') {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Opening makes nothing: a database that does not exist yet has no
  // services. One that others could replace records in is not trusted: its
  // records name the programs that a start runs.
  bool usable = false;
  bool writable = false;
  const TScmDatabase database;
  if (database.Error() == 0) {
    usable = true;
    writable = database.Writable();
  } else if (database.Error() == ENOENT) {
    usable = UsableToMake(writable);
  }
  if (!usable || ((desiredAccess & ~kManagerReadRights) != 0 && !writable)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* handle = new TScHandle;
  handle->manager = true;
  handle->access = desiredAccess;
  return handle;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess) {
  if (ScmCheckHandle(manager, true) == nullptr) return nullptr;
  if (serviceName == nullptr || !ScmValidServiceName(serviceName)) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string key = ScmServiceKey(serviceName);
  const bool change = (desiredAccess & ~kServiceReadRights) != 0;
  // A look-up: no lock, nothing written.
  const TScmDatabase database;
  TServiceRecord record;
  if (!(change ? LoadToChange(database, key, record, false) : LoadLive(database, key, record, false))) return nullptr;
  if (change && !database.Writable()) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewServiceHandle(key, serviceName, desiredAccess);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* /*loadOrderGroup*/, DWORD* tagId, const char* /*dependencies*/,
                         const char* /*serviceStartName*/, const char* /*password*/) {
  TScHandle* scm = ScmCheckHandle(manager, true);
  if (scm == nullptr || !HasRight(scm, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (serviceName == nullptr || !ScmValidServiceName(serviceName)) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (binaryPathName == nullptr || *binaryPathName == '\0' || startType > SERVICE_DISABLED ||
      (serviceType != SERVICE_WIN32_OWN_PROCESS && serviceType != SERVICE_WIN32_SHARE_PROCESS)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (tagId != nullptr) *tagId = 0;
  TScmDatabase database(true);
  if (database.Error() != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string key = ScmServiceKey(serviceName);
  TServiceRecord existing;
  // A record of another user that its process left marked for deletion
  // stays until its user or root changes it; one that may go goes under
  // the lock of its user. A new one is made under the caller's own.
  bool found = database.Load(key, existing);
  bool mayGo = !found || ScmMayManage(existing);
  if (mayGo && !LockFor(database, key)) {
    // Another user's install may have put its record in place meanwhile:
    // its lock is not the caller's to take, and the name is taken.
    if (GetLastError() != ERROR_ACCESS_DENIED || !database.Load(key, existing) || ScmMayManage(existing))
      return nullptr;
    found = true;
    mayGo = false;
  }
  if (found) {
    if (!mayGo || (database.Load(key, existing) && database.Refresh(key, existing, true))) {
      Fail(existing.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
      return nullptr;
    }
  }
  TServiceRecord record;
  record.name = serviceName;
  record.displayName = displayName != nullptr && *displayName != '\0' ? displayName : serviceName;
  record.binaryPath = binaryPathName;
  record.serviceType = serviceType;
  record.startType = startType;
  record.errorControl = errorControl;
  record.currentState = SERVICE_STOPPED;
  // The new name is taken by a link, which needs no lock: of two users who
  // install it at once, one gets it and the other is told it exists.
  if (!database.Save(key, record, true)) {
    Fail(errno == EEXIST ? ERROR_SERVICE_EXISTS : ErrnoToWinError(errno));
    return nullptr;
  }
  return NewServiceHandle(key, serviceName, desiredAccess);
}

bool DeleteService(SC_HANDLE service) {
  TScHandle* h = ScmCheckHandle(service, false);
  if (h == nullptr || !HasRight(h, DELETE)) return false;
  TScmDatabase database;
  if (!LockFor(database, h->key)) return false;
  TServiceRecord record;
  if (!LoadToChange(database, h->key, record, true)) return false;
  if (record.deletePending) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (record.currentState == SERVICE_STOPPED) {
    database.Remove(h->key, record.owner);
  } else {
    record.deletePending = true;
    if (!database.Save(h->key, record)) return Fail(ErrnoToWinError(errno));
  }
  return true;
}

DWORD ScmLaunchService(const std::string& key, int lockWaitMs, pid_t& pid) {
  pid = 0;
  TScmDatabase database;
  if (database.Error() != 0) return DatabaseFailure(database);
  if (const DWORD locked = database.LockRecord(key, lockWaitMs); locked != ERROR_SUCCESS) return locked;
  TServiceRecord record;
  if (!LoadToChange(database, key, record, true)) return GetLastError();
  if (record.deletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (record.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (record.currentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;

  std::vector<std::string> argv = SplitCommandLine(record.binaryPath);
  TAccount account;
  const bool other = RunAs(record, account);
  // The service finds its database where its starter did. Another user's
  // service gets an environment of that user's, none of root's own.
  const std::vector<std::string> env = ServiceEnvironment(other ? &account : nullptr, {"SCM_ROOT=" + ScmRootPath()});
  const int err = SpawnDetached(argv, env, other ? &account : nullptr, [&](pid_t started) {
    record.currentState = SERVICE_START_PENDING;
    record.controlsAccepted = 0;
    record.win32ExitCode = 0;
    record.serviceSpecificExitCode = 0;
    record.checkPoint = 0;
    record.waitHint = 0;
    record.pid = started;
    record.pidStart = ProcessStartTime(started);
    record.bootId = CurrentBootId();
    record.dispatcher = false;
    record.connectedPid = 0;
    // A process its record does not name could not be controlled: it is not run.
    return database.Save(key, record) ? 0 : errno != 0 ? errno : EIO;
  }, pid);
  if (err != 0) {
    TServiceRecord after;
    if (database.Load(key, after)) {
      ScmRecordStopped(after);
      database.Save(key, after);
    }
    return err == EIO || err == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ErrnoToWinError(err);
  }
  return ERROR_SUCCESS;
}

TScmLaunchState ScmLaunchStateOf(const std::string& key, pid_t pid) {
  const TScmDatabase database;
  TServiceRecord record;
  if (!database.Load(key, record)) return TScmLaunchState::kFailed;
  // The service may have run and stopped already between two looks.
  if (record.connectedPid == pid) return TScmLaunchState::kConnected;
  if (record.pid != pid || !database.Refresh(key, record, false) || record.currentState == SERVICE_STOPPED)
    return TScmLaunchState::kFailed;
  return TScmLaunchState::kStarting;
}

bool StartServiceA(SC_HANDLE service, DWORD /*numServiceArgs*/, const char** /*serviceArgVectors*/) {
  TScHandle* h = ScmCheckHandle(service, false);
  if (h == nullptr || !HasRight(h, SERVICE_START)) return false;
  pid_t pid = 0;
  if (const DWORD launched = ScmLaunchService(h->key, kScmLockWaitMs, pid); launched != ERROR_SUCCESS)
    return Fail(launched);
  // Wait for the service's dispatcher to connect, looking at its record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScmStartTimeoutMs);
  for (;;) {
    const TScmLaunchState state = ScmLaunchStateOf(h->key, pid);
    if (state == TScmLaunchState::kConnected) return true;
    if (state == TScmLaunchState::kFailed || std::chrono::steady_clock::now() >= deadline)
      return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* serviceStatus) {
  return ControlServiceWithin(service, control, serviceStatus, kServiceTimeoutMs);
}

bool ControlServiceWithin(SC_HANDLE service, DWORD control, SERVICE_STATUS* serviceStatus, int timeoutMs) {
  TScHandle* h = ScmCheckHandle(service, false);
  if (h == nullptr) return false;
  DWORD right = SERVICE_USER_DEFINED_CONTROL;
  if (control == SERVICE_CONTROL_STOP) right = SERVICE_STOP;
  else if (control == SERVICE_CONTROL_INTERROGATE) right = SERVICE_INTERROGATE;
  else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) right = SERVICE_PAUSE_CONTINUE;
  else if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER);
  if (!HasRight(h, right)) return false;
  // A control changes nothing in the database: its look-ups take no lock.
  TServiceRecord record;
  {
    // The control channel is the service user's own.
    const TScmDatabase database;
    if (!LoadToChange(database, h->key, record, false)) return false;
    FillStatus(record, serviceStatus);
    if (record.currentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (!record.dispatcher) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // The service judges again by the status it last reported, which its
    // record may not hold yet.
    if (const DWORD refusal = ScmControlRefusal(record.currentState, record.controlsAccepted, control);
        refusal != ERROR_SUCCESS)
      return Fail(refusal);
  }
  const TScmControlAnswer answer =
      ScmSendControl(h->key, record.owner, control, std::clamp(timeoutMs, 0, kServiceTimeoutMs));
  const TScmDatabase database;
  if (database.Error() != 0 || !database.Load(h->key, record) || !database.Refresh(h->key, record, false)) {
    if (answer.result != ERROR_SUCCESS) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    // Marked for deletion, the service went with its process after it had
    // answered: the control did its work.
    record.currentState = SERVICE_STOPPED;
    FillStatus(record, serviceStatus);
    return true;
  }
  // The status the handler left, which the service may not have recorded
  // yet; a service that has stopped since reads as stopped.
  if (answer.withStatus && record.currentState != SERVICE_STOPPED && serviceStatus != nullptr)
    *serviceStatus = answer.status;
  else
    FillStatus(record, serviceStatus);
  if (answer.result != ERROR_SUCCESS) {
    if (record.currentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    return Fail(answer.result);
  }
  return true;
}

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* serviceStatus) {
  TScHandle* h = ScmCheckHandle(service, false);
  if (h == nullptr || !HasRight(h, SERVICE_QUERY_STATUS)) return false;
  if (serviceStatus == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const TScmDatabase database;
  TServiceRecord record;
  if (!LoadLive(database, h->key, record, false)) return false;
  FillStatus(record, serviceStatus);
  return true;
}

bool CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr || handle->magic != TScHandle::kMagic) return Fail(ERROR_INVALID_HANDLE);
  handle->magic = 0;
  delete handle;
  return true;
}
