// Program settings: the keys of the executable's ini file, read when the
// router thread starts and again on every reload.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/Uclienttransport.h"
#include "app/Ulog.h"
#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {
// The rows of kProgramSettings.
enum : size_t { pkControllerCount, pkConsoleLog, pkProtocolLevel, pkControlSet, pkService, pkSetupFile };

// In the order a new file lists them. ProtocolLevel sets the plug-in's log
// level too. ControlSet is read from "Controller.<n>" of each controller in
// use; a new file gets one for controller 1. The service names the plug-in
// to load: a settings value, not the plug-in registry.
constexpr TIniKey kProgramSettings[] = {
    {"Common", "ControllerCount", "0", nullptr, kaAtStart},
    {"Common", "ConsoleLog", "0", nullptr, kaOnReload},
    {"Common", "ProtocolLevel", "3", nullptr, kaOnReload},
    {"Controller.1", "ControlSet", "", "0.0.0.0:0,127.0.0.1:20000", kaOnReload},
    {"router", "Service", "Q584_SoftSwitch", nullptr, kaAtStart},
    {"router", "SetupFile", "Q584Params.conf", nullptr, kaAtStart},
};
}  // namespace

std::string TRoutProcessor::GetIniFileName() { return ChangeFileExt(ExecutablePath(), ".ini"); }

void TRoutProcessor::ApplyConsoleLog(bool consoleLog) {
  // This process always has its standard output: giving the console to the
  // process or taking it away is the echo flag alone.
  if (consoleLog != DuplicateToDefaultOutput.load()) DuplicateToDefaultOutput = consoleLog;
}

void TRoutProcessor::ReadSettings() {
  const std::string fileName = GetIniFileName();
  const bool existed = FileExists(fileName);
  TIniFile ini(fileName);

  ProtocolLevel = ini.ReadIntegerKey(kProgramSettings[pkProtocolLevel]);
  if (manager_ != nullptr) manager_->PlugIn()->LogLevel = ProtocolLevel;

  const bool consoleLog = ini.ReadBoolKey(kProgramSettings[pkConsoleLog]);
  ApplyConsoleLog(consoleLog);

  ReadControllerCount(std::clamp(ini.ReadIntegerKey(kProgramSettings[pkControllerCount]), 0, MaxControllers));

  const TIniKey& controlSetKey = kProgramSettings[pkControlSet];
  for (int32_t number = 1; number <= controllerCount_; ++number) {
    const std::string controlSet =
        ini.ReadString("Controller." + std::to_string(number), controlSetKey.Key, controlSetKey.Default);
    // An empty text leaves whatever link the controller has.
    if (controlSet.empty()) continue;
    TQEN_MUVAClient*& slot = links_[number - 1];
    if (!pendingControlSet_[number - 1].empty()) {
      pendingControlSet_[number - 1] = controlSet;  // the old link's events are still queued
    } else if (slot == nullptr) {
      slot = CreateLink(number, controlSet);
    } else if (slot->ConnectionParams != controlSet) {
      ReplaceLink(number, controlSet);
    } else {
      ReportUnusableControlSet(number, slot);
    }
  }

  serviceName_ = ini.ReadKey(kProgramSettings[pkService]);
  setupFile_ = ini.ReadKey(kProgramSettings[pkSetupFile]);

  if (!existed) {
    ini.WriteKeys(kProgramSettings, [&](size_t row) -> std::string {
      switch (row) {
        case pkControllerCount: return std::to_string(controllerCount_);
        case pkConsoleLog: return consoleLog ? "1" : "0";
        case pkProtocolLevel: return std::to_string(ProtocolLevel);
        case pkService: return serviceName_;
        default: return setupFile_;
      }
    });
  }
}

void TRoutProcessor::ReadControllerCount(int32_t count) {
  // The controller objects are made once, at the start; a count changed
  // later waits for the next start, and says so once per change.
  if (manager_ == nullptr)
    controllerCount_ = count;
  else if (count != controllerCount_ && count != readControllerCount_)
    Log(1, "ControllerCount <" + std::to_string(count) + "> applies after a restart, <" +
               std::to_string(controllerCount_) + "> in use");
  readControllerCount_ = count;
}
