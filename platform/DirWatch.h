#pragma once
// Directory change notification on inotify.
//
// The handle is signalled by the first change after it was armed and stays
// signalled until FindNextChangeNotification re-arms it; changes that came in
// meanwhile signal it again at once. Saving a file sets its archive attribute
// on Windows, so for FILE_NOTIFY_CHANGE_ATTRIBUTES a finished write or a file
// moved in counts as an attribute change, besides a change of mode or times.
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

  // Null with the last error set when the folder cannot be watched.
  static TChangeNotification* Open(const std::string& folder, bool watchSubtree, DWORD filter);

 private:
  explicit TChangeNotification(int fd) : fd_(fd) {}
  // Reads every pending inotify event; true when there was one.
  bool Drain();

  int fd_;
  bool signalled_ = false;
};

// INVALID_HANDLE_VALUE with the last error set on failure. Watching a subtree
// is not offered (the system never asks for it): ERROR_INVALID_PARAMETER.
HANDLE FindFirstChangeNotificationA(const char* pathName, bool watchSubtree, DWORD notifyFilter);
bool FindNextChangeNotification(HANDLE changeHandle);
bool FindCloseChangeNotification(HANDLE changeHandle);
