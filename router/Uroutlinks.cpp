// The controller links: each made from its ControlSet, replaced when that
// changes, and their library threads' events queued for the router thread.
#include <cstdint>
#include <string>
#include <utility>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "app/Uqueue.h"
#include "platform/LocalHost.h"
#include "platform/Strings.h"
#include "platform/Tick.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {
// The controller's host and port of a ControlSet: its last item,
// "host:port" ("local:port,host:port" or "host:port"); port -1 when the
// text gives none.
std::pair<std::string, int32_t> ControllerAddress(const std::string& controlSet) {
  const size_t comma = controlSet.rfind(',');
  const std::string item = Trim(comma == std::string::npos ? controlSet : controlSet.substr(comma + 1));
  const size_t colon = item.rfind(':');
  if (colon == std::string::npos) return {item, -1};
  return {item.substr(0, colon), StrToIntDef(item.substr(colon + 1), -1)};
}
}  // namespace

std::string TRoutProcessor::OwnPortRefusal(const std::string& controlSet) const {
  // The plug-in's server runs in this process: a link to it would take the
  // port's messages for a controller's. The host is judged where the link
  // would connect, in every form its library takes; a name is looked up only
  // on the server's port number.
  const TCustomSoftSwitch* plugIn = manager_ != nullptr ? manager_->PlugIn() : nullptr;
  if (plugIn == nullptr || plugIn->OwnPort <= 0) return {};
  const auto [host, port] = ControllerAddress(controlSet);
  if (port != plugIn->OwnPort || !ReachesLocalServer(host, plugIn->OwnAddress)) return {};
  return "names " + host + ":" + std::to_string(port) + ", the program's own port (the server of " + plugIn->Name +
         ")";
}

std::string TRoutProcessor::ControlSetRefusal(const std::string& controlSet) const {
  // Without its library the text cannot be judged: the link says so itself.
  const int32_t code = TQEN_MUVAClient::TryParams(controlSet);
  if (code != trOK && code != trNoLibrary) return "is not usable, LastError=" + std::to_string(code);
  return OwnPortRefusal(controlSet);
}

TQEN_MUVAClient* TRoutProcessor::CreateLink(int32_t controller, const std::string& controlSet) {
  if (const std::string refusal = OwnPortRefusal(controlSet); !refusal.empty()) {
    Log(0, "Cannot connect to Hardware controller #" + std::to_string(controller) + ": ControlSet <" + controlSet +
               "> " + refusal + ": no link");
    return nullptr;
  }
  auto* link = new TQEN_MUVAClient(nullptr);
  link->SetOnConnected([this](TQEN_MUVAClient* sender) { OnControllerConnected(sender); });
  link->SetOnDataReceive(
      [this](TQEN_MUVAClient* sender, void*& data, uint32_t size) { OnControllerData(sender, data, size); });
  link->SetOnDisconnected([this](TQEN_MUVAClient* sender) { OnControllerDisconnected(sender); });
  link->SetOnConnectFailed([this](TQEN_MUVAClient* sender, uint32_t reason, const std::string& text) {
    OnControllerConnectFailed(sender, reason, text);
  });
  link->SetOnSendLoadInfo(ControllerSendMark,
                          [this](TQEN_MUVAClient* sender, uint32_t, bool above) { OnControllerSendLoad(sender, above); });
  link->ConnectionParams = controlSet;
  link->Tag = controller;
  noLibraryReported_[controller - 1] = false;  // a new link says it once more
  link->SetConnected(true);
  ReportUnusableControlSet(controller, link);
  return link;
}

void TRoutProcessor::RetryLinkLibraries() {
  const uint32_t now = GetTickCount();
  if (!PollDue(now, lastLibraryTry_, LibraryRetryMs)) return;
  lastLibraryTry_ = now;
  // A link whose library was missing, cut short or incomplete has no thread
  // of its library to try again: each try loads it anew.
  for (TQEN_MUVAClient* link : links_)
    if (link != nullptr && !link->LibraryLoaded()) link->SetConnected(true);
}

void TRoutProcessor::ReplaceLink(int32_t controller, const std::string& controlSet) {
  TQEN_MUVAClient*& slot = links_[controller - 1];
  const std::string info = slot->GetConnectionInfo();
  // From here on the link reports nothing: its loss is reported below, once,
  // whatever its thread was doing.
  slot->SetOnConnected(nullptr);
  slot->SetOnDisconnected(nullptr);
  slot->SetOnSendLoadInfo(0, nullptr);
  slot->SetConnected(false);
  delete slot;  // joins the link's library thread: every event of it is queued
  slot = nullptr;
  linkLoad_.Set(controller, false);  // what waited in it went with it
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
  if (controller >= 1 && controller <= MaxControllers) {
    linkUp_[controller - 1] = true;
    noLibraryReported_[controller - 1] = false;
  }
  Log(1, "Connected to Hardware controller #" + std::to_string(controller) + ": <" + link->GetConnectionInfo() + ">");
  queue_->PutElement(NewQueueElement(msgBXConnected, controller, nullptr, 0));
}

void TRoutProcessor::OnControllerDisconnected(TQEN_MUVAClient* link) {
  const auto controller = static_cast<int32_t>(link->Tag);
  if (controller < 1 || controller > MaxControllers) return;
  linkUp_[controller - 1] = false;
  // Without its library the link is tried again and again (on the router
  // thread): the first try says so.
  if (!link->LibraryLoaded() && noLibraryReported_[controller - 1].exchange(true)) return;
  ReportDisconnected(controller, link->GetConnectionInfo(), link->GetLastConnectionErr());
}

void TRoutProcessor::ReportDisconnected(int32_t controller, const std::string& info, uint32_t reason) {
  // A link without connection information (no library) is named by its
  // controller.
  const std::string from = info.empty() ? "Hardware controller #" + std::to_string(controller) : "Hardware";
  Log(1, "Disconnected from " + from + ": <'" + info + "', LastError=" +
             std::to_string(static_cast<int32_t>(reason)) + ">");
  queue_->PutElement(NewQueueElement(msgBXDisconnected, controller, nullptr, 0));
}

void TRoutProcessor::OnControllerConnectFailed(TQEN_MUVAClient* link, uint32_t reason, const std::string& text) {
  Log(1, "Cannot connect to Hardware controller #" + std::to_string(static_cast<int32_t>(link->Tag)) + ": <'" + text +
             "', LastError=" + std::to_string(static_cast<int32_t>(reason)) + ">");
}

void TRoutProcessor::OnControllerSendLoad(TQEN_MUVAClient* link, bool above) {
  const auto controller = static_cast<int32_t>(link->Tag);
  if (controller < 1 || controller > MaxControllers) return;
  linkLoad_.Set(controller, above);
  Log(4, "Send queue of Hardware controller #" + std::to_string(controller) +
             (above ? " above " + std::to_string(ControllerSendMark) + " octets: port commands wait"
                    : " back below its mark: port commands go on"));
}

void TRoutProcessor::OnControllerData(TQEN_MUVAClient* link, const void* data, uint32_t size) {
  // The block stays the link's; the element gets its own copy.
  if (size == 0 || data == nullptr || size > static_cast<uint32_t>(INT32_MAX)) return;
  queue_->PutElement(NewQueueElement(msgReceive, static_cast<int32_t>(link->Tag), data, static_cast<int32_t>(size)));
}
