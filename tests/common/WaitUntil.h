#pragma once
// A wait on a condition with a generous limit, in place of fixed sleeps.
#include <chrono>
#include <functional>
#include <thread>

// The limit of a wait for an event: far above what the event takes on an idle
// machine (milliseconds, or the few seconds of a poll period or a link's send
// time-out), so that a machine busy with other work, or a two-core runner
// under the sanitizers, still passes; a broken flow fails instead of hanging.
constexpr int kEventWaitMs = 120000;

// Polls condition every pollMs; false once timeoutMs has passed without it.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kEventWaitMs, int pollMs = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}
