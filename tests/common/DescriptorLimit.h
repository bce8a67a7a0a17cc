#pragma once
// The descriptor limit of a test's scope, set just above the descriptors in
// use: a fault of a descriptor shortage, or of code that needs more than it
// may.
#include <sys/resource.h>
#include <unistd.h>

class TDescriptorLimit {
 public:
  // Leaves `free` descriptors to open, counted from the lowest free one.
  explicit TDescriptorLimit(int free) {
    set_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    const int lowest = dup(0);
    if (lowest >= 0) close(lowest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest + free);
    set_ = set_ && lowest >= 0 && setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~TDescriptorLimit() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};
