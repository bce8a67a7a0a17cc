// The Q584 voice commands: prompt upload, allocation, erasing, the prompt
// count, and playing prompts to a node through a player termination.
#include <string>

#include "platform/Descriptors.h"
#include "platform/Strings.h"
#include "plugins/q584/Utoq584.h"
#include "plugins/q584/Uq584status.h"
#include "plugins/q584/Uq584voices.h"
#include "router/model/Umeltaracp.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarplayer.h"
#include "router/model/Umeltarterminations.h"

namespace {

std::string Num(int64_t value) { return std::to_string(value); }


}  // namespace

void TQ584SoftSwitch::ApplyVoiceSettings() {
  if (VoiceStore == nullptr) return;
  VoiceStore->ServerIP = VoiceServerIP;
  VoiceStore->HoldMode = VoiceHoldMode;
  VoiceStore->FtpCallLimitMs = FtpCallLimit * 1000;
}

void TQ584SoftSwitch::NotifySoftwareRUN() {
  if (VoiceStore != nullptr) VoiceStore->NotifySoftwareRUN();
}

void TQ584SoftSwitch::FreeVoiceReference(int32_t reference) {
  if (VoiceStore != nullptr) VoiceStore->FreeVoicePort(reference);
}

void TQ584SoftSwitch::RereadVoices() {
  if (VoiceStore != nullptr) VoiceStore->Reread();
}

std::string TQ584SoftSwitch::VoiceNumbersToCommaText(const uint8_t* values, int32_t count) {
  std::string text;
  if (values == nullptr) return text;
  for (int32_t i = 0; i + 1 < count; i += 2) {
    if (!text.empty()) text += ',';
    text += Num(static_cast<uint16_t>(values[i] | (values[i + 1] << 8)));
  }
  return text;
}

void TQ584SoftSwitch::SendVoiceOperation(int32_t value, TVoiceOperationMode mode) {
  Q584Status::SendVoiceOperationByContext(StatusEnv(), nullptr, value, mode);
}

void TQ584SoftSwitch::SendVoicesInSystem() {
  const uint16_t base = static_cast<uint16_t>(VoiceStore->GetBaseVoice());
  const uint16_t count = static_cast<uint16_t>(VoiceStore->GetVoiceCount());
  TPortMessage message(msVoicesInSystem);
  message.AddWord(base).AddWord(count);
  SendMessage(message, " <Base=" + Num(base) + ",Count=" + Num(count) + ">");
}

void TQ584SoftSwitch::DoWriteVoice(uint32_t, const uint8_t* data, int32_t count) {
  const bool written = VoiceStore->WriteVoiceData(data, count);
  constexpr TVoiceOperationMode Written = TVoiceOperationMode::PromptDataWritten;
  SendVoiceOperation(0, written ? Written : Failed(Written));
}

void TQ584SoftSwitch::DoAllocateVoice() {
  // A voice number is chosen only once there is an upload; before that the
  // refusal carries 0.
  uint16_t voice = 0;
  const bool allocated = VoiceStore->AllocateVoice(voice);
  constexpr TVoiceOperationMode Allocated = TVoiceOperationMode::PromptAllocated;
  SendVoiceOperation(voice, allocated ? Allocated : Failed(Allocated));
}

void TQ584SoftSwitch::DoEraseVoiceData(uint16_t base) {
  // Every player stops before its prompts go.
  while (VoiceStore->GetUsedRefCount() > 0) {
    const int32_t ref = VoiceStore->GetFirstUsedRef();
    int32_t controller = 0;
    if (TPlayerMeltarTermination* player = HeldPlayer(ref, controller)) {
      player->ReleaseCause = 0;
      bool sent = false;
      player->RequestRelease(sent);
      SendVoiceOperation(player->PluginValue, TVoiceOperationMode::VoiceStopped);
      DropPlayer(controller, ref);
    }
    VoiceStore->FreeVoicePort(ref);
  }
  const bool erased = VoiceStore->EraseVoices(base);
  constexpr TVoiceOperationMode Erased = TVoiceOperationMode::PromptsErased;
  SendVoiceOperation(0, erased ? Erased : Failed(Erased));
}

void TQ584SoftSwitch::Q584ConnectVoice(int32_t node, int32_t mode, const uint8_t* voices, int32_t count) {
  const std::string voiceText = VoiceNumbersToCommaText(voices, count);
  const std::string fields =
      "<Node=" + Num(node) + ">," + "<mode=" + Num(mode) + ">," + "<Voices=" + voiceText + ">";
  Log(3, std::string(Q584ReceivedPrefix) + "cmConnectVoice " + fields);

  // The dispatcher leaves the node range to this handler.
  if (node < 0 || node >= NodeTableSize || Nodes[node].Descriptor == nullptr) {
    SendCommandNotComplete(cmConnectVoice, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
    return;
  }
  const tNodeTableElement& entry = Nodes[node];

  TCustomMeltarTermination* term = GetNodeTerm(node);
  if (term == nullptr && IsPermanentNodeType(entry.Descriptor->TypeCode()) && mode >= 0)
    term = ActivateVoiceNodeTerm(node);
  if (term == nullptr) {
    SendVoiceOperation(node, Failed(mode < 0 ? TVoiceOperationMode::VoiceStopped : TVoiceOperationMode::VoiceConnect));
    Log(3, "#Q584 SYSTEM# :: [ERROR~Q584ConnectVoice] Termination not found for " + fields);
    return;
  }

  const bool leaveReported = LeaveVoiceNodeContext(node);
  if (mode < 0) {
    // A context this stop takes down reports the stop as it goes; else
    // (nothing playing, or only a context whose destroy went out before,
    // whose report answers what asked for it) it is answered now.
    if (leaveReported) OweMessage<cmConnectVoice>(msVoiceOperation, static_cast<uint16_t>(node));
    else SendVoiceOperation(node, TVoiceOperationMode::VoiceStopped);
    return;
  }

  // A player that would take the descriptors the rest of the program needs
  // is refused as one that cannot be made.
  const bool local = VoiceStore->HoldMode == vhmLocal;
  const std::string files = VoiceStore->GetVoiceFileList(voiceText);
  if (local && !RoomForPlayer(CommaTextToList(files).size())) {
    SendVoiceOperation(node, Failed(TVoiceOperationMode::VoiceConnect));
    return;
  }

  int32_t port = -1;
  const int32_t ref = VoiceStore->CatchVoicePort(port);
  if (ref < 0) {
    // Every reference in flight: refused as a player that cannot be made,
    // so that the control program is not left waiting.
    SendVoiceOperation(node, Failed(TVoiceOperationMode::VoiceConnect));
    return;
  }

  const int32_t controller = entry.Descriptor->Controller();
  auto* player = new TPlayerMeltarTermination(ref, controller, !local, refOutgoing);
  player->Host.Address = VoiceStore->ServerIP;
  player->Host.Port = port;
  // Only the node's controller's boards read a player's stream.
  if (const tMELTARAcpCNT* acp = AcpHolder != nullptr ? AcpHolder->GetController(controller) : nullptr)
    player->AllowedClients = acp->BoardAddresses();
  player->RepeatLimit = static_cast<uint8_t>(mode);
  player->PluginValue = node;
  player->SetFileList(files);

  bool sent = false;
  player->RequestCreate(sent);
  // A player the holder cannot keep is dropped as one that was not sent.
  if (!sent || TermHolder == nullptr || !TermHolder->SetOutgoingTerm(controller, ref, player)) {
    player->ReleaseCause = 0;
    bool releaseSent = false;
    player->RequestRelease(releaseSent);
    VoiceStore->FreeVoicePort(ref);
    delete player;
    SendVoiceOperation(node, Failed(TVoiceOperationMode::VoiceConnect));
    return;
  }

  const int32_t contextId = ContextIDs.AllocateContextID();
  if (contextId <= 0) {
    // The player stays in the holder; its release reply frees the reference.
    player->ReleaseCause = 0;
    bool releaseSent = false;
    player->RequestRelease(releaseSent);
    SendVoiceOperation(node, Failed(TVoiceOperationMode::VoiceConnect));
    LogCriticalError("NO CONNECT RESOURCES", "Q584ConnectVoice", 0);
    return;
  }

  auto* context = new TMeltarContext(contextId, controller);
  SetContextKind(*context, ckVoice);
  context->Player = player;
  auto* nodeMember = new tContextMember;
  nodeMember->TermId = term->Id;
  nodeMember->RefKind = term->RefKind;
  nodeMember->Stream = streamBoth;
  if (!context->AddMember(nodeMember)) delete nodeMember;
  auto* playerMember = new tContextMember;
  playerMember->TermId = player->Id;
  playerMember->RefKind = player->RefKind;
  playerMember->Stream = streamOutput;
  if (!context->AddMember(playerMember)) delete playerMember;
  if (ContextHolder == nullptr || !ContextHolder->Add(controller, contextId, context)) {
    // A context id in use twice is a fault of the registrator: the new one
    // goes, the player is released.
    delete context;
    ContextIDs.FreeID(contextId);
    player->ReleaseCause = 0;
    bool releaseSent = false;
    player->RequestRelease(releaseSent);
    SendVoiceOperation(node, Failed(TVoiceOperationMode::VoiceConnect));
    LogCriticalError("NO CONNECT RESOURCES", "Q584ConnectVoice", 1);
    return;
  }

  bool created = false;
  context->RequestCreate(created);
  if (created) {
    AddWaitConnectionElement(node, tWaitEntry{static_cast<uint16_t>(contextId), ckVoice});
    // The members come back as the terminations' reports name the context.
    context->RemoveMember(term->Id, term->RefKind);
    context->RemoveMember(player->Id, player->RefKind);
  } else {
    SendNodeStatus(node);
    ContextIDs.FreeID(contextId);
    ContextHolder->Remove(controller, contextId);
  }
}

// ------------------------------------------------------------ helpers

TPlayerMeltarTermination* TQ584SoftSwitch::HeldPlayer(int32_t reference, int32_t& controller) const {
  // Players live on the controller of their node; controller 1 first.
  for (int32_t c = 1; TermHolder != nullptr && c <= TTermHolder::Controllers; ++c) {
    if (auto* player = dynamic_cast<TPlayerMeltarTermination*>(TermHolder->GetOutgoingTerm(c, reference))) {
      controller = c;
      return player;
    }
  }
  return nullptr;
}

bool TQ584SoftSwitch::RoomForPlayer(size_t files) {
  // A player whose server runs but whose board has not connected yet holds
  // that connection's descriptor already, in effect.
  long promised = 0;
  for (int32_t ref = TVoiceHolder::FirstVoiceRef; ref < TVoiceHolder::FirstVoiceRef + TVoiceHolder::MaxVoiceRefs;
       ++ref) {
    int32_t controller = 0;
    if (TPlayerMeltarTermination* player = HeldPlayer(ref, controller); player != nullptr && player->AwaitsClient())
      ++promised;
  }
  const long need = static_cast<long>(files) + TPlayerMeltarTermination::StreamDescriptors;
  const long free = FreeDescriptors() - promised;
  const bool room = free - need >= Q584PlayDescriptorReserve;
  if (!room && !playsHeldBack_)
    Log(1, "#Q584 SYSTEM# :: plays are refused while a player would leave fewer than " +
               Num(Q584PlayDescriptorReserve) + " descriptors free (" + Num(free) + " free)");
  playsHeldBack_ = !room;
  return room;
}

// A node without termination gets one as a connection would give it.
TCustomMeltarTermination* TQ584SoftSwitch::ActivateVoiceNodeTerm(int32_t node) {
  return ActivateTermByNode(node);
}

bool TQ584SoftSwitch::LeaveVoiceNodeContext(int32_t node) {
  int32_t contextId = -1;
  TContextKind kind = ckNone;
  TMeltarContext* context = GetNodeContext(node, contextId, kind);
  if (context == nullptr) return false;
  if (kind == ckConference) {
    RemoveNodeFromConf(ConferenceOfContextId(contextId), node);
    return true;
  }
  bool sent = false;
  context->RequestDestroy(sent);
  return sent;
}
