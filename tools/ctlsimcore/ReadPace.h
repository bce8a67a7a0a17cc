#pragma once
// Reads at most so many octets a second: a peer slow to take what it is
// sent, for the simulator and the tests. Before each read Next sleeps until
// the octets read so far are due and gives how many to read now (a step's
// worth); Took counts what was read. Time spent waiting for octets is not
// made up for with a burst. A rate of 0
// reads as fast as the octets come. One reader thread; the rate may be
// changed from any.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace ctlsim {

class ReadPace {
  static constexpr uint32_t kStepsPerSecond = 50;
  static constexpr std::chrono::milliseconds kStep{1000 / kStepsPerSecond};

 public:
  explicit ReadPace(uint32_t rate = 0) : rate_(rate) {}

  void SetRate(uint32_t rate) { rate_ = rate; }

  size_t Next(size_t wanted) {
    const uint32_t rate = rate_;
    if (rate == 0) {
      paced_ = false;
      return wanted;
    }
    const auto now = std::chrono::steady_clock::now();
    // A new rate counts from now.
    if (!paced_ || rate != pacedRate_) {
      paced_ = true;
      pacedRate_ = rate;
      start_ = now;
      total_ = 0;
    }
    const auto due = start_ + std::chrono::microseconds(total_ * 1000000 / rate);
    // Time it waited for octets to come is not made up for later.
    if (due + kStep < now) {
      start_ = now;
      total_ = 0;
    }
    std::this_thread::sleep_until(due);
    return std::min<size_t>(wanted, std::max<uint32_t>(rate / kStepsPerSecond, 1));
  }
  void Took(size_t count) { total_ += count; }

 private:
  std::atomic<uint32_t> rate_;
  bool paced_ = false;
  uint32_t pacedRate_ = 0;
  std::chrono::steady_clock::time_point start_;
  uint64_t total_ = 0;
};

}  // namespace ctlsim
