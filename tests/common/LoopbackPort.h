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
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The kernel's range of local ports (ip_local_port_range) and its reserved
// ranges (ip_local_reserved_ports, "33279-33790,48270"), as read now.
struct TLocalPorts {
  int low = 32768;
  int high = 60999;
  std::vector<std::pair<int, int>> reserved;
};
inline TLocalPorts ReadLocalPorts() {
  TLocalPorts ports;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ports.low >> ports.high;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_reserved_ports");
  std::string item;
  while (std::getline(in, item, ',')) {
    int first = 0, last = 0;
    char dash = 0;
    std::istringstream text(item);
    if (!(text >> first)) continue;
    last = text >> dash >> last ? last : first;
    ports.reserved.emplace_back(first, last);
  }
  return ports;
}

// A loopback TCP port that was free a moment ago; 0 when none could be had.
// Ports 33279 to 33790 are never handed out: a player's stream server takes
// its reference + 32767 on every interface, and a scenario that plays must
// find its port unused. The port is drawn at random from the kernel's local
// range rather than asked of the kernel: the kernel hands out the first port
// after a reserved range to every draw that falls inside it, so tests that
// ran side by side got the same port, and other programs' connections use
// those ports too. A draw inside or just after a reserved range is drawn again.
inline uint16_t FreePort() {
  static const TLocalPorts ports = [] {
    TLocalPorts read = ReadLocalPorts();
    read.reserved.emplace_back(33279, 33790);
    return read;
  }();
  thread_local std::mt19937 draw{std::random_device{}()};
  std::uniform_int_distribution<int> among(ports.low, ports.high);
  constexpr int kAfterReserved = 256;  // where the kernel's own picks crowd
  for (int attempt = 0; attempt < 256; ++attempt) {
    const int port = among(draw);
    bool clear = port > 1023 && port < 65536;
    for (const auto& [first, last] : ports.reserved)
      if (port >= first && port <= last + kAfterReserved) clear = false;
    if (!clear) continue;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (bound) return static_cast<uint16_t>(port);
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
