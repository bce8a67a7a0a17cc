#pragma once
// The folder of the stand-ins' machine-wide state (service database, named
// events): $SCM_ROOT, or /dev/shm/muva-scm when it is not set.
#include <string>

std::string ScmRootPath();

// Creates the folder and its missing parents; a folder made here gets mode.
// Returns 0 or the errno of the failure.
int ScmMakeFolder(const std::string& path, unsigned mode);

// True when a folder of the shared state can be trusted by this process: owned
// by its user or root, and writable by its owner only, or, for a folder shared
// by all users, sticky (nobody can replace what another user put in it).
bool ScmTrustedFolder(const std::string& path, bool shared);
