#pragma once
// The two halves of a start of the service control manager stand-in
// (StartServiceA does both, waiting for the second): the launch, under the
// lock of its user's records, and the wait for the service's dispatcher to
// connect, which needs no lock. The boot step (ScmBoot.h) launches many and
// waits for all of them together.
#include <string>
#include <sys/types.h>

#include "platform/LastError.h"

// How long a start waits for the service's dispatcher to connect, as the
// Windows service control manager does by default.
constexpr int kScmStartTimeoutMs = 30000;

// Starts the process of the service of that key, as its user, and records it
// as start pending; waits at most lockWaitMs for the lock of its user's
// records (0: one try). ERROR_SUCCESS with pid set, else the code
// (ERROR_SERVICE_DATABASE_LOCKED when another process held the lock all that
// time).
DWORD ScmLaunchService(const std::string& key, int lockWaitMs, pid_t& pid);

enum class TScmLaunchState {
  kStarting,   // its dispatcher may still connect
  kConnected,  // its dispatcher connected
  kFailed,     // its process ended, or another took its place, before it connected
};
// Where the launched process pid of that service is, by its record.
TScmLaunchState ScmLaunchStateOf(const std::string& key, pid_t pid);
