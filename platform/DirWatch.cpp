/*
 * Presents an inotify descriptor as a waitable change handle. Opening translates the filter into
 * an inotify mask, which later folders share; Wait then polls the descriptor and latches
 * signalled_ once events have been read. The latch holds until Rearm clears it, so a caller
 * alternates between waiting and re-arming. The free functions check their arguments and turn
 * handles into objects before calling the class.
 */
#include "platform/DirWatch.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
uint32_t InotifyMask(DWORD filter) {
  uint32_t mask = 0;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO;
  if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
  return mask;
}
}  // namespace

TChangeNotification* TChangeNotification::Open(const std::string& folder, bool watchSubtree, DWORD filter) {
  const uint32_t mask = InotifyMask(filter);
  // A filter with none of the known bits yields mask 0 and is refused like a subtree watch, since
  // it could never signal.
  if (watchSubtree || mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrnoToWinError(errno));
    return nullptr;
  }
  auto* notification = new TChangeNotification(fd, mask);
  if (!notification->AddFolder(folder)) {
    // The error is held across the delete, so the caller gets AddFolder's reason whatever the
    // destructor's close does.
    const DWORD error = GetLastError();
    delete notification;
    SetLastError(error);
    return nullptr;
  }
  return notification;
}

bool TChangeNotification::AddFolder(const std::string& folder) {
  // IN_ONLYDIR makes the call fail for a path that is not a directory, instead of watching a
  // single file.
  if (inotify_add_watch(fd_, folder.c_str(), mask_ | IN_ONLYDIR) >= 0) return true;
  const int err = errno;
  SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(err));
  return false;
}

TChangeNotification::~TChangeNotification() { close(fd_); }

// Empties the queue without looking at the events: which file changed is not kept. The descriptor
// is non-blocking, so read fails once nothing is pending, and that ends the loop.
bool TChangeNotification::Drain() {
  bool any = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

DWORD TChangeNotification::Wait(DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  for (;;) {
    // The latch is tested first, so while it is set new events stay queued in the kernel and
    // signal again after Rearm. Draining before the deadline check lets a timeout of 0 still
    // notice a pending change.
    if (signalled_ || Drain()) {
      signalled_ = true;
      return WAIT_OBJECT_0;
    }
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      // The time left is worked out anew on each pass, so a poll interrupted by a signal does not
      // lengthen the wait. Less than a whole millisecond counts as 0 and times out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      waitMs = static_cast<int>(left);
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) < 0 && errno != EINTR) {
      SetLastError(ErrnoToWinError(errno));
      return WAIT_FAILED;
    }
  }
}

bool TChangeNotification::Rearm() {
  // Nothing is drained here, as discarding queued events would lose changes made since the last
  // Wait.
  signalled_ = false;
  return true;
}

HANDLE FindFirstChangeNotificationA(const char* pathName, bool watchSubtree, DWORD notifyFilter) {
  if (pathName == nullptr || *pathName == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  TChangeNotification* n = TChangeNotification::Open(pathName, watchSubtree, notifyFilter);
  return n != nullptr ? n : INVALID_HANDLE_VALUE;
}

bool FindNextChangeNotification(HANDLE changeHandle) {
  TChangeNotification* n = HandleObject<TChangeNotification>(changeHandle);
  return n != nullptr && n->Rearm();
}

bool AddChangeNotificationFolder(HANDLE changeHandle, const char* pathName) {
  TChangeNotification* n = HandleObject<TChangeNotification>(changeHandle);
  if (n == nullptr) return false;
  if (pathName == nullptr || *pathName == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return n->AddFolder(pathName);
}

bool FindCloseChangeNotification(HANDLE changeHandle) {
  TChangeNotification* n = HandleObject<TChangeNotification>(changeHandle);
  if (n == nullptr) return false;
  // The destructor closes the inotify descriptor, which drops the watches of all its folders; the
  // handle must not be used afterwards.
  delete n;
  return true;
}
