#include "platform/TerminateSignal.h"

#include <atomic>
#include <pthread.h>

namespace {
struct TStopSignal {
  int number;
  bool keepsIgnore;  // ignored at the start, it stays ignored (nohup)
};
constexpr TStopSignal kStopSignals[kStopSignalCount] = {{SIGTERM, false}, {SIGHUP, true}};

// Written once by the hold, before any other thread runs.
bool ignoredAtStart[kStopSignalCount] = {};

std::atomic<int> noted{0};  // the stop signal noted since the hold, 0 for none
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void Note(int number) { noted = number; }

void Handle(void (*handler)(int), TStopSignalActions* previous) {
  for (int i = 0; i < kStopSignalCount; ++i) {
    struct sigaction* before = previous != nullptr ? &previous->actions[i] : nullptr;
    if (ignoredAtStart[i]) {
      if (before != nullptr) sigaction(kStopSignals[i].number, nullptr, before);
      continue;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kStopSignals[i].number, &action, before);
  }
}
}  // namespace

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const TStopSignal& s : kStopSignals) sigaddset(&set, s.number);
  return set;
}

void HoldTerminateSignal() {
  for (int i = 0; i < kStopSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kStopSignals[i].number, nullptr, &current);
    ignoredAtStart[i] = kStopSignals[i].keepsIgnore && current.sa_handler == SIG_IGN;
  }
  Handle(Note, nullptr);
  // Noted from here on: one that came while the process was loaded is
  // noted now.
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int TakeTerminateSignal(void (*handler)(int), TStopSignalActions* previous) {
  Handle(handler, previous);
  return noted.exchange(0);
}

void RestoreTerminateSignal(const TStopSignalActions& previous) {
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i].number, &previous.actions[i], nullptr);
}

void ReleaseTerminateSignal() {
  for (int i = 0; i < kStopSignalCount; ++i)
    if (!ignoredAtStart[i]) signal(kStopSignals[i].number, SIG_DFL);
  if (const int number = noted.exchange(0); number != 0) raise(number);
}
