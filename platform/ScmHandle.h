#pragma once
// What a handle of the service control manager stand-in holds.
#include <string>

#include "platform/LastError.h"

struct TScHandle {
  static constexpr DWORD kMagic = 0x5343484Du;
  DWORD magic = kMagic;
  bool manager = false;
  DWORD access = 0;
  std::string key;   // services only
  std::string name;  // services only, as asked for
};

// The handle when it is a live handle of the wanted kind, else null with
// ERROR_INVALID_HANDLE.
TScHandle* ScmCheckHandle(TScHandle* handle, bool manager);
