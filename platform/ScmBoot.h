#pragma once
// The boot of the service control manager stand-in: what the machine's own
// service manager runs once at its start (tools/scmboot), as the Windows
// service control manager starts the services of automatic start.
#include <string>
#include <vector>

#include "platform/LastError.h"

struct TScmBootStart {
  std::string name;  // the service's name, as installed
  DWORD error;       // ERROR_SUCCESS when it was started, else why not
};

// Starts every installed service of start type SERVICE_AUTO_START that reads
// as stopped and is not marked for deletion, in the order of their names,
// each as the user who installed it (only root can start another user's).
// One entry per service it tried. ERROR_SUCCESS, or the code for a database
// that cannot be opened (none at all is no failure: nothing is installed).
DWORD ScmStartAutomaticServices(std::vector<TScmBootStart>& started);
