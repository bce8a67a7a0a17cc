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
constexpr const char* kDefaultControlSet = "0.0.0.0:0,127.0.0.1:20000";
constexpr const char* kDefaultService = "Q584_SoftSwitch";
constexpr const char* kDefaultSetupFile = "Q584Params.conf";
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

  ProtocolLevel = ini.ReadInteger("Common", "ProtocolLevel", 3);
  if (manager_ != nullptr) manager_->PlugIn()->LogLevel = ProtocolLevel;

  const bool consoleLog = ini.ReadBool("Common", "ConsoleLog", false);
  ApplyConsoleLog(consoleLog);

  ReadControllerCount(std::clamp(ini.ReadInteger("Common", "ControllerCount", 0), 0, MaxControllers));

  for (int32_t number = 1; number <= controllerCount_; ++number) {
    const std::string controlSet = ini.ReadString("Controller." + std::to_string(number), "ControlSet", "");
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

  serviceName_ = ini.ReadString("router", "Service", kDefaultService);
  setupFile_ = ini.ReadString("router", "SetupFile", kDefaultSetupFile);

  if (!existed) {
    ini.WriteInteger("Common", "ControllerCount", controllerCount_);
    ini.WriteBool("Common", "ConsoleLog", consoleLog);
    ini.WriteInteger("Common", "ProtocolLevel", ProtocolLevel);
    ini.WriteString("Controller.1", "ControlSet", kDefaultControlSet);
    ini.WriteString("router", "Service", serviceName_);
    ini.WriteString("router", "SetupFile", setupFile_);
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
