#pragma once
// The service database of the service control manager stand-in: one record
// file per service in $SCM_ROOT/services, "<key>.svc".
//
// A record is owned by the user who installed it, as its file: every user may
// read it, only that user and root may change, start, stop or delete the
// service (as only an administrator may on Windows), and the service runs as
// that user, whoever starts it.
//
// Every user can put files there, so nothing in it is taken on trust: the
// folder is reached without following a link (ScmRoot.h), a record is the file
// it was read from (its name must be a valid service name whose key is the
// file's, else it is no record and is named in the log), and it is saved and
// removed by the key it was read under. Records are replaced whole, by
// rename: look-ups read them without a lock. A new record is put in place by
// a link, which fails when another stands there already, so that two users'
// installs of one name never need a lock they share.
//
// Changes of a user's records are made one at a time under that user's own
// lock: ".lock" in the user's own folder under $SCM_ROOT/run (ScmRoot.h),
// which only that user and root can open. No other user can hold it, so
// whatever another user does costs no change of one user's records a wait.
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "platform/LastError.h"

struct TServiceRecord {
  std::string name;         // as created; lookups ignore case
  std::string displayName;
  std::string binaryPath;   // the command line the service is started with
  std::string description;
  DWORD serviceType = 0;
  DWORD startType = 0;      // SERVICE_AUTO_START: started by the boot step (ScmBoot.h)
  DWORD errorControl = 0;
  DWORD currentState = 1;   // SERVICE_STOPPED
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  pid_t pid = 0;            // the service process while not stopped
  unsigned long long pidStart = 0;
  std::string bootId;       // of the boot the process was started in; empty: not known
  bool dispatcher = false;  // the process's control dispatcher is connected
  pid_t connectedPid = 0;   // the last process whose dispatcher connected; kept after it ends
  bool deletePending = false;
  // The user who installed it: the file's owner, not a line of the file.
  uid_t owner = geteuid();
  gid_t group = getegid();
};

// How long a change waits for the lock of the records it changes, which
// another process of their user (or root) holds.
constexpr int kScmLockWaitMs = 5000;

// A file that stands where a record would and is none: whose it is and why
// it is refused.
struct TScmRefusal {
  uid_t owner = 0;
  std::string why;  // empty: no file stands there
};
// The line that names it: "Service record <path> of user <user> refused: <why>".
std::string ScmRefusalText(const std::string& key, const TScmRefusal& refusal);

// The process that holds a user's lock, as far as the kernel tells.
struct TScmLockHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};

// $SCM_ROOT/services.
std::string ScmServicesFolder();
// Creates the database folders when missing; 0 or an errno. Only what adds a
// service makes them: a database that does not exist has no services.
int ScmEnsureDatabase();
// True while the process the record names runs: the same boot, id and start
// time. A record left from an earlier boot names no process, whatever runs
// under its id now; one that names no boot (written before records did) is
// judged by the id and start time alone.
bool ScmRecordedProcessAlive(const TServiceRecord& record);
// What a record says once its process has gone: stopped, no controls taken,
// no progress, no process (the exit codes stay).
void ScmRecordStopped(TServiceRecord& record);
// True when this process may change the service: its user installed it, or it
// runs as root.
bool ScmMayManage(const TServiceRecord& record);
// The file name stem of a service (its name in lower case).
std::string ScmServiceKey(const std::string& serviceName);
bool ScmValidServiceName(const std::string& serviceName);

// The database folder, open for one command.
class TScmDatabase {
 public:
  // create makes the folders when missing.
  explicit TScmDatabase(bool create = false);
  ~TScmDatabase();
  TScmDatabase(const TScmDatabase&) = delete;
  TScmDatabase& operator=(const TScmDatabase&) = delete;

  // 0 when open; ENOENT when there is no database, EACCES when it cannot be
  // trusted (a link, or writable by others without being sticky), or another
  // errno.
  int Error() const { return error_; }
  // The caller may make entries in it.
  bool Writable() const;

  // Takes the lock of the caller's own records for a change (made when
  // missing), waiting at most waitMs (0: one try): ERROR_SUCCESS,
  // ERROR_SERVICE_DATABASE_LOCKED when another process held it all that time,
  // ERROR_ACCESS_DENIED when the database is not open or the lock is no
  // plain file of that user's (a link, say: named in the log with its owner,
  // once per process). It is given up with the object.
  DWORD Lock(int waitMs = kScmLockWaitMs);
  // The same for the lock of the user whose record stands under the key (the
  // caller's own when none does); ERROR_ACCESS_DENIED too when the caller may
  // not change that user's records.
  DWORD LockRecord(const std::string& key, int waitMs = kScmLockWaitMs);

  // The record of that key; false when there is none, or the file is no
  // record of the service of that key: named in the log with its owner, once
  // per process, or, when refusal is given, told there instead.
  bool Load(const std::string& key, TServiceRecord& record, TScmRefusal* refusal = nullptr) const;
  // Under the lock of the record's user. Writes the record under the key as
  // its owner's file; false with errno set, EACCES when this process may not
  // change it or an entry it may not replace (another user's, a folder)
  // stands at the name. With create it is a new record: EEXIST when any
  // entry stands at the name.
  bool Save(const std::string& key, const TServiceRecord& record, bool create = false) const;
  // Under the lock of the record's user. Removes the record and the control socket its user's
  // process left.
  void Remove(const std::string& key, uid_t owner) const;
  // The keys of the files that stand where records would ("<key>.svc"), in
  // the order of their keys; each is a record only if Load says so.
  std::vector<std::string> Keys() const;
  // A recorded process that has ended reads as stopped. With write (under
  // the lock of its user, by a command that changes that service) the record is
  // rewritten so, or removed when it was marked for deletion, when this
  // process may change it. False when it reads as removed.
  bool Refresh(const std::string& key, TServiceRecord& record, bool write) const;
  // The process that holds the lock of the user's records; false when none
  // does or it cannot be told (there is no lock, the holder ended, or the
  // kernel's list of locks cannot be read).
  bool LockHolder(uid_t owner, TScmLockHolder& holder) const;

 private:
  DWORD LockOf(uid_t owner, gid_t group, int waitMs);

  int fd_ = -1;
  int lock_ = -1;
  uid_t lockOwner_ = 0;  // whose records lock_ is the lock of
  int error_ = 0;
};

// The holder of the lock of the user's records: "process 1234 of user 1000
// (alice)", or empty when none does or it cannot be told.
std::string ScmLockHolderText(uid_t owner);

// A look-up of one record in the database SCM_ROOT names, without a lock.
bool ScmLoadRecord(const std::string& key, TServiceRecord& record);
