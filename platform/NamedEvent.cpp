#include "platform/NamedEvent.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"
#include "platform/ScmRoot.h"

namespace {
constexpr off_t kStateByte = 0;
constexpr off_t kHeldByte = 1;
constexpr off_t kGuardByte = 2;
constexpr const char* kEvents = "events";

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNoWait = Clock::time_point::min();
constexpr Clock::time_point kNoBound = Clock::time_point::max();

// Takes (or gives up) the lock of one byte, waiting until the deadline for a
// lock that another holds; false with errno (EAGAIN: it is held).
bool Lock(int fd, short type, off_t at, Clock::time_point deadline) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  const bool block = deadline == kNoBound;
  for (;;) {
    if (fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EACCES) errno = EAGAIN;
    if (errno != EAGAIN || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Unlock(int fd, off_t at) { Lock(fd, F_UNLCK, at, kNoWait); }

// The Windows code of a lock that could not be taken.
DWORD LockError() { return errno == EAGAIN ? ERROR_LOCK_VIOLATION : ErrnoToWinError(errno); }

// How long a lock of the file may be waited for: without bound on the
// caller's own files (only its user and root can hold their locks), until
// the call's deadline on another user's.
Clock::time_point DeadlineFor(const TNamedEvent::TFile& file, Clock::time_point others) {
  return file.owner == geteuid() ? kNoBound : others;
}

Clock::time_point OthersDeadline() { return Clock::now() + std::chrono::milliseconds(kNamedEventOtherWaitMs); }

// Names another user's event file that could not be reached, and why.
void Skipped(const std::string& path, const std::string& why) { ScmLog("Named event " + path + " skipped: " + why); }

constexpr const char* kLockHeld = "another process holds its lock";

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The Windows code for a failure to reach a user's own events folder.
DWORD FolderError(int err) { return err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(err); }

// Opens the file of one user's event in that user's own folder, making it
// when create is set and it is missing. It must be a plain file of that user
// with no other name: a link is not followed. On failure error is the code
// (ERROR_FILE_NOT_FOUND when it is absent) and why says what is wrong.
int OpenFile(int folder, const std::string& name, uid_t owner, bool create, DWORD& error, std::string& why) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd;
  for (;;) {
    fd = openat(folder, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT || !create) break;
    fd = openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    error = err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(err == ELOOP ? EACCES : err);
    why = err == ELOOP ? "it is a link" : "it cannot be opened: " + ErrnoText(err);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    why = "it is no plain file of its user with one name";
    return -1;
  }
  if (owner == geteuid() && (st.st_mode & 0777) != 0600) fchmod(fd, 0600);
  return fd;
}

// Makes the file a handle of the event: the first handle of a generation
// sets the state afresh (create) or finds no event (open). ERROR_SUCCESS or
// the code; the caller closes the file on failure, which drops its locks.
DWORD Join(const TNamedEvent::TFile& file, bool create, bool manualReset, bool initialState, bool& fresh,
           Clock::time_point deadline) {
  if (!Lock(file.fd, F_WRLCK, kGuardByte, deadline)) return LockError();
  fresh = Lock(file.fd, F_WRLCK, kHeldByte, kNoWait);
  // A file left behind by handles that are all closed: no such event.
  if (fresh && !create) return ERROR_FILE_NOT_FOUND;
  if (fresh) {
    const char bytes[2] = {initialState ? '1' : '0', manualReset ? 'M' : 'A'};
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, bytes, 2, kStateByte) != 2) return ErrnoToWinError(errno);
  }
  // From the write lock of a fresh test to the shared one in one step.
  if (!Lock(file.fd, F_RDLCK, kHeldByte, deadline)) return LockError();
  Unlock(file.fd, kGuardByte);
  return ERROR_SUCCESS;
}

// Reads the state of one file under its record lock; consume clears a
// signalled auto-reset event. 1 or 0, -1 with errno when the lock or the
// read failed.
int TestState(int fd, bool consume, Clock::time_point deadline) {
  if (!Lock(fd, F_WRLCK, kStateByte, deadline)) return -1;
  char bytes[2] = {'0', 'M'};
  int result = -1;
  if (pread(fd, bytes, 2, kStateByte) >= 1) {
    result = bytes[0] == '1' ? 1 : 0;
    if (result == 1 && consume && bytes[1] == 'A') {
      const char clear = '0';
      if (pwrite(fd, &clear, 1, kStateByte) != 1) result = -1;
    }
  }
  const int err = errno;
  Unlock(fd, kStateByte);
  errno = err;
  return result;
}
}  // namespace

std::string TNamedEvent::FilePath(const std::string& name) {
  TScmUserFolder folder{};
  if (ScmOwnFolder(kEvents, false, folder) != 0)
    return ScmRootPath() + "/" + kEvents + "/" + std::to_string(geteuid()) + "/" + name;
  close(folder.fd);
  return folder.path + "/" + name;
}

HANDLE TNamedEvent::Create(const std::string& name, bool manualReset, bool initialState) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // What kept it from being made is told by ScmLastFailure.
  ScmNoteFailure("", "");
  TScmUserFolder folder{};
  if (int err = ScmOwnFolder(kEvents, true, folder); err != 0) {
    SetLastError(FolderError(err));
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  std::string why;
  const TFile file{OpenFile(folder.fd, name, geteuid(), true, error, why), geteuid(), folder.path + "/" + name};
  close(folder.fd);
  if (file.fd < 0) {
    ScmNoteFailure(file.path, why);
    SetLastError(error);
    return nullptr;
  }
  bool fresh = false;
  if ((error = Join(file, true, manualReset, initialState, fresh, kNoBound)) != ERROR_SUCCESS) {
    close(file.fd);
    ScmNoteFailure(file.path, "cannot be used: " + SystemMessageText(error));
    SetLastError(error);
    return nullptr;
  }
  SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return new TNamedEvent({file}, false);
}

HANDLE TNamedEvent::Open(const std::string& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Opening makes nothing. A user opens their own event; root every user's.
  const uid_t self = geteuid();
  const Clock::time_point others = OthersDeadline();
  std::vector<TFile> files;
  bool skipped = false;
  DWORD error = ERROR_FILE_NOT_FOUND;
  // What could not be reached: another user's file is named and counts as
  // one that could not be signalled; the caller's own gives its code.
  auto unreached = [&](const TFile& file, DWORD code, const std::string& why) {
    if (file.owner == self) {
      error = code;
      return;
    }
    Skipped(file.path, why);
    skipped = true;
  };
  const int err = ScmEachUserFolder(
      kEvents, self == 0 ? nullptr : &self,
      [&](const TScmUserFolder& folder) {
        DWORD failure = ERROR_SUCCESS;
        std::string why;
        const TFile file{OpenFile(folder.fd, name, folder.uid, false, failure, why), folder.uid,
                         folder.path + "/" + name};
        bool fresh = false;
        if (file.fd >= 0 &&
            (failure = Join(file, false, false, false, fresh, DeadlineFor(file, others))) == ERROR_SUCCESS) {
          files.push_back(file);
          return true;
        }
        if (file.fd >= 0) {
          close(file.fd);
          why = failure == ERROR_LOCK_VIOLATION ? kLockHeld : "it cannot be used: " + SystemMessageText(failure);
        }
        // A file that nobody holds is no event: absent.
        if (failure != ERROR_FILE_NOT_FOUND) unreached(file, failure, why);
        return true;
      },
      [&](const TScmUserFolder& folder, int folderError) {
        unreached({-1, folder.uid, folder.path + "/" + name}, FolderError(folderError),
                  "its folder cannot be opened: " + ErrnoText(folderError));
      });
  if (err != 0) {
    SetLastError(FolderError(err));
    return nullptr;
  }
  if (files.empty()) {
    SetLastError(skipped ? ERROR_LOCK_VIOLATION : error);
    return nullptr;
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return new TNamedEvent(std::move(files), skipped);
}

TNamedEvent::~TNamedEvent() {
  if (watch_ >= 0) close(watch_);
  for (const TFile& file : files_) close(file.fd);
}

bool TNamedEvent::WriteState(char state) {
  const Clock::time_point others = OthersDeadline();
  DWORD error = skipped_ ? ERROR_LOCK_VIOLATION : ERROR_SUCCESS;
  for (const TFile& file : files_) {
    if (!Lock(file.fd, F_WRLCK, kStateByte, DeadlineFor(file, others))) {
      error = LockError();
      if (error == ERROR_LOCK_VIOLATION) Skipped(file.path, kLockHeld);
      continue;
    }
    if (pwrite(file.fd, &state, 1, kStateByte) != 1) error = ErrnoToWinError(errno);
    Unlock(file.fd, kStateByte);
  }
  if (error == ERROR_SUCCESS) return true;
  SetLastError(error);
  return false;
}

std::vector<pid_t> TNamedEvent::Holders() const {
  std::vector<std::pair<dev_t, ino_t>> ids;
  std::string name;
  for (const TFile& file : files_) {
    struct stat st {};
    if (fstat(file.fd, &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
    name = file.path.substr(file.path.rfind('/') + 1);
  }
  return ids.empty() ? std::vector<pid_t>() : ProcessesHolding(ids, name);
}

bool TNamedEvent::Set() { return WriteState('1'); }

bool TNamedEvent::Reset() { return WriteState('0'); }

DWORD TNamedEvent::Wait(DWORD timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  if (timeoutMs != 0 && watch_ < 0) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Each file is watched through its own descriptor, not by a name that
    // could be replaced.
    for (const TFile& file : files_) {
      const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
      if (watch_ >= 0 && inotify_add_watch(watch_, self.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        close(watch_);
        watch_ = -1;
      }
    }
  }
  for (;;) {
    // Any file signalled signals the handle; an auto-reset one is consumed.
    // Another user's file whose lock is held counts as not signalled this round.
    for (const TFile& file : files_) {
      const int state = TestState(file.fd, true, DeadlineFor(file, kNoWait));
      if (state < 0 && errno == EAGAIN) continue;
      if (state < 0) {
        SetLastError(ErrnoToWinError(errno));
        return WAIT_FAILED;
      }
      if (state == 1) return WAIT_OBJECT_0;
    }
    int waitMs = 100;  // upper bound per round, also when no inotify watch could be made
    if (timeoutMs != INFINITE) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    if (watch_ >= 0) {
      pollfd p{watch_, POLLIN, 0};
      if (poll(&p, 1, waitMs) > 0) {
        char buffer[4096];
        while (read(watch_, buffer, sizeof buffer) > 0) {
        }
      }
    } else {
      usleep(static_cast<useconds_t>(waitMs) * 1000);
    }
  }
}
