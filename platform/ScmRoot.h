#pragma once
// The folder of the stand-ins' machine-wide state (service database, named
// events): $SCM_ROOT, or /dev/shm/muva-scm when it is not set.
#include <string>

std::string ScmRootPath();

// Creates the folder and its missing parents; a folder made here gets mode.
// Returns 0 or the errno of the failure.
int ScmMakeFolder(const std::string& path, unsigned mode);
