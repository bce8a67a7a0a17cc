#include "runtimes/logclient/RelpLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace logclient::relp {

namespace {

// Milliseconds to the deadline for poll, rounded up; -1 for none.
int MsUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

void TLink::TakeWake() {
  uint64_t count;
  while (read(wake_, &count, sizeof count) > 0) {
  }
}

bool TLink::Connect(const addrinfo* addresses, Clock::duration limit, std::string& why) {
  Close();
  why = "no address for the host";
  for (const addrinfo* a = addresses; a; a = a->ai_next) {
    const auto deadline = Clock::now() + limit;
    fd_ = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      why = SystemText(errno);
      continue;
    }
    int error = connect(fd_, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    while (error == EINPROGRESS) {
      pollfd waits[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      const int n = poll(waits, 2, MsUntil(deadline));
      if (n < 0 && errno != EINTR) {
        error = errno;
      } else if (n == 0) {
        error = ETIMEDOUT;
      } else if (waits[1].revents) {
        TakeWake();
        if (stopping_()) {
          why.clear();
          Close();
          return false;
        }
      } else if (waits[0].revents) {
        socklen_t size = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error == 0) return true;
    why = error == ETIMEDOUT ? "no connection within the time limit" : SystemText(error);
    Close();
  }
  return false;
}

bool TLink::Flush(std::string& why) {
  while (!out_.empty()) {
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) {
      why = SystemText(errno);
      return false;
    }
    out_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool TLink::Pump(Clock::time_point deadline, std::string& why) {
  if (!Flush(why)) return false;
  pollfd waits[2] = {{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}, {wake_, POLLIN, 0}};
  const int n = poll(waits, 2, MsUntil(deadline));
  if (n < 0 && errno != EINTR) {
    why = SystemText(errno);
    return false;
  }
  if (n <= 0) return true;
  if (waits[1].revents) TakeWake();
  if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[64 * 1024];
    const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0) {
      why = "the server closed the connection";
      return false;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      why = SystemText(errno);
      return false;
    }
    if (got > 0) reader_.Feed(buf, static_cast<size_t>(got));
  }
  return Flush(why);
}

void TLink::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  out_.clear();
  reader_ = TReader();
}

}  // namespace logclient::relp
