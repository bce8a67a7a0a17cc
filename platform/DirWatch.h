#pragma once
// Directory change notification on inotify.
//
// The handle is signalled by the first change after it was armed and stays
// signalled until FindNextChangeNotification re-arms it; changes that came in
// meanwhile signal it again at once. Saving a file sets its archive attribute
// on Windows, so for FILE_NOTIFY_CHANGE_ATTRIBUTES a finished write or a file
// moved in counts as an attribute change, besides a change of mode or times.
#include <cstdint>
#include <string>

#include "platform/Handle.h"

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;

class TChangeNotification : public TKernelObject {
 public:
  ~TChangeNotification() override;
  DWORD Wait(DWORD timeoutMs) override;
  bool Rearm();
  // A change in this folder signals the handle as well (with the filter it
  // was opened with); a folder watched already adds nothing.
  bool AddFolder(const std::string& folder);

  // Null with the last error set when the folder cannot be watched.
  static TChangeNotification* Open(const std::string& folder, bool watchSubtree, DWORD filter);

 private:
  TChangeNotification(int fd, uint32_t mask) : fd_(fd), mask_(mask) {}
  // Reads every pending inotify event; true when there was one.
  bool Drain();

  int fd_;
  uint32_t mask_;
  bool signalled_ = false;
};

// INVALID_HANDLE_VALUE with the last error set on failure. Watching a subtree
// is not offered (the system never asks for it): ERROR_INVALID_PARAMETER.
HANDLE FindFirstChangeNotificationA(const char* pathName, bool watchSubtree, DWORD notifyFilter);
bool FindNextChangeNotification(HANDLE changeHandle);
// Not of the Windows interface: one handle for the changes of a second
// folder too (TChangeNotification::AddFolder); false with the last error set.
bool AddChangeNotificationFolder(HANDLE changeHandle, const char* pathName);
bool FindCloseChangeNotification(HANDLE changeHandle);
