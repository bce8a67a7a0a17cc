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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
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

// The ports the suite draws from: outside the kernel's range of local ports,
// from which every outgoing connection and every bind to port 0 on the
// machine takes its port, so that nobody else's connection takes a drawn
// port between the draw and the bind of the server it was drawn for. Below
// the range (above 1023) and above it; left out are the reserved ranges, the
// players' 33279 to 33790 (a player's stream server takes its reference +
// 32767 on every interface, and a scenario that plays must find its port
// unused) and 20000, the port server's default. Only where nothing lies
// outside the range is it drawn from the range itself.
struct TDrawnPorts {
  std::vector<std::pair<int, int>> spans;
  int count = 0;
};
inline TDrawnPorts ReadDrawnPorts(const TLocalPorts& local) {
  std::vector<std::pair<int, int>> left = local.reserved;
  left.emplace_back(33279, 33790);
  left.emplace_back(20000, 20000);
  const auto from = [&](std::vector<std::pair<int, int>> spans) {
    TDrawnPorts drawn;
    for (const auto& [first, last] : left) {
      std::vector<std::pair<int, int>> rest;
      for (const auto& [low, high] : spans) {
        if (last < low || first > high) {
          rest.emplace_back(low, high);
          continue;
        }
        if (first > low) rest.emplace_back(low, first - 1);
        if (last < high) rest.emplace_back(last + 1, high);
      }
      spans = std::move(rest);
    }
    for (const auto& [low, high] : spans)
      if (low <= high) {
        drawn.spans.emplace_back(low, high);
        drawn.count += high - low + 1;
      }
    return drawn;
  };
  TDrawnPorts outside = from({{1024, std::max(1023, local.low - 1)}, {std::min(65536, local.high + 1), 65535}});
  return outside.count > 0 ? outside : from({{std::max(1024, local.low), std::min(65535, local.high)}});
}

// The next port of this process's draw: one after another from a start that
// the process id spreads, kDrawSpread apart, so that tests running side by
// side in processes started one after another draw from ports of their own.
// 0 when there is nothing to draw from.
inline uint16_t NextDrawnPort() {
  static const TDrawnPorts drawn = ReadDrawnPorts(ReadLocalPorts());
  static std::atomic<unsigned> next{0};
  constexpr unsigned kDrawSpread = 64;
  if (drawn.count == 0) return 0;
  const unsigned start = static_cast<unsigned>(getpid()) * kDrawSpread;
  unsigned index = (start + next.fetch_add(1)) % static_cast<unsigned>(drawn.count);
  for (const auto& [low, high] : drawn.spans) {
    const unsigned size = static_cast<unsigned>(high - low + 1);
    if (index < size) return static_cast<uint16_t>(low + static_cast<int>(index));
    index -= size;
  }
  return 0;
}

// A loopback TCP port of the draw that was free a moment ago (another test
// may have drawn it, so it is bound to see); 0 when none could be had.
inline uint16_t FreePort() {
  for (int attempt = 0; attempt < 256; ++attempt) {
    const uint16_t port = NextDrawnPort();
    if (port == 0) return 0;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (bound) return port;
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

  // False when someone else has the port; port 0 takes one of the draw
  // (FreePort's).
  bool Take(uint16_t port) {
    if (port != 0) return TakeExactly(port, true);
    for (int attempt = 0; attempt < 256; ++attempt) {
      const uint16_t drawn = NextDrawnPort();
      if (drawn == 0) return false;
      if (TakeExactly(drawn, false)) return true;
    }
    return false;
  }
  bool Held() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  // Listens without accepting: the port is had by nobody else, a server
  // that binds with SO_REUSEADDR included, until Release.
  bool Listen() { return fd_ >= 0 && listen(fd_, 4) == 0; }
  // Ends the refusals: listens, and gives the link that connects next (the
  // caller closes it), or -1 when none came within 10 s. Take again to
  // refuse again.
  int ListenAndAccept() {
    if (!Listen()) return -1;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // Inherited by a link it accepts, SO_REUSEADDR lets the port be taken
  // again while that link is closing; set only after the bind for a drawn
  // port, whose bind must fail when another hold has it.
  bool TakeExactly(uint16_t port, bool again) {
    Release();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int on = 1;
    if (again) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (!again) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      port_ = port;
      return true;
    }
    Release();
    return false;
  }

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
