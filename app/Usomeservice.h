#pragma once
// What the program needs of the service control manager to be a service:
// install (own process, automatic start) and start it, uninstall it, and run a
// body under the control dispatcher, whose control handler turns a stop
// request into the caller's stop flag.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Scm.h"

typedef void (*TServiceBodyProc)();

class tServiceWrapper {
 public:
  // Clears the stop flag when one is given.
  tServiceWrapper(TServiceBodyProc body, std::atomic<uint8_t>* stopFlag);

  // Reports the state with the fixed rest of the status: own process, stop
  // accepted, wait hint 5000 ms.
  void _SetServiceStatus(DWORD state, DWORD exitCode);
  // The service exists and its status can be queried.
  bool CheckEnabled();
  // Runs the control dispatcher; blocks until the service has stopped.
  bool Main();
  // On the service's thread: running, the body, stopped.
  void ServiceMain();

  // Written once by ServiceMainProc before the body runs; the control handler
  // reads it on the dispatcher's thread.
  std::atomic<SERVICE_STATUS_HANDLE> StatusHandle{nullptr};
  std::atomic<uint8_t>* StopFlag;
  TServiceBodyProc Body;
};

extern tServiceWrapper* ServiceWrapperInstance;

// Creates the service with the command line "<executable path>" + parameters,
// starts it when asked (its outcome does not change the result) and writes its
// description. False when it was not created; the last error is then the code
// of the call that failed.
bool InstallService(const std::string& displayName, const std::string& serviceName, const std::string& description,
                    bool start, const std::string& parameters);
// Deletes the service (a running one is only marked for deletion).
bool UnInstallService(const std::string& serviceName);
// Runs body as the service under the control dispatcher. False when the
// service is unknown or the process was not started by the service control
// manager.
bool RunService(const std::string& serviceName, TServiceBodyProc body, std::atomic<uint8_t>* stopFlag);

void ServiceMainProc(DWORD argc, char** argv);
void ServiceCtrlHandler(DWORD control);
