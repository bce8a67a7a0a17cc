#include "platform/NamedEvent.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/ScmRoot.h"

namespace {
std::string EventFolder() { return ScmRootPath() + "/events"; }

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Serialises create and open, so that the test for a fresh generation cannot
// race with another opener.
class FolderGuard {
 public:
  explicit FolderGuard(const std::string& folder) {
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      fchmod(fd_, 0666);
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderGuard() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

bool RecordLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
}  // namespace

std::string TNamedEvent::FilePath(const std::string& name) { return EventFolder() + "/" + name; }

HANDLE TNamedEvent::Create(const std::string& name, bool manualReset, bool initialState) {
  return Attach(name, true, manualReset, initialState);
}

HANDLE TNamedEvent::Open(const std::string& name) { return Attach(name, false, false, false); }

HANDLE TNamedEvent::Attach(const std::string& name, bool create, bool manualReset, bool initialState) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string folder = EventFolder();
  if (int err = ScmMakeFolder(folder, 01777); err != 0) {
    SetLastError(ErrnoToWinError(err));
    return nullptr;
  }
  if (!ScmTrustedFolder(folder, true)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  FolderGuard guard(folder);
  const std::string path = FilePath(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    int err = errno;
    SetLastError(err == ENOENT && !create ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(err == ELOOP ? EACCES : err));
    return nullptr;
  }
  // Closes the file and fails with code; errno is read before the close.
  auto refuse = [fd](DWORD code) -> TNamedEvent* {
    close(fd);
    SetLastError(code);
    return nullptr;
  };
  // An event of another user is not ours to open, as with default security.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return refuse(ERROR_ACCESS_DENIED);
  if ((st.st_mode & 0777) != 0600) fchmod(fd, 0600);
  const bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && !create) {
    // A file left behind by handles that are all closed: no such event.
    return refuse(ERROR_FILE_NOT_FOUND);
  }
  if (fresh) {
    const char bytes[2] = {initialState ? '1' : '0', manualReset ? 'M' : 'A'};
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, 2, 0) != 2) return refuse(ErrnoToWinError(errno));
  }
  if (flock(fd, LOCK_SH) != 0) return refuse(ErrnoToWinError(errno));
  SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return new TNamedEvent(fd, path);
}

TNamedEvent::~TNamedEvent() {
  if (watch_ >= 0) close(watch_);
  close(fd_);
}

int TNamedEvent::TestState(bool consume) {
  if (!RecordLock(fd_, F_WRLCK)) return -1;
  char bytes[2] = {'0', 'M'};
  int result = -1;
  if (pread(fd_, bytes, 2, 0) >= 1) {
    result = bytes[0] == '1' ? 1 : 0;
    if (result == 1 && consume && bytes[1] == 'A') {
      const char clear = '0';
      if (pwrite(fd_, &clear, 1, 0) != 1) result = -1;
    }
  }
  RecordLock(fd_, F_UNLCK);
  return result;
}

bool TNamedEvent::WriteState(char state) {
  if (!RecordLock(fd_, F_WRLCK)) {
    SetLastError(ErrnoToWinError(errno));
    return false;
  }
  const bool ok = pwrite(fd_, &state, 1, 0) == 1;
  if (!ok) SetLastError(ErrnoToWinError(errno));
  RecordLock(fd_, F_UNLCK);
  return ok;
}

bool TNamedEvent::Set() { return WriteState('1'); }

bool TNamedEvent::Reset() { return WriteState('0'); }

DWORD TNamedEvent::Wait(DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  if (timeoutMs != 0 && watch_ < 0) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
      close(watch_);
      watch_ = -1;
    }
  }
  for (;;) {
    const int state = TestState(true);
    if (state < 0) {
      SetLastError(ErrnoToWinError(errno));
      return WAIT_FAILED;
    }
    if (state == 1) return WAIT_OBJECT_0;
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
