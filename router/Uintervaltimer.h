#pragma once
// A thread that calls its closure with the period every period milliseconds,
// the first time at once. A terminate request is seen after the next firing,
// which still calls the closure once more.
#include <cstdint>
#include <functional>

#include "platform/Thread.h"

using TIntervalTimerProc = std::function<void(int32_t periodMs)>;

class TIntervalTimer : public TThread {
 public:
  // Starts the thread at once.
  TIntervalTimer(int32_t periodMs, TIntervalTimerProc closure);
  ~TIntervalTimer() override;

 protected:
  void Execute() override;

 private:
  const int32_t period_;
  const TIntervalTimerProc closure_;
};
