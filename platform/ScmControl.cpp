#include "platform/ScmControl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ScmDatabase.h"

namespace {
// A socket path longer than sun_path is reached through the folder's
// descriptor; dirFd is then left open for the caller to close.
bool SocketAddress(const std::string& key, sockaddr_un& address, int& dirFd) {
  dirFd = -1;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = ScmServicesFolder() + "/" + key + ".sock";
  if (path.size() >= sizeof address.sun_path) {
    dirFd = open(ScmServicesFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + key + ".sock";
    if (path.size() >= sizeof address.sun_path) {
      close(dirFd);
      dirFd = -1;
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}
}  // namespace

int ScmListenControl(const std::string& key) {
  sockaddr_un address;
  int dirFd;
  if (!SocketAddress(key, address, dirFd)) return -1;
  ScmUnlinkControl(key);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = 0;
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
  if (dirFd >= 0) close(dirFd);
  errno = err;
  return fd;
}

void ScmUnlinkControl(const std::string& key) { unlink((ScmServicesFolder() + "/" + key + ".sock").c_str()); }

DWORD ScmSendControl(const std::string& key, DWORD control, int timeoutMs) {
  sockaddr_un address;
  int dirFd;
  if (!SocketAddress(key, address, dirFd)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    result = ERROR_SERVICE_REQUEST_TIMEOUT;
    if (send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control && WaitFor(fd, POLLIN, timeoutMs)) {
      DWORD answer = 0;
      if (recv(fd, &answer, sizeof answer, MSG_WAITALL) == sizeof answer) result = answer;
    }
  }
  if (fd >= 0) close(fd);
  if (dirFd >= 0) close(dirFd);
  return result;
}

bool ScmReadControl(int connection, DWORD& control, int timeoutMs) {
  if (!WaitFor(connection, POLLIN, timeoutMs)) return false;
  return recv(connection, &control, sizeof control, MSG_WAITALL) == sizeof control;
}

void ScmAnswerControl(int connection, DWORD result) { send(connection, &result, sizeof result, MSG_NOSIGNAL); }
