#include "platform/NamedEvent.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool Lock(int fd, short type, off_t at, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The Windows code for a failure to reach a user's own events folder.
DWORD FolderError(int err) { return err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(err); }

// Opens the file of one user's event in that user's own folder, making it
// when create is set and it is missing. It must be a plain file of that user
// with no other name: a link is not followed.
int OpenFile(int folder, const std::string& name, uid_t owner, bool create, DWORD& error) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd;
  for (;;) {
    fd = openat(folder, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT || !create) break;
    fd = openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(errno == ELOOP ? EACCES : errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    return -1;
  }
  if (owner == geteuid() && (st.st_mode & 0777) != 0600) fchmod(fd, 0600);
  return fd;
}

// Makes fd a handle of the event: the first handle of a generation sets the
// state afresh (create) or finds no event (open). ERROR_SUCCESS or the code;
// the caller closes fd on failure, which drops its locks.
DWORD Join(int fd, bool create, bool manualReset, bool initialState, bool& fresh) {
  if (!Lock(fd, F_WRLCK, kGuardByte, true)) return ErrnoToWinError(errno);
  fresh = Lock(fd, F_WRLCK, kHeldByte, false);
  // A file left behind by handles that are all closed: no such event.
  if (fresh && !create) return ERROR_FILE_NOT_FOUND;
  if (fresh) {
    const char bytes[2] = {initialState ? '1' : '0', manualReset ? 'M' : 'A'};
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, 2, kStateByte) != 2) return ErrnoToWinError(errno);
  }
  // From the write lock of a fresh test to the shared one in one step.
  if (!Lock(fd, F_RDLCK, kHeldByte, true)) return ErrnoToWinError(errno);
  Lock(fd, F_UNLCK, kGuardByte, false);
  return ERROR_SUCCESS;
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
  TScmUserFolder folder{};
  if (int err = ScmOwnFolder(kEvents, true, folder); err != 0) {
    SetLastError(FolderError(err));
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  const int fd = OpenFile(folder.fd, name, geteuid(), true, error);
  close(folder.fd);
  if (fd < 0) {
    SetLastError(error);
    return nullptr;
  }
  bool fresh = false;
  if ((error = Join(fd, true, manualReset, initialState, fresh)) != ERROR_SUCCESS) {
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return new TNamedEvent({fd});
}

HANDLE TNamedEvent::Open(const std::string& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Opening makes nothing. A user opens their own event; root every user's.
  const uid_t self = geteuid();
  std::vector<TScmUserFolder> folders;
  if (int err = ScmUserFolders(kEvents, self == 0 ? nullptr : &self, folders); err != 0) {
    SetLastError(FolderError(err));
    return nullptr;
  }
  std::vector<int> files;
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (const TScmUserFolder& folder : folders) {
    DWORD failure = ERROR_SUCCESS;
    const int fd = OpenFile(folder.fd, name, folder.uid, false, failure);
    bool fresh = false;
    if (fd >= 0 && (failure = Join(fd, false, false, false, fresh)) == ERROR_SUCCESS) {
      files.push_back(fd);
      continue;
    }
    if (fd >= 0) close(fd);
    // The code a user's own file failed with; for root, an event held by
    // nobody is the answer.
    if (self != 0 && failure != ERROR_FILE_NOT_FOUND) error = failure;
  }
  ScmCloseFolders(folders);
  if (files.empty()) {
    SetLastError(error);
    return nullptr;
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return new TNamedEvent(std::move(files));
}

TNamedEvent::~TNamedEvent() {
  if (watch_ >= 0) close(watch_);
  for (int fd : files_) close(fd);
}

int TNamedEvent::TestState(int fd, bool consume) {
  if (!Lock(fd, F_WRLCK, kStateByte, true)) return -1;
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
  Lock(fd, F_UNLCK, kStateByte, false);
  errno = err;
  return result;
}

bool TNamedEvent::WriteState(char state) {
  bool ok = true;
  for (int fd : files_) {
    if (!Lock(fd, F_WRLCK, kStateByte, true)) {
      SetLastError(ErrnoToWinError(errno));
      ok = false;
      continue;
    }
    if (pwrite(fd, &state, 1, kStateByte) != 1) {
      SetLastError(ErrnoToWinError(errno));
      ok = false;
    }
    Lock(fd, F_UNLCK, kStateByte, false);
  }
  return ok;
}

bool TNamedEvent::Set() { return WriteState('1'); }

bool TNamedEvent::Reset() { return WriteState('0'); }

DWORD TNamedEvent::Wait(DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  if (timeoutMs != 0 && watch_ < 0) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Each file is watched through its own descriptor, not by a name that
    // could be replaced.
    for (int fd : files_) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (watch_ >= 0 && inotify_add_watch(watch_, self.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        close(watch_);
        watch_ = -1;
      }
    }
  }
  for (;;) {
    // Any file signalled signals the handle; an auto-reset one is consumed.
    for (int fd : files_) {
      const int state = TestState(fd, true);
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
