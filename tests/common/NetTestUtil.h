#pragma once
// Loopback helpers for the tests that speak TCP (the run-time libraries and
// what runs on them): a plain TCP peer, free ports, condition waits and
// scratch folders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/LoopbackPort.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitUntil.h"

namespace nettest {

// Polls cond until it holds or the time-out passes.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = kEventWaitMs) { return WaitUntil(cond, timeoutMs, 5); }

inline uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

using ::FreePort;

// A receive buffer size above 0 is set before connecting: a small one makes
// a client that stops reading hold up its sender soon.
inline int ConnectTo(uint16_t port, int receiveBuffer = 0) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

// A client of host:serverPort bound to (address, port) before it connects,
// port 0 taking any: from 127.0.0.2 and the like, where the kernel would
// pick 127.0.0.1 for every loopback target. -1 when it cannot connect.
inline int ConnectFrom(const char* address, uint16_t port, uint16_t serverPort, const char* host = "127.0.0.1") {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(serverPort);
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1 || inet_pton(AF_INET, host, &server.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool SendAll(int fd, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t w = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes; empty on time-out or end of stream.
inline std::vector<uint8_t> ReadExact(int fd, size_t n, int timeoutMs = kEventWaitMs) {
  std::vector<uint8_t> out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return {};
    uint8_t buf[4096];
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return {};
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Reads until the peer closes the stream, appending what it sent to out;
// false on time-out.
inline bool ReadToEnd(int fd, std::vector<uint8_t>& out, int timeoutMs = kEventWaitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// True when the peer closes the stream within the time-out.
inline bool SeesEof(int fd, int timeoutMs = kEventWaitMs) {
  std::vector<uint8_t> ignored;
  return ReadToEnd(fd, ignored, timeoutMs);
}

inline std::vector<uint8_t> Tpkt(const std::vector<uint8_t>& payload) {
  size_t len = payload.size() + 4;
  std::vector<uint8_t> f(len);
  f[0] = 3;
  f[2] = static_cast<uint8_t>(len >> 8);
  f[3] = static_cast<uint8_t>(len & 0xFF);
  std::copy(payload.begin(), payload.end(), f.begin() + 4);
  return f;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Sends TPKT frames of one payload on fd from a thread of its own until
// stopped, which also shuts the stream down.
class Flood {
 public:
  Flood(int fd, const std::string& payload)
      : fd_(fd), thread_([this, frame = Tpkt(Bytes(payload))] {
          while (!stop_ && SendAll(fd_, frame)) {
          }
        }) {}
  ~Flood() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A listening socket on 127.0.0.1 (or another address of this host) with a
// port of its own; a receive buffer size above 0 is set before listening, so
// accepted clients inherit it (a small one makes a peer that stops reading
// hold up its sender soon).
class Listener {
 public:
  explicit Listener(int receiveBuffer = 0, std::string address = "127.0.0.1") : address_(std::move(address)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    port_ = LocalPort(fd_);
  }
  ~Listener() { close(fd_); }
  uint16_t Port() const { return port_; }
  const std::string& Address() const { return address_; }
  int Fd() const { return fd_; }
  // The next client, or -1 after the time-out.
  int Accept(int timeoutMs = kEventWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    int c = accept(fd_, nullptr, nullptr);
    int on = 1;
    if (c >= 0) setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return c;
  }

 private:
  std::string address_;
  int fd_;
  uint16_t port_;
};

// The socket of this process at the other end of fd's connection (a
// library's own, found by its addresses among the open descriptors), or -1.
inline int OtherEnd(int fd) {
  sockaddr_in local{}, remote{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  length = sizeof remote;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0) return -1;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int other = std::atoi(entry.path().filename().c_str());
    sockaddr_in a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    if (other == fd || getsockname(other, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET ||
        getpeername(other, reinterpret_cast<sockaddr*>(&b), &lb) != 0)
      continue;
    if (a.sin_port == remote.sin_port && a.sin_addr.s_addr == remote.sin_addr.s_addr &&
        b.sin_port == local.sin_port && b.sin_addr.s_addr == local.sin_addr.s_addr)
      return other;
  }
  return -1;
}

// How a connected TCP socket watches for a peer that vanished without a
// word: probes of an idle connection (on, idle and interval in seconds,
// probes) and the kernel's own bound on how long sent data may stay
// unacknowledged (ms, 0: none).
struct TPeerWatch {
  int on = 0, idle = 0, interval = 0, probes = 0;
  unsigned userTimeoutMs = 0;
  // Seconds until the probes give a dead idle peer up; 0 when they never do.
  int IdleGivenUpWithin() const { return on ? idle + interval * probes : 0; }
};

inline TPeerWatch PeerWatchOf(int fd) {
  TPeerWatch w;
  socklen_t n = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &w.on, &n);
  n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &w.idle, &n);
  n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &w.interval, &n);
  n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &w.probes, &n);
  n = sizeof w.userTimeoutMs;
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &w.userTimeoutMs, &n);
  return w;
}

class TempDir : public TTempFolder {
 public:
  TempDir() : TTempFolder("muva-rt") {}
};

}  // namespace nettest
