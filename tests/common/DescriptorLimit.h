#pragma once
// The descriptor limit of a test's scope, set just above the descriptors in
// use: a fault of a descriptor shortage, or of code that needs more than it
// may; and the fewest descriptors another process had free.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Descriptors.h"

class TDescriptorLimit {
 public:
  // Leaves exactly `free` descriptors to open: below the limit, that many
  // numbers are held by no descriptor, a gap between held ones included.
  explicit TDescriptorLimit(int free) {
    set_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    int limit = 0;
    for (int found = 0; Held(limit) || found < free; ++limit)
      if (!Held(limit)) ++found;
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(limit);
    set_ = set_ && setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~TDescriptorLimit() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

  bool Set() const { return set_; }

 private:
  static bool Held(int number) { return fcntl(number, F_GETFD) != -1; }

  rlimit saved_{};
  bool set_ = false;
};

// The fewest descriptors process pid had free under limit, sampled every 2 ms
// while the watch lives.
class FreeDescriptorWatch {
 public:
  FreeDescriptorWatch(pid_t pid, int limit) : thread_([this, pid, limit] {
      while (!stop_) {
        const long open = OpenDescriptors(pid);
        if (open >= 0) lowest_ = std::min(lowest_.load(), limit - static_cast<int>(open));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }) {}
  ~FreeDescriptorWatch() {
    stop_ = true;
    thread_.join();
  }
  int Lowest() const { return lowest_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> lowest_{1 << 30};
  std::thread thread_;
};
