#pragma once
// What the bindings of the run-time libraries share: the transport result
// codes, where the libraries are loaded from, and where a library that cannot
// be used is named.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Receives one log line naming a library that cannot be used and why:
// "CRITICAL ERROR LOAD LIBRARY <path>: reason". The router sets it while it
// runs; without it nothing is said. A library is named again only when its
// reason changes or after it was loaded once.
using TRuntimeLibraryReport = std::function<void(const std::string& line)>;
void SetRuntimeLibraryReport(TRuntimeLibraryReport report);

// That line for a library the loader failed to load (its LastError).
std::string LibraryLoadFailureLine(const TDynamicLibrary& lib);

// Loads dllName ("name.dll" -> name.so) from that folder with every required
// entry point, or reports why not (the first entry missing, if that is why)
// and leaves it unloaded; a file without them is never mapped, so the right
// one moved in later loads at the next try.
bool LoadRuntimeLibrary(TDynamicLibrary& lib, const std::string& dllName,
                        const std::vector<const char*>& requiredEntries);

// Cuts buf, which a library filled with a NUL-terminated text and a reported
// size that counts the NUL, to that text: the size is trusted only within the
// buffer, and the text ends at its first NUL.
void KeepLibraryText(std::string& buf, int32_t reportedSize);
