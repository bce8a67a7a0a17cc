#pragma once
// A machine-wide named event: a file in the user's own folder under
// $SCM_ROOT/events (see ScmRoot.h), mode 0600, so only its user and root can
// open or signal it.
//
// Each user's processes share that user's own file: what one user holds or
// left behind never stands in another user's way, and no name another user
// took first keeps a user from their event. A handle that root opens reaches
// the event of that name of every user who holds one, so one signal by root
// reaches them all, as an administrator's would.
//
// As with a kernel object, the event lives while some handle to it is open:
// every handle holds a read lock on byte 1 of the file, and the first handle
// of a generation (no such lock held by anybody) sets the state afresh, so a
// signal left in the file by processes that have all ended does not leak into
// a new one. A lock on byte 2 serialises that test among openers. The locks
// are open-file-description locks, so each handle counts, also within one
// process. File byte 0 is the state ('1' signalled), byte 1 the kind ('M'
// manual reset, 'A' auto reset).
//
// Another user can hold those locks on their own file for as long as they
// like, and make as many own folders as they like: on another user's file a
// lock is tried for a bounded time, the folders are opened one at a time,
// and a file that could not be reached (its lock held all that time, or it
// or its folder there but not to be opened, for want of descriptors, say) is
// skipped and named in the log (ScmLog.h).
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/Event.h"

// How long one call tries, in all, for the locks of other users' event files.
constexpr int kNamedEventOtherWaitMs = 3000;

class TNamedEvent : public TEventObject {
 public:
  ~TNamedEvent() override;
  DWORD Wait(DWORD timeoutMs) override;
  // False with ERROR_LOCK_VIOLATION when a file of the handle's event, at
  // its open or now, could not be reached (each is named in the log); the
  // others are set all the same.
  bool Set() override;
  bool Reset() override;
  // The other processes that hold the event (a file of it open): those whose
  // descriptors this process may read.
  std::vector<pid_t> Holders() const;

  // On failure ScmLastFailure (ScmRoot.h) tells where and why, when it was
  // a part of the shared state.
  static HANDLE Create(const std::string& name, bool manualReset, bool initialState);
  // Null with ERROR_LOCK_VIOLATION when no file could be opened but some of
  // another user's could not be reached.
  static HANDLE Open(const std::string& name);
  // The file that holds (or would hold) the calling user's event of that name.
  static std::string FilePath(const std::string& name);

  struct TFile {
    int fd;
    uid_t owner;
    std::string path;
  };

 private:
  TNamedEvent(std::vector<TFile> files, bool skipped) : files_(std::move(files)), skipped_(skipped) {}
  bool WriteState(char state);

  std::vector<TFile> files_;  // one, but every user's for a handle that root opened
  bool skipped_;              // a file of the event could not be reached at the open
  int watch_ = -1;            // inotify descriptor, made by the first wait that blocks
};
