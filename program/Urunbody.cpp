#include "program/Urunbody.h"

#include <csignal>
#include <cstring>

#include "app/Uftpclientdllwrapper.h"
#include "platform/Descriptors.h"
#include "platform/DirWatch.h"
#include "platform/Event.h"
#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/ScmRoot.h"
#include "platform/TerminateSignal.h"
#include "platform/Thread.h"
#include "program/Uprogramlog.h"
#include "router/Urouting.h"

const char* const StopEventName = "MUVABavexSoftswitch_Stop_Event";
std::atomic<uint8_t> StopFlag{0};
HANDLE StopEvent = nullptr;
TRoutProcessor* RouterThread = nullptr;
uint32_t PollPeriod = 200;

namespace {
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the stop flag is set from a signal handler");

void OnTerminate(int) { StopFlag = 1; }

// A stop signal, SIGTERM (what the machine's own service manager and kill
// send) or SIGHUP (a closed terminal), stops the run as the stop event does,
// also one that came while the program started. Ctrl+C keeps its own effect:
// the end at once.
void StopOnTerminate() {
  if (TakeTerminateSignal(OnTerminate)) StopFlag = 1;
}

// Every play, link and port client costs descriptors: the program takes all
// its user was granted and names the bound it runs with.
void TakeDescriptorLimit() {
  const TDescriptorLimitRaise raise = RaiseDescriptorLimit();
  std::string text = "Descriptors: at most " + std::to_string(raise.after) + " open (RLIMIT_NOFILE";
  if (raise.after != raise.before)
    text += ", raised from " + std::to_string(raise.before);
  else if (raise.error != 0)
    text += ", not raised to " + std::to_string(raise.hard) + ": " + std::strerror(raise.error);
  ProgramLog(text + ")");
}
// A settings file that is a link into another folder is edited there: that
// folder is watched too, so that its edits are read at once rather than at
// the next change beside the program. Folders watched once stay watched.
void WatchLinkedSettings(HANDLE notification, const std::string& iniFile, const std::string& folder) {
  const std::string target = ExtractFilePath(ResolvedPath(iniFile));
  if (target.empty() || target == IncludeTrailingPathDelimiter(ResolvedPath(folder))) return;
  AddChangeNotificationFolder(notification, target.c_str());
}
}  // namespace

void RunAsApplication() {
  StopOnTerminate();
  // An event of that name that exists already is handed out as it is.
  StopEvent = CreateEventA(nullptr, true, false, StopEventName);
  // Without it the program runs all the same, but nothing can stop it the
  // usual way: say so, where and why.
  if (StopEvent == nullptr) {
    const DWORD code = GetLastError();
    std::string why = ScmLastFailure();
    if (why.empty()) why = TNamedEvent::FilePath(StopEventName) + ": " + SysErrorMessage(code);
    ProgramLog(std::string("The stop event ") + StopEventName + " cannot be made (" + why +
               "): stopevent cannot stop this instance");
  }
  RunBody();
}

void RunBody() {
  ProgramLog("Start service..OK");
  TakeDescriptorLimit();
  LogProc = ProgramLog;
  RouterThread = new TRoutProcessor(ProgramLog);

  const std::string iniFile = RouterThread->GetIniFileName();
  const std::string folder = ExtractFilePath(iniFile);
  HANDLE notification = FindFirstChangeNotificationA(folder.c_str(), false, FILE_NOTIFY_CHANGE_ATTRIBUTES);
  const bool watching = notification != INVALID_HANDLE_VALUE;
  if (watching) WatchLinkedSettings(notification, iniFile, folder);

  do {
    if (!watching) {
      Sleep(PollPeriod);
    } else if (WaitForSingleObject(notification, PollPeriod) == WAIT_OBJECT_0) {
      RouterThread->SetReloadRequest(true);
      // The settings file may have become a link (or another one) meanwhile.
      WatchLinkedSettings(notification, iniFile, folder);
      // A burst of changes within one turn gives one request.
      FindNextChangeNotification(notification);
      if (WaitForSingleObject(notification, 0) == WAIT_OBJECT_0) FindNextChangeNotification(notification);
    }
    if (StopEvent != nullptr && WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0) {
      StopFlag = 1;
      CloseHandle(StopEvent);
      StopEvent = nullptr;
    }
  } while (StopFlag == 0);

  RouterThread->Terminate();
  // A transfer with a board's FTP server would hold the router thread up to
  // its own bounds.
  FtpClientStopTransfers();
  RouterThread->WaitFor();
  delete RouterThread;
  RouterThread = nullptr;

  if (watching) FindCloseChangeNotification(notification);
  LogProc = nullptr;
  ProgramLog("Stop service..OK");
}
