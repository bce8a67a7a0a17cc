#include "platform/TerminateSignal.h"

#include <atomic>

namespace {
std::atomic<bool> noted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void Note(int) { noted = true; }

void Handle(void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, previous);
}
}  // namespace

void HoldTerminateSignal() { Handle(Note, nullptr); }

bool TakeTerminateSignal(void (*handler)(int), struct sigaction* previous) {
  Handle(handler, previous);
  return noted.exchange(false);
}

void ReleaseTerminateSignal() {
  signal(SIGTERM, SIG_DFL);
  if (noted.exchange(false)) raise(SIGTERM);
}
