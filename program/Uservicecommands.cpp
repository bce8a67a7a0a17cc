/*
 * Installs, removes, stops, starts and looks up the service of one segment. The service is found
 * by ServiceName(), so SegmentIndex must be set before any call. The commands return nothing:
 * their outcome is told only in a ProgramLog line. Stopping and starting save the error code
 * before they close the handles, since closing may change it.
 */
#include "program/Uservicecommands.h"

#include "app/Usomeservice.h"
#include "platform/LastError.h"
#include "platform/Scm.h"
#include "platform/Strings.h"
#include "program/Uprogram.h"
#include "program/Uprogramlog.h"

namespace {
void CloseIfOpen(SC_HANDLE handle) {
  if (handle != nullptr) CloseServiceHandle(handle);
}
}  // namespace

// False also covers a manager or service that cannot be opened for another reason, such as missing
// rights.
bool IsServiceInstalled() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, ServiceName().c_str(), SERVICE_QUERY_STATUS);
  const bool installed = service != nullptr;
  if (installed) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return installed;
}

void InstallCommand() {
  // The index is passed with a space before it, " 3" for segment 3; a start by the manager then
  // has it as parameter 1, where IndexParameter looks.
  if (InstallService(DisplayName(), ServiceName(), ServiceDescription, true, " " + SegmentText()))
    ProgramLog("Service was successfully installed");
  else
    ProgramLog("Failed to install service, code " + IntToStr(GetLastError()));
}

void UninstallCommand() {
  if (UnInstallService(ServiceName()))
    ProgramLog("Service was successfully uninstalled");
  else
    ProgramLog("Failed to uninstall service, code " + IntToStr(GetLastError()));
}

void StopServiceCommand() {
  // Each failure's code is taken at the call that failed, before any handle
  // is closed.
  DWORD failure = ERROR_SUCCESS;
  bool failed = false;
  bool notRunning = false;
  SC_HANDLE service = nullptr;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    failed = true;
  } else if ((service = OpenServiceA(manager, ServiceName().c_str(), SERVICE_ALL_ACCESS)) == nullptr) {
    failed = true;
  } else {
    SERVICE_STATUS status{};
    // The state is asked first so that a service that is not running gets its own message; one
    // still starting or stopping counts as not running too.
    if (!QueryServiceStatus(service, &status))
      failed = true;
    else if (status.dwCurrentState != SERVICE_RUNNING)
      notRunning = true;
    else if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
      failed = true;
  }
  if (failed) failure = GetLastError();
  CloseIfOpen(service);
  CloseIfOpen(manager);
  if (failed)
    ProgramLog("Stop service - FAIL <" + SysErrorMessage(failure) + ">");
  else if (notRunning)
    ProgramLog("Stop service - FAIL <Service is not running>");
  else
    ProgramLog("Call stopping service - OK");
}

void StartAsService() {
  DWORD failure = ERROR_SUCCESS;
  bool failed = false;
  SC_HANDLE service = nullptr;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The chain ends at the first call that fails, so the code read below is that call's, and a
  // handle never opened stays null for CloseIfOpen.
  if (manager == nullptr || (service = OpenServiceA(manager, ServiceName().c_str(), SERVICE_ALL_ACCESS)) == nullptr ||
      !StartServiceA(service, 0, nullptr)) {
    failed = true;
    failure = GetLastError();
  }
  CloseIfOpen(service);
  CloseIfOpen(manager);
  if (failed)
    ProgramLog("Run as service - FAIL <" + SysErrorMessage(failure) + ">");
  else
    ProgramLog("Call starting process as service - OK ");
}
