/*
 * Installs, removes and runs a Windows service. RunService puts one wrapper in the global pointer,
 * checks that the service exists and then blocks in the control dispatcher. The dispatcher starts
 * ServiceMainProc on a thread of its own, which registers ServiceCtrlHandler and runs the body
 * between a running and a stopped report. A stop request only sets the caller's flag, so the
 * service ends when the body sees the flag and returns. The service name is shared state that has
 * to be set before the wrapper's methods use it.
 */
#include "app/Usomeservice.h"

#include "platform/FileUtils.h"
#include "platform/Registry.h"

// The dispatcher's callbacks are plain functions without a context argument, so they find the
// wrapper here. It is set only while RunService runs, and both callbacks do nothing when it is
// null.
tServiceWrapper* ServiceWrapperInstance = nullptr;

namespace {
std::string UnitDisplayName;
std::string UnitServiceName;
std::string UnitDescription;

constexpr DWORD kWaitHintMs = 5000;

// Closes a handle without letting a successful close disturb the last error
// that the caller is about to report.
void CloseKeepingError(SC_HANDLE handle) {
  const DWORD kept = GetLastError();
  CloseServiceHandle(handle);
  SetLastError(kept);
}
}  // namespace

tServiceWrapper::tServiceWrapper(TServiceBodyProc body, std::atomic<uint8_t>* stopFlag)
    : StopFlag(stopFlag), Body(body) {
  // A flag still at 1 from an earlier run would otherwise tell the new body to stop at once.
  if (StopFlag != nullptr) *StopFlag = 0;
}

void tServiceWrapper::_SetServiceStatus(DWORD state, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = kWaitHintMs;
  // The status handle is not tested: without one the report fails silently.
  SetServiceStatus(StatusHandle.load(), &status);
}

bool tServiceWrapper::CheckEnabled() {
  // Stays false when any of the three steps fails, and the last error of the failing step survives
  // the closes for the caller of RunService.
  bool result = false;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager != nullptr) {
    SC_HANDLE service = OpenServiceA(manager, UnitServiceName.c_str(), SERVICE_QUERY_STATUS);
    if (service != nullptr) {
      SERVICE_STATUS status{};
      result = QueryServiceStatus(service, &status);
      CloseKeepingError(service);
    }
    CloseKeepingError(manager);
  }
  return result;
}

bool tServiceWrapper::Main() {
  // The null entry marks the end of the table. The name is passed as a pointer into
  // UnitServiceName, so that string must not change while the dispatcher blocks.
  const SERVICE_TABLE_ENTRYA table[2] = {{UnitServiceName.c_str(), ServiceMainProc}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table);
}

void tServiceWrapper::ServiceMain() {
  _SetServiceStatus(SERVICE_RUNNING, 0);
  try {
    // Without a body the service goes straight from running to stopped.
    if (Body != nullptr) Body();
  } catch (...) {
    // The service must not stay listed as running once its body is gone.
  }
  _SetServiceStatus(SERVICE_STOPPED, 0);
}

void ServiceMainProc(DWORD /*argc*/, char** /*argv*/) {
  tServiceWrapper* wrapper = ServiceWrapperInstance;
  if (wrapper == nullptr) return;
  // The handle must be stored before ServiceMain, whose first act is a status report through it.
  wrapper->StatusHandle = RegisterServiceCtrlHandlerA(UnitServiceName.c_str(), ServiceCtrlHandler);
  wrapper->ServiceMain();
}

void ServiceCtrlHandler(DWORD control) {
  tServiceWrapper* wrapper = ServiceWrapperInstance;
  if (wrapper == nullptr) return;
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the flag is set: in the other order the body could end and report stopped
      // first, and this late report would put the service back to stop pending.
      wrapper->_SetServiceStatus(SERVICE_STOP_PENDING, 0);
      if (wrapper->StopFlag != nullptr) *wrapper->StopFlag = 1;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      // The state is derived from the flag: 1 gives stop pending, while 0 or no flag gives
      // running.
      wrapper->_SetServiceStatus(
          wrapper->StopFlag != nullptr && *wrapper->StopFlag != 0 ? SERVICE_STOP_PENDING : SERVICE_RUNNING, 0);
      break;
    default:
      break;
  }
}

bool InstallService(const std::string& displayName, const std::string& serviceName, const std::string& description,
                    bool start, const std::string& parameters) {
  UnitDisplayName = displayName;
  UnitServiceName = serviceName;
  UnitDescription = description;

  bool result = false;
  // The code of the call that failed: the description step below must not
  // replace it.
  DWORD failure = ERROR_SUCCESS;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    failure = GetLastError();
  } else {
    // The quotes keep a path with blanks in one piece. No blank is added after them, so parameters
    // must bring their own: " -x" gives "C:\My Dir\a.exe" -x.
    const std::string commandLine = "\"" + ExecutablePath() + "\"" + parameters;
    SC_HANDLE service = CreateServiceA(manager, UnitServiceName.c_str(), UnitDisplayName.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
      failure = GetLastError();
    } else {
      result = true;
      if (start) StartServiceA(service, 0, nullptr);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }

  HKEY key = nullptr;
  // This step runs even when creation failed, so a service already present under that name gets
  // the new description.
  const std::string keyName = "SYSTEM\\CurrentControlSet\\Services\\" + UnitServiceName;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    // The size of a REG_SZ value counts the closing null: "abc" is written as 4 bytes.
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const unsigned char*>(UnitDescription.c_str()),
                   static_cast<DWORD>(UnitDescription.size() + 1));
    RegCloseKey(key);
  }
  if (!result) SetLastError(failure);
  return result;
}

bool UnInstallService(const std::string& serviceName) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    CloseKeepingError(manager);
    return false;
  }
  const bool result = DeleteService(service);
  CloseKeepingError(service);
  CloseKeepingError(manager);
  return result;
}

bool RunService(const std::string& serviceName, TServiceBodyProc body, std::atomic<uint8_t>* stopFlag) {
  UnitServiceName = serviceName;
  ServiceWrapperInstance = new tServiceWrapper(body, stopFlag);
  const bool result = ServiceWrapperInstance->CheckEnabled() && ServiceWrapperInstance->Main();
  // Taken before the delete, which may change the last error.
  const DWORD kept = GetLastError();
  delete ServiceWrapperInstance;
  ServiceWrapperInstance = nullptr;
  SetLastError(kept);
  return result;
}
