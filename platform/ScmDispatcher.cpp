// The service side of the service control manager stand-in: the control
// dispatcher, the handler registration and the status reports.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Scm.h"
#include "platform/ScmControl.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"
#include "platform/TerminateSignal.h"

struct TServiceStatusHandle {
  static constexpr DWORD kMagic = 0x53535448u;
  DWORD magic = kMagic;
  std::string name;
  std::string key;
  std::atomic<LPHANDLER_FUNCTION> handler{nullptr};
  std::atomic<bool> stopped{false};
  int wakeWrite = -1;  // tells the dispatcher that a status arrived
  std::atomic<int> terminateHeld{0};  // a stop signal that waits for the service's next report
  std::thread::id dispatcherThread;  // where the control handler runs
  // The last status reported, and how many changes of the record (the
  // connect, then each report) were made and recorded.
  std::mutex reportLock;
  SERVICE_STATUS latest{};
  bool statusReported = false;  // latest holds a report
  unsigned reported = 1;        // the connect
  unsigned recorded = 0;
  std::mutex writeLock;  // one record write at a time
};

namespace {
// How long the dispatcher waits for a connected client to send its control.
constexpr int kRequestTimeoutMs = 5000;
// How often a report not yet recorded is tried again.
constexpr int kRecordRetryMs = 50;
// How long a report waits for the lock of its record before the dispatcher
// takes it over: what a passing change holds it for.
constexpr int kDeferAfterMs = 200;

std::mutex dispatcherLock;
bool dispatcherRunning = false;
std::atomic<TServiceStatusHandle*> current{nullptr};  // set while the dispatcher runs

// A stop signal, SIGTERM (the machine's own service manager sends it at its
// stop, and kill by default) or SIGHUP, reaches the dispatcher through its
// wake pipe.
std::atomic<int> terminateWake{-1};
std::atomic<int> terminateAsked{0};  // the stop signal that came, 0 for none
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnTerminate(int number) {
  const int kept = errno;
  terminateAsked = number;
  const char one = 1;
  if (const int fd = terminateWake.load(); fd >= 0 && write(fd, &one, 1) < 0) {
    // The pipe is full: the dispatcher is awake already.
  }
  errno = kept;
}

SERVICE_STATUS Latest(TServiceStatusHandle& handle) {
  const std::lock_guard<std::mutex> guard(handle.reportLock);
  return handle.latest;
}

// A stop signal is a stop request to a service that takes one. While the
// service starts (it has reported nothing yet, or that it starts) it waits
// for the next report: false. To a service that takes none it keeps its own
// effect, the end at once.
bool Terminate(TServiceStatusHandle& status, int number) {
  const SERVICE_STATUS latest = Latest(status);
  if (LPHANDLER_FUNCTION handler = status.handler.load();
      handler != nullptr && (latest.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0) {
    handler(SERVICE_CONTROL_STOP);
    return true;
  }
  if (latest.dwCurrentState == 0 || latest.dwCurrentState == SERVICE_START_PENDING) return false;
  signal(number, SIG_DFL);
  raise(number);
  return true;
}

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

// The table entry whose record names this process as its starting service.
const SERVICE_TABLE_ENTRYA* FindOwnEntry(const SERVICE_TABLE_ENTRYA* table) {
  const TScmDatabase database;
  for (const SERVICE_TABLE_ENTRYA* e = table; e->lpServiceName != nullptr; ++e) {
    if (e->lpServiceProc == nullptr || !ScmValidServiceName(e->lpServiceName)) continue;
    TServiceRecord record;
    if (database.Load(ScmServiceKey(e->lpServiceName), record) && record.owner == geteuid() &&
        record.pid == getpid() && record.bootId == CurrentBootId() &&
        record.currentState == SERVICE_START_PENDING && !record.dispatcher)
      return e;
  }
  return nullptr;
}

// Writes the connect and the last status reported into the service's
// record, waiting at most waitMs for the lock of its user's records (0: one
// try); false with the last error. A change that cannot be written for
// another reason than a lock held is given up: only a lock is waited out.
bool RecordLatest(TServiceStatusHandle& handle, int waitMs) {
  std::unique_lock<std::mutex> writing(handle.writeLock, std::defer_lock);
  if (waitMs == 0) {
    if (!writing.try_lock()) return Fail(ERROR_SERVICE_DATABASE_LOCKED);
  } else {
    writing.lock();
  }
  TScmDatabase database;
  const DWORD locked = database.Lock(waitMs);
  if (locked == ERROR_SERVICE_DATABASE_LOCKED) return Fail(locked);
  SERVICE_STATUS status;
  unsigned count;
  bool withStatus;
  {
    const std::lock_guard<std::mutex> guard(handle.reportLock);
    status = handle.latest;
    count = handle.reported;
    withStatus = handle.statusReported;
  }
  DWORD error = locked;
  TServiceRecord record;
  if (error == ERROR_SUCCESS && (!database.Load(handle.key, record) || record.pid != getpid())) {
    error = ERROR_INVALID_HANDLE;
  } else if (error == ERROR_SUCCESS) {
    record.dispatcher = true;
    record.connectedPid = getpid();
  }
  if (error == ERROR_SUCCESS && withStatus) {
    record.currentState = status.dwCurrentState;
    record.controlsAccepted = status.dwControlsAccepted;
    record.win32ExitCode = status.dwWin32ExitCode;
    record.serviceSpecificExitCode = status.dwServiceSpecificExitCode;
    record.checkPoint = status.dwCheckPoint;
    record.waitHint = status.dwWaitHint;
  }
  if (error == ERROR_SUCCESS && !database.Save(handle.key, record)) error = ErrnoToWinError(errno);
  {
    const std::lock_guard<std::mutex> guard(handle.reportLock);
    handle.recorded = std::max(handle.recorded, count);
  }
  return error == ERROR_SUCCESS || Fail(error);
}

bool Unrecorded(TServiceStatusHandle& handle) {
  const std::lock_guard<std::mutex> guard(handle.reportLock);
  return handle.recorded != handle.reported;
}

// A change of the record that meets the lock of the service's records held
// (by another process of its user, or root's) waits for no more than a
// moment: the service goes on, the dispatcher records it once the lock is
// free, and the log names the holder, once.
bool RecordOrDefer(TServiceStatusHandle& handle) {
  if (RecordLatest(handle, kDeferAfterMs)) return true;
  if (GetLastError() != ERROR_SERVICE_DATABASE_LOCKED) return false;
  const std::string holder = ScmLockHolderText(geteuid());
  ScmLogOnce("The record of service " + handle.name + " waits for its lock" +
             (holder.empty() ? std::string() : ", held by " + holder) +
             ": the service runs on and records its state once the lock is free");
  const char one = 1;
  if (write(handle.wakeWrite, &one, 1) < 0) {
    // The pipe is full: the dispatcher is awake already.
  }
  // Put off is no failure: the caller's last error says nothing of the lock.
  SetLastError(ERROR_SUCCESS);
  return true;
}

// One control: taken as the status last reported allows (the controller
// judged by the record, which may lag behind it), and answered with the
// status the handler left, whether or not that could be recorded yet.
void ServeControl(int listener, TServiceStatusHandle* status) {
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  DWORD control = 0;
  // Controls come from the service's own user and root only.
  if ((ScmPeerIs(connection, geteuid()) || ScmPeerIs(connection, 0)) &&
      ScmReadControl(connection, control, kRequestTimeoutMs)) {
    LPHANDLER_FUNCTION handler = status->handler.load();
    const SERVICE_STATUS before = Latest(*status);
    DWORD result = handler == nullptr
                       ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                       : ScmControlRefusal(before.dwCurrentState, before.dwControlsAccepted, control);
    if (result == ERROR_SUCCESS) handler(control);
    ScmAnswerControl(connection, result, Latest(*status));
  }
  close(connection);
}
}  // namespace

bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable) {
  if (serviceStartTable == nullptr || serviceStartTable[0].lpServiceName == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard<std::mutex> guard(dispatcherLock);
    if (dispatcherRunning) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    dispatcherRunning = true;
  }
  struct Running {
    ~Running() {
      std::lock_guard<std::mutex> guard(dispatcherLock);
      dispatcherRunning = false;
    }
  } running;

  const SERVICE_TABLE_ENTRYA* entry = FindOwnEntry(serviceStartTable);
  if (entry == nullptr) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  TServiceStatusHandle status;
  status.name = entry->lpServiceName;
  status.key = ScmServiceKey(status.name);
  const int listener = ScmListenControl(status.key);
  if (listener < 0) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listener);
    ScmUnlinkControl(status.key, geteuid());
    return Fail(ErrnoToWinError(errno));
  }
  status.wakeWrite = wake[1];
  // The connect is recorded now, or by the dispatcher once the lock is free.
  {
    const DWORD kept = GetLastError();
    if (!RecordOrDefer(status) && GetLastError() == ERROR_ACCESS_DENIED) {
      close(listener);
      ScmUnlinkControl(status.key, geteuid());
      close(wake[0]);
      close(wake[1]);
      return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    SetLastError(kept);
  }
  status.dispatcherThread = std::this_thread::get_id();
  current = &status;
  terminateAsked = 0;
  terminateWake = wake[1];
  // One that came while the process started is taken now.
  TStopSignalActions previous{};
  if (const int noted = TakeTerminateSignal(OnTerminate, &previous); noted != 0) OnTerminate(noted);
  LPSERVICE_MAIN_FUNCTIONA proc = entry->lpServiceProc;
  std::string argument = status.name;
  std::thread serviceThread([proc, &argument] {
    char* argv[2] = {argument.data(), nullptr};
    proc(1, argv);
  });

  while (!status.stopped) {
    // A report the handler made while another process held the database
    // lock is recorded as soon as the lock is free.
    if (Unrecorded(status)) {
      // The dispatcher's own try leaves the caller's last error as it was.
      const DWORD kept = GetLastError();
      RecordLatest(status, 0);
      SetLastError(kept);
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(fds, 2, Unrecorded(status) ? kRecordRetryMs : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (const int number = terminateAsked.exchange(0); number != 0) status.terminateHeld = number;
    if (const int held = status.terminateHeld; held != 0 && Terminate(status, held)) status.terminateHeld = 0;
    if (fds[0].revents & POLLIN) ServeControl(listener, &status);
  }

  close(listener);
  ScmUnlinkControl(status.key, geteuid());
  serviceThread.join();
  RestoreTerminateSignal(previous);
  terminateWake = -1;
  current = nullptr;
  close(wake[0]);
  close(wake[1]);
  {
    // Without the lock the record is left as it is: once this process has
    // ended it reads as stopped.
    TScmDatabase database;
    TServiceRecord record;
    if (database.Lock() == ERROR_SUCCESS && database.Load(status.key, record) && record.pid == getpid()) {
      ScmRecordStopped(record);
      if (record.deletePending)
        database.Remove(status.key, record.owner);
      else
        database.Save(status.key, record);
    }
  }
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handlerProc) {
  TServiceStatusHandle* status = current;
  if (status == nullptr || serviceName == nullptr || ScmServiceKey(serviceName) != status->key) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  if (handlerProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  status->handler = handlerProc;
  return status;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, const SERVICE_STATUS* serviceStatus) {
  if (statusHandle == nullptr || statusHandle->magic != TServiceStatusHandle::kMagic || statusHandle != current)
    return Fail(ERROR_INVALID_HANDLE);
  if (serviceStatus == nullptr || serviceStatus->dwCurrentState < SERVICE_STOPPED ||
      serviceStatus->dwCurrentState > SERVICE_PAUSED)
    return Fail(ERROR_INVALID_PARAMETER);
  {
    const std::lock_guard<std::mutex> guard(statusHandle->reportLock);
    statusHandle->latest = *serviceStatus;
    statusHandle->statusReported = true;
    ++statusHandle->reported;
  }
  // In a control handler the report waits for no lock that another process
  // may hold: the control's answer, which the controller waits for, goes
  // first, and the dispatcher records the report as soon as it can.
  const bool inHandler = std::this_thread::get_id() == statusHandle->dispatcherThread;
  bool recorded = inHandler ? RecordLatest(*statusHandle, 0) : RecordOrDefer(*statusHandle);
  if (!recorded && inHandler && GetLastError() == ERROR_SERVICE_DATABASE_LOCKED) {
    // Put off, not failed: the last error says nothing of the lock.
    recorded = true;
    SetLastError(ERROR_SUCCESS);
  }
  // A service that has stopped ends its dispatcher, also when that could not
  // be recorded: once its process has ended it reads as stopped. A stop
  // signal that waits for the service's next report is taken now.
  if (serviceStatus->dwCurrentState == SERVICE_STOPPED) statusHandle->stopped = true;
  if (statusHandle->stopped || statusHandle->terminateHeld != 0) {
    const char one = 1;
    if (write(statusHandle->wakeWrite, &one, 1) < 0) {
      // The pipe is full: the dispatcher is awake already.
    }
  }
  return recorded;
}
