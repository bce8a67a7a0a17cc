#pragma once
// The service control manager, as a stand-in process supervisor: its database
// is the folder $SCM_ROOT/services (ScmDatabase.h), a start spawns the
// installed command line detached and waits for the service's control
// dispatcher to connect, a control request reaches the service's control
// handler over a unix socket that its dispatcher serves, and a service whose
// process has ended reads as stopped. The services of start type
// SERVICE_AUTO_START are started by the boot step (ScmBoot.h), which the
// machine's own service manager runs at its start. A service belongs to the user who created it: every
// user may open it for reading, only that user and root may open it for a
// change (else ERROR_ACCESS_DENIED), and it runs as that user whoever starts
// it. Failures leave the Windows error code as the last error (LastError.h).
#include "platform/LastError.h"

struct TScHandle;
using SC_HANDLE = TScHandle*;
struct TServiceStatusHandle;
using SERVICE_STATUS_HANDLE = TServiceStatusHandle*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;

constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// The machine name must be null or empty (the local machine); the database name
// is ignored. Opening makes nothing: a database whose folder does not exist yet
// has no services, and the first CreateServiceA makes it. Rights beyond
// connect, enumerate and lock query need write access to the database folder
// (or the folder it would be made in): else ERROR_ACCESS_DENIED, as for a
// database that cannot be opened at all.
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess);
// Load-order group, tag, dependencies, account and password are not used (own
// process, local system account).
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);
// A service that is not stopped is only marked for deletion; it goes when it stops.
bool DeleteService(SC_HANDLE service);
// Start arguments are not passed on: the system starts its service without any.
bool StartServiceA(SC_HANDLE service, DWORD numServiceArgs, const char** serviceArgVectors);
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* serviceStatus);
// ControlService with its wait for the service's answer cut to timeoutMs
// where that is shorter, for a caller bound to a time of its own: a service
// that has not answered by then fails with ERROR_SERVICE_REQUEST_TIMEOUT, and
// may still take the control later.
bool ControlServiceWithin(SC_HANDLE service, DWORD control, SERVICE_STATUS* serviceStatus, int timeoutMs);
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* serviceStatus);
bool CloseServiceHandle(SC_HANDLE handle);

// In the service process. Blocks until every service of the table has reported
// SERVICE_STOPPED; the control handlers run on the calling thread, each
// ServiceMain on a thread of its own. Meanwhile a stop signal (SIGTERM, which
// the machine's own service manager sends at its stop, or SIGHUP) is a
// SERVICE_CONTROL_STOP to a service that accepts one; one that came while the
// service still starts, or before the dispatcher began (TerminateSignal.h),
// waits for the service's next report; to any other it keeps its effect.
// Fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process
// was not started by the service control manager.
bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handlerProc);
// Records the status in the service's record, under the lock of its user's
// records. It waits for that lock no more than a moment (a report from a
// control handler not at all): when another process holds it, the service
// goes on, its log names the holder once, and the dispatcher records the
// report as soon as the lock is free, so that no control and no start waits
// on a lock another process holds.
bool SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, const SERVICE_STATUS* serviceStatus);
