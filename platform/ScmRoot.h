#pragma once
// The folder of the stand-ins' machine-wide state (service database, named
// events): $SCM_ROOT, or /dev/shm/muva-scm when it is not set.
//
// It is shared by every user, as /tmp is: the folder and its sub-folders are
// world-writable and sticky, so each user can add entries of their own and
// nobody can remove or replace another user's. Only what changes the state
// makes them: a look that finds nothing leaves nothing behind.
#include <string>

std::string ScmRootPath();

// Makes $SCM_ROOT and its sub-folder when missing, as shared folders (missing
// parents above them get mode 0755). Returns 0 or the errno of the failure.
int ScmMakeSharedFolder(const std::string& sub);

// True when a folder of the shared state can be trusted: a folder, not a link,
// that only its owner can write to, or that is sticky (nobody can remove or
// replace what another user put in it).
bool ScmTrustedFolder(const std::string& path);

// The path itself when it exists, else the nearest existing path above it:
// where making it would start.
std::string ScmExistingAncestor(const std::string& path);
