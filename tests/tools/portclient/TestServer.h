// A one-client TPKT server on a free loopback port for portclient's tests.
// The test gives what the server does with its client; the server runs it on
// a thread of its own while the test runs the tool.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "../../common/WaitUntil.h"

namespace pctest {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(const Bytes& payload) {
  const size_t length = payload.size() + 4;
  Bytes f{0x03, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The connected client, with the few operations the scenarios need.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  bool Send(const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next payload from the client; false when it closed or timed out.
  bool Receive(Bytes& payload, int timeoutMs = kEventWaitMs) {
    Bytes header;
    if (!ReadExactly(header, 4, timeoutMs)) return false;
    if (header[0] != 0x03) return false;
    const size_t length = static_cast<size_t>(header[2]) << 8 | header[3];
    if (length < 4) return false;
    return ReadExactly(payload, length - 4, timeoutMs);
  }

  // Waits until the client closes its side (or the timeout passes).
  void WaitForClose(int timeoutMs = kEventWaitMs) {
    uint8_t b[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return;
      ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
    }
  }

 private:
  bool ReadExactly(Bytes& out, size_t n, int timeoutMs) {
    out.assign(n, 0);
    size_t done = 0;
    while (done < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t got = recv(fd_, out.data() + done, n - done, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
};

class TestServer {
 public:
  explicit TestServer(std::function<void(Peer&)> behaviour) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, behaviour] {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, kEventWaitMs) <= 0) return;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      accepted_ = true;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer peer(fd);
      behaviour(peer);
      close(fd);
    });
  }

  ~TestServer() {
    Join();
    if (listen_ >= 0) close(listen_);
  }

  int Port() const { return port_; }

  // Waits for the behaviour to end; true when a client came at all.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return accepted_;
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  bool accepted_ = false;
  std::thread thread_;
};

}  // namespace pctest
