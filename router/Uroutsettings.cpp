// Program settings: the keys of the executable's ini file, read when the
// router thread starts and again on every reload.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "app/Uclienttransport.h"
#include "app/Ulog.h"
#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {
// The rows of kProgramSettings, pkCount last: the table has one row for
// each key before it.
enum TProgramKey : size_t {
  pkControllerCount,
  pkConsoleLog,
  pkProtocolLevel,
  pkControlSet,
  pkService,
  pkSetupFile,
  pkRemoteLog,
  pkCount
};

// In the order a new file lists them. ProtocolLevel sets the plug-in's log
// level too. ControlSet is read from "Controller.<n>" of each controller in
// use up to the file's count (a count raised by a reload makes no controller
// before a restart; one lowered leaves the links above it alone); a file
// written at the start gets the sample for controller 1, one written while
// the program runs each controller's ControlSet in use, so that reading it
// back never replaces a live link. The service names the plug-in to load: a
// settings value, not the plug-in registry. The remote log's key is named
// after the executable's file (RemoteLogKey); the module log reads it as the
// process starts, and the router's first reading, just after, takes the
// same text as the value in use. A reload takes what a row says applies on
// reload (TKeyChanges).
constexpr TIniKey kProgramSettings[] = {
    {"Common", "ControllerCount", "0", nullptr, kaAtStart},
    {"Common", "ConsoleLog", "0", nullptr, kaOnReload},
    {"Common", "ProtocolLevel", "3", nullptr, kaOnReload},
    {"Controller.1", "ControlSet", "", "0.0.0.0:0,127.0.0.1:20000", kaOnReload},
    {"router", "Service", "Q584_SoftSwitch", nullptr, kaAtStart},
    {"router", "SetupFile", "Q584Params.conf", nullptr, kaAtStart},
    {"Debug", "", "", nullptr, kaAtStart},
};
// A key without its row would read past the table.
static_assert(std::size(kProgramSettings) == pkCount, "each pk key needs its row of kProgramSettings");
// The controller objects, the plug-in and the module log are made once, at
// the start.
static_assert(kProgramSettings[pkControllerCount].Applies == kaAtStart);
static_assert(kProgramSettings[pkService].Applies == kaAtStart);
static_assert(kProgramSettings[pkSetupFile].Applies == kaAtStart);
static_assert(kProgramSettings[pkRemoteLog].Applies == kaAtStart);

std::string ControllerSection(int32_t number) { return "Controller." + std::to_string(number); }

// The key of the remote log's row: the module log's own file name.
const std::string& RemoteLogKey() { return ModuleFileName; }
}  // namespace

std::string TRoutProcessor::GetIniFileName() { return ChangeFileExt(ExecutablePath(), ".ini"); }

void TRoutProcessor::ApplyConsoleLog(bool consoleLog) {
  // This process always has its standard output: giving the console to the
  // process or taking it away is the echo flag alone.
  if (consoleLog != DuplicateToDefaultOutput.load()) DuplicateToDefaultOutput = consoleLog;
}

bool TRoutProcessor::TakesSetting(size_t row, const std::string& name, bool differs, const std::string& read,
                                  const std::string& inUse) {
  switch (settingChanges_.Judge(kProgramSettings[row], name, settingsReading_, differs, read)) {
    case kvTake: return true;
    case kvHoldAndReport: Log(1, name + " <" + read + "> applies after a restart, <" + inUse + "> in use"); break;
    case kvHold: break;
  }
  return false;
}

void TRoutProcessor::ReadSettings() {
  const std::string fileName = GetIniFileName();
  const bool running = manager_ != nullptr;
  const TIniFileState now = ReadIniFileState(fileName);
  // The same text gives the same settings: a change elsewhere in the folder
  // (the plug-in's files, the program's own write) reads nothing again.
  if (running && lastSettings_ && *lastSettings_ == now) return;
  lastSettings_ = now;
  // A FIFO would hold the router thread for good, a device feed it without
  // end; a file saved as UTF-16 would read as one without sections, one the
  // program's user may not read, an empty one (a cut save) or one without
  // a key (an "echo > file" slip) as all defaults. None is read: the values
  // in use stay, at the start the defaults, and none is written over.
  if (const std::string fault = IniFileFault(now); !fault.empty()) {
    Log(0, "Settings file <" + fileName + "> " + fault + ": " +
               (running ? "the settings in use stay" : "the defaults apply"));
    if (running) return;
  }
  const bool existed = now.Exists();
  settingsReading_ = {!running, !existed};
  TIniFile ini(fileName);

  const int32_t level = ini.ReadIntegerKey(kProgramSettings[pkProtocolLevel]);
  // A level below 0 would hide the level 0 lines, this one among them.
  if (level < 0) {
    Log(0, "ProtocolLevel=" + std::to_string(level) + " in " + fileName + " is below 0, " +
               std::to_string(ProtocolLevel) + " is used");
  } else if (TakesSetting(pkProtocolLevel, "ProtocolLevel", level != ProtocolLevel, std::to_string(level),
                          std::to_string(ProtocolLevel))) {
    ProtocolLevel = level;
    if (running) manager_->PlugIn()->LogLevel = ProtocolLevel;
  }

  const bool consoleLog = ini.ReadBoolKey(kProgramSettings[pkConsoleLog]);
  const bool echoing = DuplicateToDefaultOutput.load();
  if (TakesSetting(pkConsoleLog, "ConsoleLog", consoleLog != echoing, consoleLog ? "1" : "0", echoing ? "1" : "0"))
    ApplyConsoleLog(consoleLog);

  // The sections read are those up to the file's count, of the controllers
  // in use: a lowered count, held until a restart, leaves the links above it
  // as they are.
  const int32_t sections = std::min(ReadControllerCount(ini.ReadIntegerKey(kProgramSettings[pkControllerCount])),
                                    controllerCount_);

  const TIniKey& controlSetKey = kProgramSettings[pkControlSet];
  for (int32_t number = 1; number <= sections; ++number) {
    const std::string section = ControllerSection(number);
    const std::string controlSet = ini.ReadString(section, controlSetKey.Key, controlSetKey.Default);
    // An empty text leaves whatever link the controller has.
    if (controlSet.empty()) continue;
    const std::string inUse = ControlSetInUse(number);
    if (!TakesSetting(pkControlSet, section + " " + controlSetKey.Key, controlSet != inUse, controlSet, inUse))
      continue;
    TQEN_MUVAClient*& slot = links_[number - 1];
    std::string& pending = pendingControlSet_[number - 1];
    if (!running) {
      // Made once the plug-in is (StartUp): a link to its own server is refused.
      pending = controlSet;
      continue;
    }
    // A text that cannot be used, saved over one in use (a cut save, a
    // slip), leaves the working link as it is.
    const bool linkInUse = !pending.empty() || (slot != nullptr && slot->TerminationId() > 0);
    if (linkInUse && controlSet != inUse) {
      if (const std::string refusal = ControlSetRefusal(controlSet); !refusal.empty()) {
        Log(0, "Cannot connect to Hardware controller #" + std::to_string(number) + ": ControlSet <" + controlSet +
                   "> " + refusal + ": the link <" + inUse + "> stays in use");
        continue;
      }
    }
    if (!pending.empty()) {
      pending = controlSet;  // the old link's events are still queued
    } else if (slot == nullptr) {
      slot = CreateLink(number, controlSet);
    } else if (slot->ConnectionParams != controlSet) {
      ReplaceLink(number, controlSet);
    } else {
      ReportUnusableControlSet(number, slot);
    }
  }

  const std::string service = ini.ReadKey(kProgramSettings[pkService]);
  if (TakesSetting(pkService, "Service", service != serviceName_, service, serviceName_)) serviceName_ = service;
  const std::string setupFile = ini.ReadKey(kProgramSettings[pkSetupFile]);
  if (TakesSetting(pkSetupFile, "SetupFile", setupFile != setupFile_, setupFile, setupFile_)) setupFile_ = setupFile;
  if (!RemoteLogKey().empty()) {
    const TIniKey& remoteKey = kProgramSettings[pkRemoteLog];
    const std::string remoteLog = ini.ReadString(remoteKey.Section, RemoteLogKey(), remoteKey.Default);
    if (TakesSetting(pkRemoteLog, std::string(remoteKey.Section) + " " + RemoteLogKey(), remoteLog != remoteLog_,
                     remoteLog, remoteLog_))
      remoteLog_ = remoteLog;
  }

  if (!existed) WriteSettings(ini);
}

void TRoutProcessor::WriteSettings(TIniFile& ini) {
  std::vector<TIniValue> values;
  for (size_t row = 0; row < std::size(kProgramSettings); ++row) {
    const TIniKey& key = kProgramSettings[row];
    switch (static_cast<TProgramKey>(row)) {
      case pkControllerCount: values.push_back({key.Section, key.Key, std::to_string(controllerCount_)}); break;
      case pkConsoleLog: values.push_back({key.Section, key.Key, DuplicateToDefaultOutput.load() ? "1" : "0"}); break;
      case pkProtocolLevel: values.push_back({key.Section, key.Key, std::to_string(ProtocolLevel)}); break;
      case pkControlSet:
        if (manager_ == nullptr) {
          values.push_back({key.Section, key.Key, key.Written});
          break;
        }
        // Every controller, one without a link too: its section stays in
        // sight for the one who edits the file next.
        for (int32_t number = 1; number <= controllerCount_; ++number)
          values.push_back({ControllerSection(number), key.Key, ControlSetInUse(number)});
        break;
      case pkService: values.push_back({key.Section, key.Key, serviceName_}); break;
      case pkSetupFile: values.push_back({key.Section, key.Key, setupFile_}); break;
      case pkRemoteLog:
        if (!remoteLog_.empty()) values.push_back({key.Section, RemoteLogKey(), remoteLog_});
        break;
      case pkCount:
        break;  // no row
    }
  }
  // A file that someone saved meanwhile is theirs: it is read at the next
  // reload, as its write asks for one.
  if (!ini.CreateNew(values)) return;
  lastSettings_ = ReadIniFileState(ini.FileName());
}

std::string TRoutProcessor::ControlSetInUse(int32_t controller) const {
  const std::string& pending = pendingControlSet_[controller - 1];
  if (!pending.empty()) return pending;
  const TQEN_MUVAClient* link = links_[controller - 1];
  return link != nullptr ? link->ConnectionParams : std::string();
}

int32_t TRoutProcessor::ReadControllerCount(int32_t read) {
  // Taken as 0..4, and logged as taken: what a restart makes.
  const int32_t count = std::clamp(read, 0, MaxControllers);
  if (TakesSetting(pkControllerCount, "ControllerCount", count != controllerCount_, std::to_string(count),
                   std::to_string(controllerCount_)))
    controllerCount_ = count;
  return count;
}
