// The program's entry: reads the command word and the segment index, and does
// one thing with the segment's service or runs the system; a segment index
// that is no number is refused.
#include "app/Ulog.h"
#include "app/Usomeservice.h"
#include "platform/ScmLog.h"
#include "platform/TerminateSignal.h"
#include "plugins/Uplugins.h"
#include "program/Uprogram.h"
#include "program/Uprogramlog.h"
#include "program/Urunbody.h"
#include "program/Uservicecommands.h"

namespace {
// The road by which the service control manager starts the service: its
// command line is the executable's path and the segment index.
void RunAsInstalledService() {
  DuplicateToDefaultOutput = false;
  if (!RunService(ServiceName(), RunBody, &StopFlag)) PrintUsage();
}

// A command that is no run of the system; a stop signal ends it at once.
void Command(const std::string& command, bool installed) {
  if (command == "INSTALL") {
    if (installed)
      ProgramLog(DisplayName() + " is already installed");
    else
      InstallCommand();
  } else if (command == "UNINSTALL") {
    if (installed)
      UninstallCommand();
    else
      ProgramLog(DisplayName() + " is not installed");
  } else if (command == "RUN") {  // -S
    if (installed) {
      StartAsService();
    } else {
      ProgramLog(DisplayName() + " is not installed");
      PrintUsage();
    }
  } else if (command == "KILL") {
    if (installed || ParamCount() == 1)
      StopServiceCommand();
    else
      PrintUsage();
  } else {
    PrintUsage();
  }
}

bool IsCommandWord(const std::string& command) {
  return command.empty() || command == "/?" || command == "INSTALL" || command == "UNINSTALL" || command == "RUN" ||
         command == "KILL";
}

// A run of the system takes the stop signal held since the start as its
// stop; a command gives the signal its own effect again.
void Dispatch(bool installed) {
  const std::string command = CommandWord();
  if (command == "RUN" && ParamStr(2) != "-S") {
    RunAsApplication();
  } else if (installed && !IsCommandWord(command)) {
    RunAsInstalledService();
  } else {
    ReleaseTerminateSignal();
    Command(command, installed);
  }
}
}  // namespace

int main(int argc, char** argv) {
  // The machine's stop, or a terminal's, may come at any moment of the
  // start: a run stops on it once it has begun.
  HoldTerminateSignal();
  SetProgramParameters(argc, argv);
  RegisterPlugIns();
  UsageText = BuildUsageText();
  // The echo first: the module log's start already writes lines (what
  // becomes of the remote log).
  DuplicateToDefaultOutput = true;
  // A command that only asks or signals writes its lines to the log file: a
  // remote log server that does not answer would hold it up (the library's
  // start and end wait for the server).
  InitializeModuleLog(!OnlyAsksOrSignals());
  // What the service manager and the stop event refuse in the shared state
  // is named in the log.
  ScmSetLogProc(ProgramLog);
  SegmentIndex = ReadSegmentIndex();
  int status = 0;
  if (const std::string refused = RefusedSegmentIndex(); !refused.empty()) {
    ReleaseTerminateSignal();
    ProgramLog("Segment index <" + refused + "> is not a number");
    PrintUsage();
    status = 2;
  } else {
    Dispatch(IsServiceInstalled());
  }
  ScmSetLogProc(nullptr);
  DeleteModuleLog();
  return status;
}
