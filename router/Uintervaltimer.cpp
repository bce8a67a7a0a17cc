#include "router/Uintervaltimer.h"

#include <chrono>
#include <thread>

TIntervalTimer::TIntervalTimer(int32_t periodMs, TIntervalTimerProc closure)
    : period_(periodMs > 0 ? periodMs : 1), closure_(std::move(closure)) {
  Resume();
}

TIntervalTimer::~TIntervalTimer() {
  // The closure and the period belong to this object: the thread ends first.
  Terminate();
  WaitFor();
}

void TIntervalTimer::Execute() {
  using Clock = std::chrono::steady_clock;
  // Deadlines on a fixed grid, like a periodic waitable timer: a late firing
  // does not shift the next ones.
  Clock::time_point next = Clock::now();
  while (!Terminated()) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(period_);
    const Clock::time_point now = Clock::now();
    if (next < now) next = now;  // missed firings collapse into one, as a waitable timer's do
    if (closure_) closure_(period_);
  }
}
