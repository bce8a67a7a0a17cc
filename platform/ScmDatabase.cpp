#include "platform/ScmDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "platform/ScmControl.h"
#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"

namespace {
constexpr DWORD kStopped = 1;
// Far more than any record holds: a larger file is no record.
constexpr off_t kMaxRecordBytes = 1 << 20;
// Each user's lock: in the user's own folder beside the control sockets.
constexpr const char* kScmLockFolder = "run";
constexpr const char* kLockFile = ".lock";

std::string RecordFile(const std::string& key) { return key + ".svc"; }

// Names a file that stands where a record would and is none, and its owner:
// to the caller that asked, else in the log, once per process, however often
// its commands look.
void Refused(const std::string& key, uid_t owner, const std::string& why, TScmRefusal* refusal) {
  if (refusal != nullptr) {
    *refusal = {owner, why};
    return;
  }
  ScmLogOnce(ScmRefusalText(key, {owner, why}));
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// False with errno set, whatever stopped it (a full disk after a part).
bool WriteWhole(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

DWORD ToDword(const std::string& text) {
  try {
    return static_cast<DWORD>(std::stoul(text));
  } catch (...) {
    return 0;
  }
}
}  // namespace

std::string ScmServicesFolder() { return ScmRootPath() + "/services"; }

std::string ScmRefusalText(const std::string& key, const TScmRefusal& refusal) {
  return "Service record " + ScmServicesFolder() + "/" + RecordFile(key) + " of user " + UserText(refusal.owner) +
         " refused: " + refusal.why;
}

int ScmEnsureDatabase() { return TScmDatabase(true).Error(); }

bool ScmRecordedProcessAlive(const TServiceRecord& record) {
  // A record without a boot id (one written before records named their boot)
  // is judged by its process alone.
  return (record.bootId.empty() || record.bootId == CurrentBootId()) && ProcessAlive(record.pid, record.pidStart);
}

bool ScmMayManage(const TServiceRecord& record) { return geteuid() == 0 || record.owner == geteuid(); }

std::string ScmServiceKey(const std::string& serviceName) {
  std::string key = serviceName;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool ScmValidServiceName(const std::string& serviceName) {
  if (serviceName.empty() || serviceName.size() > 256 || serviceName == "." || serviceName == "..") return false;
  for (char c : serviceName)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ') return false;
  return true;
}

TScmDatabase::TScmDatabase(bool create) {
  fd_ = ScmOpenShared("services", create);
  if (fd_ < 0) error_ = errno;
}

TScmDatabase::~TScmDatabase() {
  if (lock_ >= 0) {
    // Unlock explicitly: a process forked meanwhile may still hold the descriptor.
    flock(lock_, LOCK_UN);
    close(lock_);
  }
  if (fd_ >= 0) close(fd_);
}

bool TScmDatabase::Writable() const { return fd_ >= 0 && ScmFolderWritable(fd_); }

DWORD TScmDatabase::Lock(int waitMs) { return LockOf(geteuid(), getegid(), waitMs); }

DWORD TScmDatabase::LockRecord(const std::string& key, int waitMs) {
  // Whose lock it is depends on whose record stands there, which may change
  // while the lock is waited for: looked at again once it is held.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TServiceRecord record;
    if (!Load(key, record)) {
      record.owner = geteuid();
      record.group = getegid();
    }
    if (!ScmMayManage(record)) return ERROR_ACCESS_DENIED;
    if (lock_ >= 0 && lockOwner_ != record.owner) {
      flock(lock_, LOCK_UN);
      close(lock_);
      lock_ = -1;
    }
    if (const DWORD code = LockOf(record.owner, record.group, waitMs); code != ERROR_SUCCESS) return code;
    TServiceRecord now;
    if (!Load(key, now) || now.owner == lockOwner_) return ERROR_SUCCESS;
  }
  return ERROR_SERVICE_DATABASE_LOCKED;
}

DWORD TScmDatabase::LockOf(uid_t owner, gid_t group, int waitMs) {
  if (lock_ >= 0 && lockOwner_ == owner) return ERROR_SUCCESS;
  if (fd_ < 0 || lock_ >= 0) return ERROR_ACCESS_DENIED;
  TScmUserFolder folder{};
  if (const int err = ScmUserFolder(kScmLockFolder, owner, group, true, folder); err != 0) return ERROR_ACCESS_DENIED;
  // It must be a plain file of its user's: no link is followed and nothing
  // that could block the open (a pipe) is waited on.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  for (int tries = 0; tries < 2; ++tries) {
    fd = openat(folder.fd, kLockFile, kFlags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = openat(folder.fd, kLockFile, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (owner != geteuid() && fchown(fd, owner, group) != 0) {
        close(fd);
        fd = -1;
        unlinkat(folder.fd, kLockFile, 0);
        errno = EACCES;
      }
      break;
    }
    if (errno != EEXIST) break;
  }
  const std::string path = folder.path + "/" + kLockFile;
  struct stat st {};
  const char* why = nullptr;
  if (fd < 0) {
    if (fstatat(folder.fd, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0)
      why = S_ISLNK(st.st_mode) ? "a link" : S_ISREG(st.st_mode) ? "it cannot be opened" : "not a plain file";
  } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) {
    why = !S_ISREG(st.st_mode) ? "not a plain file" : "not its user's";
    close(fd);
    fd = -1;
  }
  close(folder.fd);
  if (why != nullptr) ScmLogOnce("Lock file " + path + " of user " + UserText(st.st_uid) + " refused: " + why);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  // The user's other processes and root's may hold it a while: the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return err == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_ACCESS_DENIED;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lock_ = fd;
  lockOwner_ = owner;
  return ERROR_SUCCESS;
}

bool TScmDatabase::Load(const std::string& key, TServiceRecord& record, TScmRefusal* refusal) const {
  if (refusal != nullptr) *refusal = {};
  if (fd_ < 0 || !ScmValidServiceName(key)) return false;
  const int fd = openat(fd_, RecordFile(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err != ENOENT && fstatat(fd_, RecordFile(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      Refused(key, st.st_uid, err == ELOOP ? "a link" : "it cannot be read", refusal);
    return false;
  }
  struct stat st {};
  std::string text;
  const char* fault = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fault = "not a plain file";
  } else if (st.st_size > kMaxRecordBytes) {
    fault = "too long";
  } else {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= static_cast<std::size_t>(kMaxRecordBytes))
      text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) fault = "it cannot be read";
  }
  close(fd);
  if (fault != nullptr) {
    Refused(key, st.st_uid, fault, refusal);
    return false;
  }
  TServiceRecord loaded;
  loaded.owner = st.st_uid;
  loaded.group = st.st_gid;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = Unescape(line.substr(eq + 1));
    if (name == "Name") loaded.name = value;
    else if (name == "DisplayName") loaded.displayName = value;
    else if (name == "BinaryPathName") loaded.binaryPath = value;
    else if (name == "Description") loaded.description = value;
    else if (name == "ServiceType") loaded.serviceType = ToDword(value);
    else if (name == "StartType") loaded.startType = ToDword(value);
    else if (name == "ErrorControl") loaded.errorControl = ToDword(value);
    else if (name == "CurrentState") loaded.currentState = ToDword(value);
    else if (name == "ControlsAccepted") loaded.controlsAccepted = ToDword(value);
    else if (name == "Win32ExitCode") loaded.win32ExitCode = ToDword(value);
    else if (name == "ServiceSpecificExitCode") loaded.serviceSpecificExitCode = ToDword(value);
    else if (name == "CheckPoint") loaded.checkPoint = ToDword(value);
    else if (name == "WaitHint") loaded.waitHint = ToDword(value);
    else if (name == "ProcessId") loaded.pid = static_cast<pid_t>(ToDword(value));
    else if (name == "ProcessStart") loaded.pidStart = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "BootId") loaded.bootId = value;
    else if (name == "Dispatcher") loaded.dispatcher = value == "1";
    else if (name == "ConnectedProcessId") loaded.connectedPid = static_cast<pid_t>(ToDword(value));
    else if (name == "DeletePending") loaded.deletePending = value == "1";
  }
  // A record is the file it was read from: the service it names is that of
  // the file, so that what is done by its name stays with that file.
  if (!ScmValidServiceName(loaded.name) || ScmServiceKey(loaded.name) != key) {
    Refused(key, st.st_uid, "it does not name the service of its file", refusal);
    return false;
  }
  record = loaded;
  return true;
}

bool TScmDatabase::Save(const std::string& key, const TServiceRecord& r, bool create) const {
  if (!ScmMayManage(r)) {
    errno = EACCES;
    return false;
  }
  if (fd_ < 0 || !ScmValidServiceName(key) || ScmServiceKey(r.name) != key) {
    errno = EINVAL;
    return false;
  }
  const std::string file = RecordFile(key);
  // A temporary file of a name nobody else has taken, renamed over the
  // record: readers see the old record or the new one, whole.
  std::string temp;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = file + "." + std::to_string(random() & 0xFFFFFFu);
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::ostringstream out;
  out << "Name=" << Escape(r.name) << "\n"
      << "DisplayName=" << Escape(r.displayName) << "\n"
      << "BinaryPathName=" << Escape(r.binaryPath) << "\n"
      << "Description=" << Escape(r.description) << "\n"
      << "ServiceType=" << r.serviceType << "\n"
      << "StartType=" << r.startType << "\n"
      << "ErrorControl=" << r.errorControl << "\n"
      << "CurrentState=" << r.currentState << "\n"
      << "ControlsAccepted=" << r.controlsAccepted << "\n"
      << "Win32ExitCode=" << r.win32ExitCode << "\n"
      << "ServiceSpecificExitCode=" << r.serviceSpecificExitCode << "\n"
      << "CheckPoint=" << r.checkPoint << "\n"
      << "WaitHint=" << r.waitHint << "\n"
      << "ProcessId=" << r.pid << "\n"
      << "ProcessStart=" << r.pidStart << "\n"
      << "BootId=" << Escape(r.bootId) << "\n"
      << "Dispatcher=" << (r.dispatcher ? 1 : 0) << "\n"
      << "ConnectedProcessId=" << r.connectedPid << "\n"
      << "DeletePending=" << (r.deletePending ? 1 : 0) << "\n";
  const std::string text = out.str();
  // Root's change of another user's record leaves it that user's.
  bool ok = fchmod(fd, 0644) == 0 && (r.owner == geteuid() || fchown(fd, r.owner, r.group) == 0) &&
            WriteWhole(fd, text);
  if (close(fd) != 0) ok = false;
  // A new record by a link, which replaces nothing: of two installs of one
  // name, whoever's link came first has it.
  if (ok && create && linkat(fd_, temp.c_str(), fd_, file.c_str(), 0) == 0) {
    unlinkat(fd_, temp.c_str(), 0);
    return true;
  }
  // What stands there instead: a record, which stays; a plain file that is
  // none, which its user and root replace as they would change a record.
  bool replace = !create;
  if (ok && create && errno == EEXIST) {
    struct stat st {};
    TServiceRecord there;
    TScmRefusal refusal;
    if (Load(key, there, &refusal)) {
      unlinkat(fd_, temp.c_str(), 0);
      errno = EEXIST;
      return false;
    }
    replace = fstatat(fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              (geteuid() == 0 || st.st_uid == geteuid());
    if (!replace) errno = EACCES;
  }
  if (ok && replace && renameat(fd_, temp.c_str(), fd_, file.c_str()) == 0) return true;
  // A folder at the record's name is no record, and is not replaced.
  const int err = errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST ? EACCES : errno;
  unlinkat(fd_, temp.c_str(), 0);
  errno = err;
  return false;
}

void TScmDatabase::Remove(const std::string& key, uid_t owner) const {
  if (fd_ < 0 || !ScmValidServiceName(key)) return;
  unlinkat(fd_, RecordFile(key).c_str(), 0);
  ScmUnlinkControl(key, owner);
}

std::vector<std::string> TScmDatabase::Keys() const {
  std::vector<std::string> keys;
  // A description of its own: the listing reads from its own offset.
  const int listing = fd_ >= 0 ? openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() <= 4 || !name.ends_with(".svc")) continue;
      const std::string key = name.substr(0, name.size() - 4);
      if (ScmValidServiceName(key) && ScmServiceKey(key) == key) keys.push_back(key);
    }
    closedir(dir);
  } else if (listing >= 0) {
    close(listing);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void ScmRecordStopped(TServiceRecord& record) {
  record.currentState = kStopped;
  record.controlsAccepted = 0;
  record.checkPoint = 0;
  record.waitHint = 0;
  record.pid = 0;
  record.pidStart = 0;
  record.bootId.clear();
  record.dispatcher = false;
}

bool TScmDatabase::Refresh(const std::string& key, TServiceRecord& record, bool write) const {
  if (record.currentState == kStopped || ScmRecordedProcessAlive(record)) return true;
  ScmRecordStopped(record);
  // A look-up only reads it so; a change of that service by its owner or
  // root writes it.
  write = write && lock_ >= 0 && lockOwner_ == record.owner && ScmMayManage(record);
  if (record.deletePending) {
    if (write) Remove(key, record.owner);
    return false;
  }
  if (write) Save(key, record);
  return true;
}

bool TScmDatabase::LockHolder(uid_t owner, TScmLockHolder& holder) const {
  if (fd_ < 0) return false;
  TScmUserFolder folder{};
  if (ScmUserFolder(kScmLockFolder, owner, 0, false, folder) != 0) return false;
  struct stat st {};
  const bool found = fstatat(folder.fd, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  close(folder.fd);
  if (!found) return false;
  // The kernel lists each lock with its holder and its file's device and
  // inode: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a process that
  // waits for it has "->" after the number.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> where) ||
        where != file || pid <= 0)
      continue;
    struct stat process {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return false;
    holder = {static_cast<pid_t>(pid), process.st_uid};
    return true;
  }
  return false;
}

std::string ScmLockHolderText(uid_t owner) {
  const TScmDatabase database;
  TScmLockHolder holder;
  if (database.Error() != 0 || !database.LockHolder(owner, holder)) return "";
  return "process " + std::to_string(holder.pid) + " of user " + UserText(holder.uid);
}

bool ScmLoadRecord(const std::string& key, TServiceRecord& record) {
  const TScmDatabase database;
  return database.Error() == 0 && database.Load(key, record);
}
