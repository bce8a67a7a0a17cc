// Program settings and the controller links they describe.
#include <algorithm>
#include <cstdint>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "app/Ulog.h"
#include "app/Uqueue.h"
#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {
constexpr const char* kDefaultControlSet = "0.0.0.0:0,127.0.0.1:20000";
// A settings default only: the plug-ins register their names themselves.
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

TQEN_MUVAClient* TRoutProcessor::CreateLink(int32_t controller, const std::string& controlSet) {
  auto* link = new TQEN_MUVAClient(nullptr);
  link->SetOnConnected([this](TQEN_MUVAClient* sender) { OnControllerConnected(sender); });
  link->SetOnDataReceive(
      [this](TQEN_MUVAClient* sender, void*& data, uint32_t size) { OnControllerData(sender, data, size); });
  link->SetOnDisconnected([this](TQEN_MUVAClient* sender) { OnControllerDisconnected(sender); });
  link->SetOnConnectFailed([this](TQEN_MUVAClient* sender, uint32_t reason, const std::string& text) {
    OnControllerConnectFailed(sender, reason, text);
  });
  link->ConnectionParams = controlSet;
  link->Tag = controller;
  link->SetConnected(true);
  ReportUnusableControlSet(controller, link);
  return link;
}

void TRoutProcessor::ReplaceLink(int32_t controller, const std::string& controlSet) {
  TQEN_MUVAClient*& slot = links_[controller - 1];
  const std::string info = slot->GetConnectionInfo();
  // From here on the link reports nothing: its loss is reported below, once,
  // whatever its thread was doing.
  slot->SetOnConnected(nullptr);
  slot->SetOnDisconnected(nullptr);
  slot->SetConnected(false);
  delete slot;  // joins the link's library thread: every event of it is queued
  slot = nullptr;
  // As any link loss: the disconnect after all the link delivered, and until
  // the plug-in has handled it, no link to send the old controller's
  // releases to the new one.
  if (linkUp_[controller - 1].exchange(false)) ReportDisconnected(controller, info, 0);
  pendingControlSet_[controller - 1] = controlSet;
  queue_->PutElement(NewQueueElement(msgLinkAnew, controller, nullptr, 0));
}

void TRoutProcessor::MakeLinkAnew(int32_t controller) {
  if (controller < 1 || controller > MaxControllers) return;
  std::string& controlSet = pendingControlSet_[controller - 1];
  if (controlSet.empty() || links_[controller - 1] != nullptr) return;
  const std::string text = std::move(controlSet);
  controlSet.clear();
  links_[controller - 1] = CreateLink(controller, text);
}

void TRoutProcessor::ReportUnusableControlSet(int32_t controller, const TQEN_MUVAClient* link) {
  // A missing library is named by its own line.
  const int32_t code = link->GetLastError();
  if (link->TerminationId() > 0 || code == trOK || code == trNoLibrary) return;
  Log(0, "Cannot connect to Hardware controller #" + std::to_string(controller) + ": ControlSet <" +
             link->ConnectionParams + "> is not usable, LastError=" + std::to_string(code));
}

void TRoutProcessor::OnControllerConnected(TQEN_MUVAClient* link) {
  const auto controller = static_cast<int32_t>(link->Tag);
  if (controller >= 1 && controller <= MaxControllers) linkUp_[controller - 1] = true;
  Log(1, "Connected to Hardware controller #" + std::to_string(controller) + ": <" + link->GetConnectionInfo() + ">");
  queue_->PutElement(NewQueueElement(msgBXConnected, controller, nullptr, 0));
}

void TRoutProcessor::OnControllerDisconnected(TQEN_MUVAClient* link) {
  const auto controller = static_cast<int32_t>(link->Tag);
  if (controller >= 1 && controller <= MaxControllers) linkUp_[controller - 1] = false;
  ReportDisconnected(controller, link->GetConnectionInfo(), link->GetLastConnectionErr());
}

void TRoutProcessor::ReportDisconnected(int32_t controller, const std::string& info, uint32_t reason) {
  Log(1, "Disconnected from Hardware: <'" + info + "', LastError=" + std::to_string(static_cast<int32_t>(reason)) +
             ">");
  queue_->PutElement(NewQueueElement(msgBXDisconnected, controller, nullptr, 0));
}

void TRoutProcessor::OnControllerConnectFailed(TQEN_MUVAClient* link, uint32_t reason, const std::string& text) {
  Log(1, "Cannot connect to Hardware controller #" + std::to_string(static_cast<int32_t>(link->Tag)) + ": <'" + text +
             "', LastError=" + std::to_string(static_cast<int32_t>(reason)) + ">");
}

void TRoutProcessor::OnControllerData(TQEN_MUVAClient* link, const void* data, uint32_t size) {
  // The block stays the link's; the element gets its own copy.
  if (size == 0 || data == nullptr || size > static_cast<uint32_t>(INT32_MAX)) return;
  queue_->PutElement(NewQueueElement(msgReceive, static_cast<int32_t>(link->Tag), data, static_cast<int32_t>(size)));
}
