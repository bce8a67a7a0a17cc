#pragma once
// The commands that talk to the service control manager about the segment's
// service; each reports through ProgramLog.

// Whether the segment's service is installed: it can be opened.
bool IsServiceInstalled();
void InstallCommand();
void UninstallCommand();
// Asks the running service to stop; does not wait for it.
void StopServiceCommand();
// Asks the service control manager to start the service.
void StartAsService();
