#pragma once
// How a connection's peer is watched. One whose host vanished without a word
// (no FIN, no RST) is given up within a minute: the kernel probes an idle
// connection and gives it up when the probes go unanswered, and the library
// gives up a peer that takes none of the data sent to it for as long
// (PeerIntake). The kernel's own bound on unacknowledged data
// (TCP_USER_TIMEOUT) is not used: a reader behind a window smaller than a
// segment (any small receive buffer on loopback) takes its data through
// window probes, which that bound does not count as progress, so it would cut
// a slow reader that takes its data all the while.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/TestBound.h"

namespace keepalive {

using Clock = std::chrono::steady_clock;

constexpr int kIdleSeconds = 30;     // quiet time before the first probe
constexpr int kIntervalSeconds = 5;  // between probes
constexpr int kProbes = 4;           // unanswered probes that give the peer up
// A peer that takes nothing of what was sent to it for this long is given up
// too: as long as the probes take, so that both ways end a dead connection at
// the same time.
constexpr std::chrono::milliseconds kGiveUp{(kIdleSeconds + kIntervalSeconds * kProbes) * 1000};

// Tests shorten the give-up time, to show in seconds what takes a minute.
inline std::chrono::milliseconds GiveUpTime() {
  return std::chrono::milliseconds(ShortenedForTests("MUVA_TEST_PEER_TIMEOUT_MS", kGiveUp.count()));
}

// Sets the probes on a connected TCP socket; false when one was refused (the
// socket works on, without them).
inline bool WatchPeer(int fd) {
  const int on = 1, idle = kIdleSeconds, interval = kIntervalSeconds, probes = kProbes;
  bool set = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  set = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && set;
  set = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && set;
  return setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && set;
}

// What the peer has taken of the octets written to its socket: those the
// socket has sent and seen acknowledged (SIOCOUTQ counts the others). The
// socket's own buffer takes octets whether the peer takes any or not, so
// only this tells a slow reader from one that takes nothing.
class PeerIntake {
 public:
  // n more octets written to the socket, now. With none outstanding, the
  // clock of the peer's taking starts with them.
  void Wrote(size_t n, Clock::time_point now) {
    if (written_ == taken_) lastTaken_ = now;
    written_ += n;
  }
  // Looks at what the socket still holds; true when the peer has taken more
  // since the last look.
  bool Look(int fd, Clock::time_point now) {
    int queued = 0;
    if (written_ == taken_ || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return false;
    const uint64_t taken = written_ - std::min<uint64_t>(written_, static_cast<uint64_t>(queued));
    if (taken <= taken_) return false;
    taken_ = taken;
    lastTaken_ = now;
    return true;
  }
  // Octets written that the peer had not taken at the last look.
  bool Outstanding() const { return written_ > taken_; }
  // When it last took any, or when it was given octets with none outstanding.
  Clock::time_point LastTaken() const { return lastTaken_; }

 private:
  uint64_t written_ = 0, taken_ = 0;
  Clock::time_point lastTaken_{};
};

}  // namespace keepalive
