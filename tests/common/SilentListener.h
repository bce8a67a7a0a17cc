#pragma once
// A loopback listener that never answers, for a remote log server that
// takes connections and says nothing: the test sees each client connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

// It never accepts of itself: the system completes a client's connection
// into its backlog, where the test finds it, and nothing ever answers the
// client.
class TSilentListener {
 public:
  TSilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~TSilentListener() {
    for (const int c : taken_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;

  int Port() const { return port_; }
  // How many clients have connected so far; their connections are held,
  // unanswered.
  std::size_t Connections() {
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) taken_.push_back(c);
    return taken_.size();
  }
  // True once a client has connected.
  bool Connected() { return Connections() > 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> taken_;
};
