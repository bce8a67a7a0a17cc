// The router thread: start-up, the queue loop, element handling, decoding of
// received packets and shut-down.
#include "router/Urouting.h"

#include <cstdarg>

#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "app/Uqueue.h"
#include "platform/Event.h"
#include "platform/Exception.h"
#include "platform/FileUtils.h"
#include "platform/Strings.h"
#include "platform/Tick.h"
#include "protocol/Perasnfilter.h"
#include "router/model/Umeltaracp.h"
#include "router/Uintervaltimer.h"
#include "router/model/Uroutingconvert.h"
#include "router/Uroutmanage.h"

namespace {
// From start-up on the coder reports only through its return codes.
int IgnoreCoderReport(const char*, uint8_t, va_list) { return 0; }
}  // namespace

std::string CaughtExceptionLine(const std::string& prefix) {
  const tCaughtException e = CaughtException();
  // The MSG text is not closed by a quote: the line keeps its known form.
  if (e.Family) return prefix + e.TypeName + "VCL Exception" + e.WhereTail();
  return prefix + "NONE VCL EXCEPTION: " + e.TypeName + e.WhereTail();
}

TRoutProcessor::TRoutProcessor(TRouterLogProc logProc) : logProc_(logProc) {
  ProtocolLevel = 3;
  Resume();
}

TRoutProcessor::~TRoutProcessor() {
  // Execute has released everything it made; this only makes sure it ended.
  Terminate();
  WaitFor();
  CloseTraceFile();  // a router without a thread may have traced
}

void TRoutProcessor::SetReloadRequest(bool request) {
  HANDLE event = reloadEvent_.load();
  if (event == nullptr) return;
  if (request)
    SetEvent(event);
  else
    ResetEvent(event);
}

bool TRoutProcessor::IsReloadRequested() {
  HANDLE event = reloadEvent_.load();
  return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void TRoutProcessor::Log(int32_t level, const std::string& text) {
  TRouterLogProc proc = logProc_;
  if (proc != nullptr && level <= ProtocolLevel) proc(text);
}

void TRoutProcessor::LogHex(int32_t level, const std::string& prefix, int32_t length, const void* bytes) {
  if (logProc_ == nullptr || level > ProtocolLevel) return;
  Log(level, HexLine(prefix, bytes, length));
}

void TRoutProcessor::Execute() {
  StartUp();
  while (!Terminated()) {
    PollControllers();
    RetryLinkLibraries();
    ProcessQueueStep();
    if (IsReloadRequested()) ReadSettingsGuarded();
  }
  ShutDown();
}

void TRoutProcessor::StartUp() {
  ASN1SetErrorHook(IgnoreCoderReport);
  MessageModule_Init();

  queue_ = new tFifoQueue;
  reloadEvent_ = CreateEventA(nullptr, false, false, nullptr);

  lastPoll_ = GetTickCount();
  lastLibraryTry_ = lastPoll_;
  pollPeriod_ = VersionPollPeriodMs;
  BuildProtocolIdentifier();

  for (TQEN_MUVAClient*& link : links_) link = nullptr;
  linkLoad_.SetOnRelease([this] { OnSendLoadReleased(); });
  // A run-time library that cannot be loaded is named at level 0.
  SetRuntimeLibraryReport([this](const std::string& line) { Log(0, line); });
  ReadSettingsGuarded();

  manager_ = new TMeltarTerminationManager(controllerCount_, serviceName_, setupFile_);
  if (!manager_->PlugInFailure().empty()) Log(0, manager_->PlugInFailure());
  manager_->SetPostCallback([this](int32_t id, const void* data, int32_t size) { PostPluginEvent(id, data, size); });
  manager_->PlugIn()->SendLoad.SetOnRelease([this] { OnSendLoadReleased(); });
  Log(1, "Plugin <" + manager_->PlugIn()->Name + "> loaded...");
  manager_->PlugIn()->LogLevel = ProtocolLevel;
  // The links the settings ask for, now that the plug-in's own port is known.
  for (int32_t controller = 1; controller <= MaxControllers; ++controller) MakeLinkAnew(controller);

  InstallModelSenders();
  AcpRequestSender = [this](tMELTARAcpCNT* controller, int32_t code, bool& sent) {
    SendAcpCommand(controller, code, sent);
  };
  // The record lines of the inbound conversions go through the level filter.
  RecordLogProc = [this](int32_t level, const std::string& text) { Log(level, text); };

  timer_ = new TIntervalTimer(TimerPeriodMs, [this](int32_t period) { OnTimerTick(period); });
}

void TRoutProcessor::ShutDown() {
  delete timer_;  // terminates and waits for the timer thread
  timer_ = nullptr;

  ClearModelSenders();
  AcpRequestSender = nullptr;
  RecordLogProc = nullptr;
  manager_->SetPostCallback(nullptr);
  manager_->PlugIn()->SendLoad.SetOnRelease(nullptr);
  delete manager_;
  manager_ = nullptr;

  for (TQEN_MUVAClient*& link : links_) {
    if (link == nullptr) continue;
    link->SetConnected(false);
    delete link;  // joins the link's library thread: no event arrives after
    link = nullptr;
  }
  SetRuntimeLibraryReport(nullptr);
  linkLoad_.SetOnRelease(nullptr);

  // No producer is left: what is still queued or held is released unhandled.
  FreeHeldPosts();
  while (tQueueElement* element = queue_->GetElement(0)) FreeQueueElement(element);
  delete queue_;
  queue_ = nullptr;

  // The main thread has made its last reload request before it asked the
  // thread to end.
  CloseHandle(reloadEvent_.exchange(nullptr));
  FreeMessage();
  protocolIdentifier_.FreeParts();
  CloseTraceFile();
}

void TRoutProcessor::ReadSettingsGuarded() {
  // A settings file that cannot be written must not end the router thread:
  // the values read so far stay in use. The line names the file, as the
  // fault says only where in the code it was thrown.
  try {
    ReadSettings();
  } catch (...) {
    Log(0, CaughtExceptionLine("CRITICAL ERROR READ SETTINGS <" + GetIniFileName() + "> [MSG='"));
  }
}

void TRoutProcessor::PollControllers() {
  const uint32_t now = GetTickCount();
  if (!PollDue(now, lastPoll_, pollPeriod_)) return;
  TAcpHolder* holder = manager_->AcpHolder();
  for (int32_t number = 1; number <= holder->GetCount(); ++number) {
    tMELTARAcpCNT* controller = holder->GetController(number);
    if (controller == nullptr) continue;
    ++outstandingPolls_;
    bool sent = false;
    try {
      controller->RequestVersion(sent);
    } catch (...) {
      Log(0, CaughtExceptionLine("UNHANDLED EXCEPTION IN <TRoutProcessor::PollControllers> [MSG='"));
    }
  }
  lastPoll_ = now;
}

void TRoutProcessor::ProcessQueueStep() {
  // Held posts are older than anything queued since: they go first, one a
  // step as the queue's elements do.
  if (HandOnHeldPost()) return;
  tQueueElement* element = queue_->GetElement(QueueWaitMs);
  if (element == nullptr) return;
  // A post waits behind those held before it, in its order, while a send
  // queue it would feed is above its mark; link, timer and controller
  // events go on meanwhile.
  if (element->Kind == msgRoutManageSync && (!heldPosts_.empty() || PostsHeld())) {
    heldPosts_.push_back(element);
    return;
  }
  ProcessElement(element);
  FreeQueueElement(element);
}

bool TRoutProcessor::PostsHeld() const {
  return linkLoad_.Raised() || (manager_ != nullptr && manager_->PlugIn()->SendLoad.Raised());
}

bool TRoutProcessor::HandOnHeldPost() {
  if (heldPosts_.empty() || PostsHeld()) return false;
  tQueueElement* element = heldPosts_.front();
  heldPosts_.pop_front();
  ProcessElement(element);
  FreeQueueElement(element);
  return true;
}

void TRoutProcessor::FreeHeldPosts() {
  for (tQueueElement* element : heldPosts_) FreeQueueElement(element);
  heldPosts_.clear();
}

void TRoutProcessor::OnSendLoadReleased() {
  queue_->PutElement(NewQueueElement(msgSendLoadReleased, 0, nullptr, 0));
}

void TRoutProcessor::ProcessElement(tQueueElement* element) {
  try {
    switch (element->Kind) {
      case msgBXConnected: {
        const bool all = AllControllersConnected();
        manager_->ProcessControllerLink(element->ID, true, all);
        break;
      }
      case msgBXDisconnected:
        manager_->ProcessControllerLink(element->ID, false, false);
        break;
      case msgReceive:
        LogHex(4, "ASN Packet from hardware #" + std::to_string(element->ID) + ": ", element->Size, element->Data);
        DecodeAndRoute(element->Data, element->Size, element->ID);
        break;
      case msgIntTimer:
        manager_->ProcessTimer(element->ID);
        break;
      case msgRoutManageSync:
        manager_->ProcessPostedData(element->ID, element->Data, element->Size);
        break;
      case msgLinkAnew:
        MakeLinkAnew(element->ID);
        break;
      case msgSendLoadReleased:  // it only woke the loop: the next step hands on the held posts
        break;
      default:
        break;
    }
  } catch (...) {
    Log(0, CaughtExceptionLine("UNHANDLED EXCEPTION IN <TRoutProcessor::ProcessElement> [MSG='"));
  }
}

void TRoutProcessor::DecodeAndRoute(const void* bytes, int32_t length, int32_t controller) {
  if (length <= 0 || bytes == nullptr) return;
  // The packet's own buffer: it holds the octets while the message is routed.
  SmlBufOwner buffer;

  // The message holds nothing between two events; it is released on every
  // way out, so a bad packet leaves nothing behind for the next one.
  FreeMessage();
  try {
    const int code =
        PERDecodeMessageFrom(buffer, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length), message_.get());
    if (code != 0) {
      Log(0, "CRITICAL ERROR  - FAIL DECODE ASN PER MESSAGE CODE=" + std::to_string(code));
    } else {
      TraceMessage(true, controller);
      if (!IsAlternative(message_->body.index, MessageBody_AlternativeCount))
        LogHex(1, "Unknown message type from hardware #" + std::to_string(controller) + ": ", length, bytes);
      switch (message_->body.index) {
        case MessageBody_media:
          OnMediaPDU(message_->body, controller);
          break;
        case MessageBody_term:
          OnTermPDU(message_->body, controller);
          break;
        case MessageBody_acp:
          OnAcpPDU(message_->body, controller);
          break;
      }
    }
  } catch (...) {
    Log(0, CaughtExceptionLine("CRITICAL ERROR DECODE ASN PER MESSAGE [MSG='"));
  }
  FreeMessage();
}

bool TRoutProcessor::AllControllersConnected() const {
  if (controllerCount_ <= 0) return false;
  for (int32_t number = 1; number <= controllerCount_; ++number) {
    const TQEN_MUVAClient* link = links_[number - 1];
    if (link == nullptr || !link->GetConnected()) return false;
  }
  return true;
}

void TRoutProcessor::OnTimerTick(int32_t periodMs) {
  queue_->PutElement(NewQueueElement(msgIntTimer, periodMs, nullptr, 0));
}

void TRoutProcessor::PostPluginEvent(int32_t id, const void* data, int32_t size) {
  queue_->PutElement(NewQueueElement(msgRoutManageSync, id, data, size));
}
