#include "runtimes/srv_tpkt/ClientFlow.h"

#include <algorithm>

namespace srvtpkt {

void ClientFlow::Delivered(size_t size) {
  ++unhandled_;
  unhandledBytes_ += static_cast<int64_t>(size);
}

bool ClientFlow::Handled(int32_t size) {
  if (unhandled_ > 0) --unhandled_;
  unhandledBytes_ = std::max<int64_t>(0, unhandledBytes_ - std::max(size, 0));
  return held_ && CaughtUp();
}

bool ClientFlow::AtBound() const {
  return (bounds_.maxUnhandled > 0 && unhandled_ >= bounds_.maxUnhandled) ||
         (bounds_.maxUnhandledBytes > 0 && unhandledBytes_ >= bounds_.maxUnhandledBytes);
}

// Half of what the bound allows is handed back: reading again then, not at
// each payload, keeps the server from waking for every one.
bool ClientFlow::CaughtUp() const {
  return (bounds_.maxUnhandled <= 0 || unhandled_ <= bounds_.maxUnhandled / 2) &&
         (bounds_.maxUnhandledBytes <= 0 || unhandledBytes_ <= bounds_.maxUnhandledBytes / 2);
}

bool ClientFlow::HoldAtBound() {
  if (held_ || !AtBound()) return false;
  held_ = true;
  return true;
}

bool ClientFlow::Release() {
  if (!held_ || !CaughtUp()) return false;
  held_ = false;
  return true;
}

void ClientFlow::Blocked(Clock::time_point now) {
  if (stuck_) return;
  stuck_ = true;
  tookWhileStuck_ = false;
  stuckSince_ = now;
}

void ClientFlow::SeeTaken(int fd, Clock::time_point now) {
  if (fd >= 0 && intake_.Look(fd, now) && stuck_) tookWhileStuck_ = true;
}

std::optional<bool> ClientFlow::LoadChange(int fd, size_t unsent, uint32_t mark, Clock::time_point now) {
  if (stuck_) SeeTaken(fd, now);
  const size_t over = loaded_ ? mark / 2 : mark;
  const bool up = unsent > over && !Stalled(now);
  if (up == loaded_) return std::nullopt;
  loaded_ = up;
  return up;
}

bool ClientFlow::ForgetLoad() {
  const bool was = loaded_;
  loaded_ = false;
  return was;
}

// The kernel would hold a client that answers its window probes, however
// long it takes nothing, and its own bound on what stays unacknowledged
// would cut a slow reader (runtimes/common/KeepAlive.h): what the client has
// taken decides.
bool ClientFlow::TakesNothing(int fd, Clock::time_point now, std::chrono::milliseconds giveUp) {
  if (!intake_.Outstanding() || now - intake_.LastTaken() < giveUp) return false;
  SeeTaken(fd, now);
  return intake_.Outstanding() && now - intake_.LastTaken() >= giveUp;
}

std::optional<ClientFlow::Clock::time_point> ClientFlow::NextDue(std::chrono::milliseconds giveUp) const {
  std::optional<Clock::time_point> next;
  if (loaded_ && stuck_) next = StallSince() + kSendStall;
  if (intake_.Outstanding()) {
    const Clock::time_point due = intake_.LastTaken() + giveUp;
    if (!next || due < *next) next = due;
  }
  return next;
}

}  // namespace srvtpkt
