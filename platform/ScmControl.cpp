#include "platform/ScmControl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/ScmRoot.h"

namespace {
constexpr const char* kRun = "run";

std::string SocketName(const std::string& key) { return key + ".sock"; }

// The socket's address inside an open folder, reached through the folder's
// descriptor: the folder checked when it was opened is the one used.
bool SocketAddress(int folder, const std::string& key, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + SocketName(key);
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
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
  std::vector<TScmUserFolder> folders;
  ScmUserFolders(kRun, &owner, folders);
  for (const TScmUserFolder& folder : folders) unlinkat(folder.fd, SocketName(key).c_str(), 0);
  ScmCloseFolders(folders);
}

bool ScmPeerIs(int connection, uid_t user) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.uid == user || peer.uid == 0;
}

DWORD ScmSendControl(const std::string& key, uid_t owner, DWORD control, int timeoutMs) {
  std::vector<TScmUserFolder> folders;
  ScmUserFolders(kRun, &owner, folders);
  DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  for (const TScmUserFolder& folder : folders) {
    sockaddr_un address;
    if (!SocketAddress(folder.fd, key, address)) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Whoever listens there must be the service's user: no control goes to
    // anybody else.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !ScmPeerIs(fd, owner)) {
      close(fd);
      continue;
    }
    result = ERROR_SERVICE_REQUEST_TIMEOUT;
    if (send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control && WaitFor(fd, POLLIN, timeoutMs)) {
      DWORD answer = 0;
      if (recv(fd, &answer, sizeof answer, MSG_WAITALL) == sizeof answer) result = answer;
    }
    close(fd);
    break;
  }
  ScmCloseFolders(folders);
  return result;
}

bool ScmReadControl(int connection, DWORD& control, int timeoutMs) {
  if (!WaitFor(connection, POLLIN, timeoutMs)) return false;
  return recv(connection, &control, sizeof control, MSG_WAITALL) == sizeof control;
}

void ScmAnswerControl(int connection, DWORD result) { send(connection, &result, sizeof result, MSG_NOSIGNAL); }
