#pragma once
// The commands that talk to the service control manager about the segment's
// service; each reports through ProgramLog.
#include <cstdint>

#include "platform/LastError.h"

// 0 when the segment's service can be opened, else the system error code.
DWORD IsServiceInstalled();
void InstallCommand();
void UninstallCommand();
// Asks the running service to stop; does not wait for it.
void StopServiceCommand();
// Asks the service control manager to start the service.
void StartAsService();
