#pragma once
// A machine-wide named event: one file per event under $SCM_ROOT/events, mode
// 0600, so only its user and root can open or signal it.
//
// As with a kernel object, the event lives while some handle to it is open:
// every handle holds a shared lock on the file, and the first handle of a
// generation (no lock held by anybody) sets the state afresh, so a signal left
// in the file by processes that have all ended does not leak into a new one.
// File byte 0 is the state ('1' signalled), byte 1 the kind ('M' manual reset,
// 'A' auto reset).
#include <string>

#include "platform/Event.h"

class TNamedEvent : public TEventObject {
 public:
  ~TNamedEvent() override;
  DWORD Wait(DWORD timeoutMs) override;
  bool Set() override;
  bool Reset() override;

  static HANDLE Create(const std::string& name, bool manualReset, bool initialState);
  static HANDLE Open(const std::string& name);
  // The file that holds the event of that name.
  static std::string FilePath(const std::string& name);

 private:
  TNamedEvent(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static HANDLE Attach(const std::string& name, bool create, bool manualReset, bool initialState);
  // Reads the state under the file's record lock; consume clears a signalled
  // auto-reset event.
  int TestState(bool consume);
  bool WriteState(char state);

  int fd_;
  std::string path_;
  int watch_ = -1;  // inotify descriptor, made by the first wait that blocks
};
