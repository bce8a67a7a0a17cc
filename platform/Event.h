#pragma once
// Events: manual- or auto-reset, unnamed (this process only) or named
// (machine-wide, see NamedEvent.h).
#include <condition_variable>
#include <mutex>

#include "platform/Handle.h"

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

class TEventObject : public TKernelObject {
 public:
  virtual bool Set() = 0;
  virtual bool Reset() = 0;
};

// An unnamed event of this process; an auto-reset event is cleared by the
// wait that sees it signalled.
class TLocalEvent : public TEventObject {
 public:
  TLocalEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}
  DWORD Wait(DWORD timeoutMs) override;
  bool Set() override;
  bool Reset() override;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

// A null or empty name gives an unnamed event. A named event of the caller's
// user that exists already is handed out as it is, with the last error
// ERROR_ALREADY_EXISTS. The security attributes are not used (default
// security). Null on failure.
HANDLE CreateEventA(void* securityAttributes, bool manualReset, bool initialState, const char* name);
// The caller's user's existing named event (root: every user's of that name);
// null with ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenEventA(DWORD desiredAccess, bool inheritHandle, const char* name);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
