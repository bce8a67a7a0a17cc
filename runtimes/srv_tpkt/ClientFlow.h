#pragma once
// The flow of one client of a server, both ways. What it has been handed and
// not handed back is held to the server's bounds: at a bound the client is
// held (not read) until it has caught up, half the bound handed back. What
// is sent to it is watched through what its peer takes: stuck while its
// socket takes no more, stalled once it has taken nothing for the stall
// time, loaded while more waits for it than the owner's mark (down again
// below half the mark, and never while stalled: a client that takes nothing
// holds nobody back), given up once it has taken nothing for the give-up
// time. The server calls it under its mutex, and hands it the client's
// socket where the kernel is asked what the peer took.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtimes/common/KeepAlive.h"
#include "runtimes/include/srv_tpkt_transport.h"

namespace srvtpkt {

class ClientFlow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSendStall{SRV_SEND_STALL_MS};

  explicit ClientFlow(const TSrvBounds& bounds) : bounds_(bounds) {}

  // Receiving. A payload of size octets went to the owner, who hands it back.
  void Delivered(size_t size);
  // The owner handed back a payload of size octets; true when the client is
  // held and has caught up, so that it may be read again.
  bool Handled(int32_t size);
  bool AtBound() const;
  bool CaughtUp() const;
  bool Held() const { return held_; }
  // Holds the client at its bound; true when it was not held yet.
  bool HoldAtBound();
  // Ends the hold of a client that has caught up; true when it ended.
  bool Release();

  // Sending. n more octets went to the socket, now.
  void Wrote(size_t n, Clock::time_point now) { intake_.Wrote(n, now); }
  // The socket took no more of what waits; the stall's clock starts unless
  // it was stuck already.
  void Blocked(Clock::time_point now);
  // All that waited went to the socket.
  void Drained() { stuck_ = false; }
  // What the peer has taken so far, looked at now through the client's fd.
  void SeeTaken(int fd, Clock::time_point now);
  // Has taken none of what waits for it for the stall time.
  bool Stalled(Clock::time_point now) const { return stuck_ && now - StallSince() >= kSendStall; }
  // Whether a client whose queue ran full took nothing: none since it got
  // stuck, or nothing for the stall time (else it reads too slowly).
  bool TookNothing(Clock::time_point now) const { return !tookWhileStuck_ || Stalled(now); }

  // The send load, of unsent octets waiting against mark: the new state
  // when it changed.
  std::optional<bool> LoadChange(int fd, size_t unsent, uint32_t mark, Clock::time_point now);
  // Forgets the load reported (a new routine, or the client gone); true when
  // it was up.
  bool ForgetLoad();
  // Has taken nothing sent to it for giveUp, looked at now.
  bool TakesNothing(int fd, Clock::time_point now, std::chrono::milliseconds giveUp);
  // When its next stall or give-up is due, if one may be.
  std::optional<Clock::time_point> NextDue(std::chrono::milliseconds giveUp) const;

 private:
  Clock::time_point StallSince() const { return std::max(stuckSince_, intake_.LastTaken()); }

  const TSrvBounds bounds_;
  bool held_ = false;
  int32_t unhandled_ = 0;
  int64_t unhandledBytes_ = 0;
  // What the peer has taken of what its socket took (a socket's own buffer
  // may grow, and take more, while the peer takes nothing). Stuck: the
  // socket takes no more of what waits; the clock of a stall runs from then,
  // or from the last octets the peer took since; whether it took any since
  // it got stuck.
  keepalive::PeerIntake intake_;
  bool stuck_ = false;
  bool tookWhileStuck_ = false;
  Clock::time_point stuckSince_;
  bool loaded_ = false;
};

}  // namespace srvtpkt
