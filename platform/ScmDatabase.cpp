#include "platform/ScmDatabase.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/ScmControl.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"

namespace {
constexpr DWORD kStopped = 1;

std::string RecordPath(const std::string& key) { return ScmServicesFolder() + "/" + key + ".svc"; }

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

DWORD ToDword(const std::string& text) {
  try {
    return static_cast<DWORD>(std::stoul(text));
  } catch (...) {
    return 0;
  }
}
}  // namespace

std::string ScmServicesFolder() { return ScmRootPath() + "/services"; }

int ScmEnsureDatabase() { return ScmMakeSharedFolder("services"); }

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

TScmLock::TScmLock() {
  // Every user locks the one file, whoever made it: it is opened for reading,
  // and made only when missing from a database that exists. It must be a plain
  // file: no link is followed and nothing that could block the open (a pipe)
  // is waited on. A database that does not exist has nothing to lock.
  const std::string path = ScmServicesFolder() + "/.lock";
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int tries = 0; tries < 2; ++tries) {
    fd_ = open(path.c_str(), kFlags);
    if (fd_ >= 0 || errno != ENOENT) break;
    fd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd_ >= 0) {
      fchmod(fd_, 0644);
      break;
    }
    if (errno == ENOENT) return;  // no database
    if (errno != EEXIST) break;
  }
  struct stat st {};
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0)
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      close(fd_);
      fd_ = -1;
      break;
    }
  failed_ = fd_ < 0;
}

TScmLock::~TScmLock() {
  if (fd_ >= 0) {
    // Unlock explicitly: a process forked meanwhile may still hold the descriptor.
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

bool ScmLoadRecord(const std::string& key, TServiceRecord& record) {
  const int fd = open(RecordPath(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (text.empty()) return false;
  record = TServiceRecord{};
  record.owner = st.st_uid;
  record.group = st.st_gid;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = Unescape(line.substr(eq + 1));
    if (name == "Name") record.name = value;
    else if (name == "DisplayName") record.displayName = value;
    else if (name == "BinaryPathName") record.binaryPath = value;
    else if (name == "Description") record.description = value;
    else if (name == "ServiceType") record.serviceType = ToDword(value);
    else if (name == "StartType") record.startType = ToDword(value);
    else if (name == "ErrorControl") record.errorControl = ToDword(value);
    else if (name == "CurrentState") record.currentState = ToDword(value);
    else if (name == "ControlsAccepted") record.controlsAccepted = ToDword(value);
    else if (name == "Win32ExitCode") record.win32ExitCode = ToDword(value);
    else if (name == "ServiceSpecificExitCode") record.serviceSpecificExitCode = ToDword(value);
    else if (name == "CheckPoint") record.checkPoint = ToDword(value);
    else if (name == "WaitHint") record.waitHint = ToDword(value);
    else if (name == "ProcessId") record.pid = static_cast<pid_t>(ToDword(value));
    else if (name == "ProcessStart") record.pidStart = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "Dispatcher") record.dispatcher = value == "1";
    else if (name == "ConnectedProcessId") record.connectedPid = static_cast<pid_t>(ToDword(value));
    else if (name == "DeletePending") record.deletePending = value == "1";
  }
  return !record.name.empty();
}

bool ScmSaveRecord(const TServiceRecord& r) {
  if (!ScmMayManage(r)) {
    errno = EACCES;
    return false;
  }
  const std::string path = RecordPath(ScmServiceKey(r.name));
  // A temporary file of a name nobody else can have taken, renamed over the
  // record: readers see the old record or the new one, whole.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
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
      << "Dispatcher=" << (r.dispatcher ? 1 : 0) << "\n"
      << "ConnectedProcessId=" << r.connectedPid << "\n"
      << "DeletePending=" << (r.deletePending ? 1 : 0) << "\n";
  const std::string text = out.str();
  // Root's change of another user's record leaves it that user's.
  bool ok = fchmod(fd, 0644) == 0 && (r.owner == geteuid() || fchown(fd, r.owner, r.group) == 0) &&
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  const int err = errno;
  unlink(temp.c_str());
  errno = err;
  return false;
}

void ScmRemoveRecord(const std::string& key, uid_t owner) {
  unlink(RecordPath(key).c_str());
  ScmUnlinkControl(key, owner);
}

bool ScmRefreshRecord(TServiceRecord& record) {
  if (record.currentState == kStopped || ProcessAlive(record.pid, record.pidStart)) return true;
  record.currentState = kStopped;
  record.controlsAccepted = 0;
  record.checkPoint = 0;
  record.waitHint = 0;
  record.pid = 0;
  record.pidStart = 0;
  record.dispatcher = false;
  // Another user only reads it so; its owner or root writes it.
  const bool write = ScmMayManage(record);
  if (record.deletePending) {
    if (write) ScmRemoveRecord(ScmServiceKey(record.name), record.owner);
    return false;
  }
  if (write) ScmSaveRecord(record);
  return true;
}
