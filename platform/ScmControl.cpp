#include "platform/ScmControl.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/ScmRoot.h"

namespace {
constexpr const char* kRun = "run";

std::string SocketName(const std::string& key) { return key + ".sock"; }

// The address of a socket reached through a descriptor: of the name key in
// an open folder, or with an empty key of the node itself. What was checked
// when it was opened is what is used.
bool SocketAddress(int fd, const std::string& key, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!key.empty()) path += "/" + SocketName(key);
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Reads up to size bytes without blocking between the waits, until they have
// come, the other end has closed or the deadline has passed; how many came.
std::size_t ReadBytes(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  char* into = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, into + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !WaitFor(fd, POLLIN, deadline)) {
      break;
    }
  }
  return got;
}

// One code; false when it has not come whole by the deadline.
bool ReadCode(int fd, DWORD& code, Clock::time_point deadline) {
  return ReadBytes(fd, &code, sizeof code, deadline) == sizeof code;
}

// Connects to the socket of the user owner in an open folder of that user's.
// The name is opened without following a link and must be a socket of that
// user; the connection goes to what was opened. -1 when there is none.
int ConnectTo(int folder, const std::string& key, uid_t owner, Clock::time_point deadline) {
  const int node = openat(folder, SocketName(key).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (node < 0) return -1;
  struct stat st {};
  sockaddr_un address;
  int fd = -1;
  if (fstat(node, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner && SocketAddress(node, "", address))
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A full backlog is waited out only up to the deadline.
  while (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if ((errno != EAGAIN && errno != EINTR) || MsLeft(deadline) == 0) {
      close(fd);
      fd = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(node);
  return fd;
}
}  // namespace

int ScmListenControl(const std::string& key) {
  TScmUserFolder folder{};
  if (int err = ScmOwnFolder(kRun, true, folder); err != 0) {
    errno = err;
    return -1;
  }
  sockaddr_un address;
  int fd = -1;
  int err = 0;
  if (!SocketAddress(folder.fd, key, address)) {
    err = errno;
  } else {
    // What a last process of this service left there.
    unlinkat(folder.fd, SocketName(key).c_str(), 0);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
    } else {
      // Only the service's own user (and root) may send it controls.
      const mode_t old = umask(0077);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) err = errno;
      umask(old);
      if (err != 0) {
        close(fd);
        fd = -1;
      }
    }
  }
  close(folder.fd);
  errno = err;
  return fd;
}

void ScmUnlinkControl(const std::string& key, uid_t owner) {
  ScmEachUserFolder(kRun, &owner, [&](const TScmUserFolder& folder) {
    unlinkat(folder.fd, SocketName(key).c_str(), 0);
    return true;
  });
}

bool ScmPeerIs(int connection, uid_t user) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.uid == user;
}

DWORD ScmControlRefusal(DWORD state, DWORD controlsAccepted, DWORD control) {
  if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  DWORD accept = 0;
  if (control == SERVICE_CONTROL_STOP) accept = SERVICE_ACCEPT_STOP;
  else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
  else if (control == SERVICE_CONTROL_SHUTDOWN) accept = SERVICE_ACCEPT_SHUTDOWN;
  return accept != 0 && (controlsAccepted & accept) == 0 ? ERROR_INVALID_SERVICE_CONTROL : ERROR_SUCCESS;
}

TScmControlAnswer ScmSendControl(const std::string& key, uid_t owner, DWORD control, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  TScmControlAnswer answer;
  ScmEachUserFolder(kRun, &owner, [&](const TScmUserFolder& folder) {
    const int fd = ConnectTo(folder.fd, key, owner, deadline);
    if (fd < 0) return true;
    // Whoever listens there must be the service's user: no control goes to
    // anybody else, root included.
    if (!ScmPeerIs(fd, owner)) {
      close(fd);
      return true;
    }
    answer.result = ERROR_SERVICE_REQUEST_TIMEOUT;
    DWORD code = 0;
    if (send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control && ReadCode(fd, code, deadline)) {
      answer.result = code;
      answer.withStatus = ReadBytes(fd, &answer.status, sizeof answer.status, deadline) == sizeof answer.status;
    }
    close(fd);
    return false;
  });
  return answer;
}

bool ScmReadControl(int connection, DWORD& control, int timeoutMs) {
  return ReadCode(connection, control, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

void ScmAnswerControl(int connection, DWORD result, const SERVICE_STATUS& status) {
  // One write: the code and the status come together.
  char answer[sizeof result + sizeof status];
  std::memcpy(answer, &result, sizeof result);
  std::memcpy(answer + sizeof result, &status, sizeof status);
  send(connection, answer, sizeof answer, MSG_NOSIGNAL);
}
