// Signals the program's named stop event, which ends every instance of the
// program that runs as an application with the same SCM_ROOT under the
// caller's user; run by root, every user's but those whose event file it
// could not reach, which it names. With --service it asks a segment's
// installed service to stop instead; with --wait it also waits, within a
// bound, until what it stopped has ended, so that a script need not watch
// the log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/NamedEvent.h"
#include "platform/Scm.h"
#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace {
const char* const kStopEventName = "MUVABavexSoftswitch_Stop_Event";
const char* const kServiceBaseName = "MUVABavexSoftswitch_";
constexpr long kMaxWaitSeconds = 86400;

// The exit statuses a script tells apart.
enum : int {
  kStopped = 0,  // signalled (with --wait: and ended)
  kNothing = 1,  // nothing ran, or it could not be reached (the line says which)
  kUsage = 2,
  kStillRuns = 3,  // still running: at the --wait bound, or a service that did not take its stop
};

// Names another user's event file that could not be reached.
void Report(const std::string& text) { std::fprintf(stderr, "stopevent: %s\n", text.c_str()); }

int Usage(const char* self, bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: %s [--service N] [--wait SECONDS]\n"
               "  signals the stop event \"%s\" (SCM_ROOT names its folder);\n"
               "  --service N: asks the installed service %sN to stop instead;\n"
               "  --wait SECONDS: then waits at most that long until it has ended\n"
               "  status 0 stopped, 1 nothing was running (or could not be reached), 3 still runs\n",
               self, kStopEventName, kServiceBaseName);
  return help ? kStopped : kUsage;
}

// A whole decimal number within the bounds, else false.
bool Number(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  if (*text == '\0') return false;
  value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

std::string Processes(const std::vector<pid_t>& pids) {
  std::string text = pids.size() == 1 ? "process " : "processes ";
  for (size_t i = 0; i < pids.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(pids[i]);
  return text;
}

int StopApplications(long waitSeconds) {
  ScmSetLogProc(Report);
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, false, kStopEventName);
  if (event == nullptr) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
      std::fprintf(stderr, "stopevent: no program instance holds the stop event\n");
    else if (code == ERROR_LOCK_VIOLATION)
      std::fprintf(stderr, "stopevent: nothing signalled: the files named above could not be reached\n");
    else
      std::fprintf(stderr, "stopevent: cannot open the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return kNothing;
  }
  // Who holds it now is who the signal stops.
  const TNamedEvent* named = HandleObject<TNamedEvent>(event);
  const std::vector<pid_t> holders = waitSeconds >= 0 && named != nullptr ? named->Holders() : std::vector<pid_t>();
  const bool ok = SetEvent(event);
  const DWORD code = GetLastError();
  CloseHandle(event);
  if (!ok && code == ERROR_LOCK_VIOLATION) {
    std::fprintf(stderr, "stopevent: signalled, but not the instances of the files named above\n");
    return kNothing;
  }
  if (!ok) {
    std::fprintf(stderr, "stopevent: cannot signal the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return kNothing;
  }
  if (waitSeconds < 0) return kStopped;
  const std::vector<pid_t> running = WaitProcessesEnd(holders, static_cast<int>(waitSeconds * 1000));
  if (!running.empty()) {
    std::fprintf(stderr, "stopevent: %s still running %ld s after the signal\n", Processes(running).c_str(),
                 waitSeconds);
    return kStillRuns;
  }
  std::printf("stopevent: stopped%s\n", holders.empty() ? "" : (": " + Processes(holders) + " ended").c_str());
  return kStopped;
}

// A service that did not take its stop (it did not answer, or refused it)
// and still runs is still running, never "nothing ran": a script that
// replaces its files after the stop must not go on.
int StopService(const std::string& name, long waitSeconds) {
  DWORD failure = ERROR_SUCCESS;  // the service could not be opened or read
  DWORD refused = ERROR_SUCCESS;  // the stop was asked and not taken
  bool running = true;
  SC_HANDLE service = nullptr;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SERVICE_STATUS status{};
  const uint32_t start = GetTickCount();
  const int boundMs = waitSeconds >= 0 ? static_cast<int>(waitSeconds * 1000) : 0;
  if (manager == nullptr ||
      (service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS | SERVICE_STOP)) == nullptr ||
      !QueryServiceStatus(service, &status)) {
    failure = GetLastError();
  } else if (status.dwCurrentState == SERVICE_STOPPED) {
    running = false;
  } else if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    // With --wait the answer is waited for within the bound too.
    const bool asked = waitSeconds >= 0 ? ControlServiceWithin(service, SERVICE_CONTROL_STOP, &status, boundMs)
                                        : ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (!asked) {
      refused = GetLastError();
      running = refused != ERROR_SERVICE_NOT_ACTIVE;
    }
  }
  const std::string why =
      refused == ERROR_SUCCESS ? "" : ": " + SystemMessageText(refused) + " (" + std::to_string(refused) + ")";
  int result = kStopped;
  if (failure != ERROR_SUCCESS) {
    std::fprintf(stderr, "stopevent: service %s cannot be stopped: %s (%u)\n", name.c_str(),
                 SystemMessageText(failure).c_str(), failure);
    result = kNothing;
  } else if (!running) {
    std::fprintf(stderr, "stopevent: service %s is not running\n", name.c_str());
    result = kNothing;
  } else if (waitSeconds >= 0) {
    // The database tells when it has stopped: it reported so, or its
    // process ended (also one that did not answer).
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount() - start < static_cast<uint32_t>(boundMs))
      Sleep(100);
    if (status.dwCurrentState == SERVICE_STOPPED) {
      std::printf("stopevent: service %s stopped\n", name.c_str());
    } else {
      std::fprintf(stderr, "stopevent: service %s still running %ld s after the stop was asked%s\n", name.c_str(),
                   waitSeconds, why.c_str());
      result = kStillRuns;
    }
  } else if (refused != ERROR_SUCCESS) {
    std::fprintf(stderr, "stopevent: service %s still running, the stop was not taken%s\n", name.c_str(), why.c_str());
    result = kStillRuns;
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return result;
}
}  // namespace

int main(int argc, char** argv) {
  long waitSeconds = -1;
  long segment = 0;
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") return Usage(argv[0], true);
    if (i + 1 < argc && option == "--wait" && Number(argv[i + 1], 0, kMaxWaitSeconds, waitSeconds)) {
      ++i;
    } else if (i + 1 < argc && option == "--service" && Number(argv[i + 1], INT32_MIN, INT32_MAX, segment)) {
      service = true;
      ++i;
    } else {
      return Usage(argv[0], false);
    }
  }
  return service ? StopService(kServiceBaseName + std::to_string(segment), waitSeconds) : StopApplications(waitSeconds);
}
