#pragma once
// Loopback ports for tests that run in parallel: a port that was free a
// moment ago, a hold that keeps one from being handed out while its server
// restarts, and whether a given process is the one listening on it, or one
// connected to it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

// A loopback TCP port that was free a moment ago (bound to port 0, then
// closed); 0 when none could be had. Ports 33279 to 33790 are never handed
// out: a player's stream server takes its reference + 32767 on every
// interface, and a scenario that plays must find its port unused.
inline uint16_t FreePort() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    if (port == 0) return 0;
    if (port < 33279 || port > 33790) return port;
  }
  return 0;
}

// Keeps 127.0.0.1:port from being handed out by the kernel (bind to port 0,
// connect) while nobody listens there: a socket bound with SO_REUSEADDR that
// does not listen, so that connections to it are refused. A server that binds
// with SO_REUSEADDR itself (rsyslogd does) can take the port while it is held.
// The socket is closed on exec: a program the test starts does not hold it.
class TPortHold {
 public:
  TPortHold() = default;
  ~TPortHold() { Release(); }
  TPortHold(const TPortHold&) = delete;
  TPortHold& operator=(const TPortHold&) = delete;

  // False when someone else has the port; port 0 takes a free one.
  bool Take(uint16_t port) {
    Release();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Inherited by a link it accepts: the port can be taken again while that
    // link is closing.
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
      return true;
    }
    Release();
    return false;
  }
  bool Held() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  // Ends the refusals: listens, and gives the link that connects next (the
  // caller closes it), or -1 when none came within 10 s. Take again to
  // refuse again.
  int ListenAndAccept() {
    if (fd_ < 0 || listen(fd_, 4) != 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// True when process pid holds a TCP socket whose row in /proc (its local and
// remote port, its state in the kernel's hex: "0A" listening, "01"
// established) matches; read from /proc, so another process's socket on
// those ports never counts.
inline bool HoldsSocket(pid_t pid,
                        const std::function<bool(uint16_t local, uint16_t remote, const std::string& state)>& matches) {
  const auto portOf = [](const std::string& address) -> long {
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? -1 : static_cast<long>(std::stoul(address.substr(colon + 1), nullptr, 16));
  };
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const long localPort = portOf(local), remotePort = portOf(remote);
      if (localPort < 0 || remotePort < 0) continue;
      if (matches(static_cast<uint16_t>(localPort), static_cast<uint16_t>(remotePort), state))
        inodes.insert("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[64];
    const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (inodes.count(target) != 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// True when process pid holds a socket listening on TCP port `port`.
inline bool ListensOn(pid_t pid, uint16_t port) {
  return HoldsSocket(pid, [&](uint16_t local, uint16_t, const std::string& state) {
    return state == "0A" && local == port;
  });
}

// True when process pid holds a socket connected to TCP port `port`.
inline bool ConnectedTo(pid_t pid, uint16_t port) {
  return HoldsSocket(pid, [&](uint16_t, uint16_t remote, const std::string& state) {
    return state == "01" && remote == port;
  });
}
