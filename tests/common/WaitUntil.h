#pragma once
// A wait on a condition with a generous limit, in place of fixed sleeps.
#include <chrono>
#include <functional>
#include <thread>

// Polls condition every pollMs; false once timeoutMs has passed without it.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 30000, int pollMs = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}
