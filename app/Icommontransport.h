#pragma once
// What the bindings of the run-time libraries share: the transport result
// codes and where the libraries are loaded from.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/DynLib.h"

// Transport result codes of the client link and its receive ring; any other
// value is the library's own code, passed through.
enum : int32_t {
  trOK = 0,
  trBufferTooSmall = 4,  // the size argument now holds the size needed
  trNoLibrary = 5,       // the library or one of its required entry points is missing
  trTimeout = 6,         // nothing to take within the time-out
  trNotAvailable = 7     // the send side has no ring
};

// Folder the bindings load their libraries from; empty (the default) means
// the executable's folder. Tests point it at the build's bin folder.
void SetRuntimeLibraryFolder(const std::string& folder);
std::string RuntimeLibraryFolder();

// Loads dllName ("name.dll" -> name.so) from that folder.
bool LoadRuntimeLibrary(TDynamicLibrary& lib, const std::string& dllName,
                        std::initializer_list<const char*> requiredEntries);

// Cuts buf, which a library filled with a NUL-terminated text and a reported
// size that counts the NUL, to that text: the size is trusted only within the
// buffer, and the text ends at its first NUL.
void KeepLibraryText(std::string& buf, int32_t reportedSize);
