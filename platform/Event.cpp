/*
 * Implements events within one process as a flag guarded by a mutex and a condition variable, and
 * sends events with a name to TNamedEvent. Set raises the flag and wakes waiters, and Wait returns
 * once it sees the flag. Setting twice before a wait counts once, as the flag keeps no tally.
 */
#include "platform/Event.h"

#include <chrono>

#include "platform/NamedEvent.h"

DWORD TLocalEvent::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  if (timeoutMs == 0) {
    // A test, not a wait: a timed wait of no time still sleeps until the
    // kernel's timer fires, tens of microseconds on every pass of a loop.
    if (!signalled_) return WAIT_TIMEOUT;
  } else if (timeoutMs == INFINITE) {
    // The predicate is checked before sleeping and after each wake-up, so an earlier Set is not
    // missed and a spurious wake-up does not end the wait.
    changed_.wait(guard, [this] { return signalled_; });
  } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
    return WAIT_TIMEOUT;
  }
  // Cleared under the lock that saw it set, so one Set of an auto-reset event releases one waiter
  // at most.
  if (!manualReset_) signalled_ = false;
  return WAIT_OBJECT_0;
}

bool TLocalEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
  }
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
  return true;
}

bool TLocalEvent::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  signalled_ = false;
  return true;
}

HANDLE CreateEventA(void* /*securityAttributes*/, bool manualReset, bool initialState, const char* name) {
  if (name == nullptr || *name == '\0') {
    // Clears any stale code, so a caller that tests for ERROR_ALREADY_EXISTS after creating does
    // not take a new event for an existing one.
    SetLastError(ERROR_SUCCESS);
    return new TLocalEvent(manualReset, initialState);
  }
  return TNamedEvent::Create(name, manualReset, initialState);
}

HANDLE OpenEventA(DWORD /*desiredAccess*/, bool /*inheritHandle*/, const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return TNamedEvent::Open(name);
}

bool SetEvent(HANDLE event) {
  TEventObject* object = HandleObject<TEventObject>(event);
  return object != nullptr && object->Set();
}

bool ResetEvent(HANDLE event) {
  TEventObject* object = HandleObject<TEventObject>(event);
  return object != nullptr && object->Reset();
}
