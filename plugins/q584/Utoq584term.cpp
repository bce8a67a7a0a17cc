// Termination events of the Q584 plug-in: the node table follows the life of
// each node's termination, and the control program hears of incoming calls,
// digits, call progress, modem and fax signals. Router thread only.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarplayer.h"

namespace {
// Release cause for an incoming termination turned away in ProcessTerm_initializing, either
// because no node takes it or because the node's type has no handling there.
constexpr int32_t kCauseNoCircuit = 34;
constexpr int32_t kCauseNormal = 16;
// ProcessTerm_activate compares a failed activation's LastError with this value and, on a match,
// leaves the node in service instead of failing it.
constexpr uint8_t kErrNonApplicable = 3;
// Marks a termination with no payload in use; ProcessTerm_info looks for it in CurrentPayload to
// decide whether to ask for the previous payload again.
constexpr uint8_t kPayloadNone = 255;


// Goes by the Kind field, not by the class, so code that needs player members still has to cast
// and check the result.
bool IsPlayer(const TCustomMeltarTermination* term) { return term->Kind == termKindPlayer; }

// The node a player plays for is kept in PluginValue, as its Id is a voice reference and not a
// node number. Returns -1 when the cast fails.
int32_t PlayerNode(const TCustomMeltarTermination* term) {
  const auto* player = dynamic_cast<const TPlayerMeltarTermination*>(term);
  return player != nullptr ? player->PluginValue : -1;
}

std::string Dotted(const tNodeDescriptor& d, int32_t offset) {
  return std::to_string(d.Byte(offset)) + "." + std::to_string(d.Byte(offset + 1)) + "." +
         std::to_string(d.Byte(offset + 2)) + "." + std::to_string(d.Byte(offset + 3));
}

// "0"-"9" are 0-9, "A"-"F" 17-22; anything else is left out.
void AddNumberDigits(TPortMessage& message, const char* text, int32_t size) {
  // Both limits are needed: a full field has no NUL to stop at, and a shorter one ends before
  // size.
  for (int32_t i = 0; i < size && text[i] != '\0'; ++i) {
    const char c = text[i];
    // For example '7' is added as 7 and 'B' as 66 - 65 + 17 = 18.
    if (c >= '0' && c <= '9') message.AddByte(static_cast<uint8_t>(c - '0'));
    else if (c >= 'A' && c <= 'F') message.AddByte(static_cast<uint8_t>(c - 'A' + 17));
  }
}

// strnlen keeps the read inside the field when all 40 characters are in use and no NUL follows.
std::string Text40(const char* text) { return std::string(text, strnlen(text, NodeCalledNumberSize)); }

// The field holds 40 characters; only a shorter number ends in a NUL.
void CopyText40(char* target, const std::string& text) {
  // Clearing the whole field first removes the tail of a longer number left by an earlier call.
  std::memset(target, 0, NodeCalledNumberSize);
  // A text of more than 40 characters is cut to its first 40, and a field filled this way has no
  // NUL.
  std::memcpy(target, text.data(), std::min<size_t>(text.size(), NodeCalledNumberSize));
}

// Starts a message with its code and the node number as a 16-bit word; callers append their own
// bytes after that, so the order of their AddByte calls is the message layout.
TPortMessage NodeMessage(uint8_t code, int32_t node) {
  TPortMessage message(code);
  message.AddWord(static_cast<uint16_t>(node));
  return message;
}

// Builds the log text that goes with a message. The rest must bring its own leading comma: node 12
// with ",AON=55" gives " <Node=12,AON=55>".
std::string NodeFields(int32_t node, const std::string& rest = std::string()) {
  return " <Node=" + std::to_string(node) + rest + ">";
}

// Only the lowest and highest hex digits of the type count, so 0x1002 and 0x1A32 both pass and
// 0x1004 does not.
bool IsLineNode(uint16_t type) { return (type & 0x000F) == 2 && (type & 0xF000) == 0x1000; }
bool IsTrunkChannelNode(uint16_t type) {
  return ((type & 0x000F) == 4 || (type & 0x000F) == 5) && (type & 0xF000) == 0xE000;
}
// Same low digits as a trunk channel, 4 or 5; only the top digit, 0xC against 0xE, tells the two
// apart.
bool IsIpNode(uint16_t type) { return ((type & 0x000F) == 4 || (type & 0x000F) == 5) && (type & 0xF000) == 0xC000; }
}  // namespace

// An outgoing termination's Id is the node number itself. An incoming one has an Id of its own, so
// its node is read from PluginTag, which ProcessTerm_initializing fills in. Null, a number outside
// the table and a node without a descriptor all give -1, so a result of 0 or more can index Nodes
// and use its descriptor.
int32_t TQ584SoftSwitch::GetTermNode(const TCustomMeltarTermination* term) const {
  if (term == nullptr) return -1;
  const int32_t node = term->RefKind == refIncoming ? term->PluginTag : term->Id;
  if (node < 0 || node >= NodeTableSize || Nodes[node].Descriptor == nullptr) return -1;
  return node;
}

// ---------------------------------------------------------------- helpers

void TQ584SoftSwitch::SetNodeFailed(int32_t node, uint8_t error) {
  if (node < 0 || node >= NodeTableSize) return;
  tNodeTableElement& entry = Nodes[node];
  // The state is set before the termination is freed and the status sent, so the message is built
  // from the failed state and its new code.
  entry.State = nsOutOfService;
  // Turns the termination's error into a status code: error 1 gives 200 and error 7 gives 202. An
  // error above 18 leaves the former code in place.
  if (error == 0) entry.StatusCode = 194;
  else if (error == 1) entry.StatusCode = 200;
  else if (error == 2) entry.StatusCode = 201;
  else if (error == 3) entry.StatusCode = 20;
  else if (error <= 18) entry.StatusCode = 202;
  // After this the termination may no longer be used, so callers read what they need from it
  // before calling SetNodeFailed.
  FreeNodeTermination(node);
  SendNodeStatus(node);
}

// Undoes the node's tie to its termination: empties the holder's slot, clears the ids and ends any
// fax mode. It leaves State, ConnectionKind and WaitList alone, which callers set themselves. A
// node without a termination can be passed too; then only the fields are reset and, for a modem,
// the fax message is sent.
void TQ584SoftSwitch::FreeNodeTermination(int32_t node) {
  if (node < 0 || node >= NodeTableSize || Nodes[node].Descriptor == nullptr) return;
  tNodeTableElement& entry = Nodes[node];
  const int32_t controller = entry.Descriptor->Controller();
  // TermId is -1 while the node has no termination. Incoming and outgoing terminations sit in
  // separate tables, so TermTable must still be set here to choose the slot.
  if (TermHolder != nullptr && entry.TermId >= 0) {
    if (entry.TermTable == TNodeTermTable::Incoming)
      TermHolder->SetIncomingTerm(controller, entry.TermId, nullptr);
    else if (entry.TermTable == TNodeTermTable::Outgoing)
      TermHolder->SetOutgoingTerm(controller, entry.TermId, nullptr);
  }
  // With TermId back at -1, the trunk and IP searches in ProcessTerm_initializing can pick this
  // node again.
  entry.TermId = -1;
  entry.ContextId = 0;
  entry.TermTable = TNodeTermTable::None;
  if (entry.Descriptor->TypeCode() == NodeTypeModem) {
    // The last progress goes out while FaxMode and FaxFileName still hold the values of the fax
    // call; the FaxMode message follows once they are cleared. Both pass null because the
    // termination is already gone.
    if (entry.FaxMode != TFaxMode::Off) SendModemOperation(node, TModemMessageMode::FaxProgress, nullptr);
    entry.FaxMode = TFaxMode::Off;
    entry.FaxFileName.clear();
    SendModemOperation(node, TModemMessageMode::FaxMode, nullptr);
  } else {
    entry.FaxMode = TFaxMode::Off;
    entry.FaxFileName.clear();
  }
}

void TQ584SoftSwitch::ReleasePlayer(TCustomMeltarTermination* player) {
  if (player == nullptr) return;
  // Copied first, because the player must not be read once DropPlayer has emptied its slot.
  const int32_t reference = player->Id;
  // The slot is emptied only if it still holds this very player, so another player found under the
  // same reference is left alone. The reference itself is freed in either case.
  if (TermHolder != nullptr && TermHolder->GetOutgoingTerm(player->Controller, reference) == player)
    DropPlayer(player->Controller, reference);
  FreeVoiceReference(reference);
}

void TQ584SoftSwitch::DropPlayer(int32_t controller, int32_t reference) {
  if (TermHolder == nullptr) return;
  const TCustomMeltarTermination* player = TermHolder->GetOutgoingTerm(controller, reference);
  if (player == nullptr) return;
  // A voice context may outlive its player (its create reply still to come):
  // it must not reach the player once it is deleted.
  for (int32_t i = 0; ContextHolder != nullptr && i < ContextHolder->GetCount(); ++i) {
    TMeltarContext* context = ContextHolder->GetContext(i);
    // The pointers are compared here, so the slot has to be emptied after this loop and not before
    // it.
    if (context != nullptr && context->Player == player) context->Player = nullptr;
  }
  TermHolder->SetOutgoingTerm(controller, reference, nullptr);
}

// A context counts until its destroy request is sent. ProcessTerm_info uses this to tell a player
// that is merely waiting for its context from one whose play is over.
bool TQ584SoftSwitch::HasStandingVoiceContext(const TCustomMeltarTermination* player) const {
  for (int32_t i = 0; ContextHolder != nullptr && i < ContextHolder->GetCount(); ++i) {
    const TMeltarContext* context = ContextHolder->GetContext(i);
    if (context != nullptr && context->Player == player && context->State != csDestroySent) return true;
  }
  return false;
}

// Finds the context through the player's own ContextRef, so it has to run before ReleasePlayer.
// When no context is found there is nothing to do.
void TQ584SoftSwitch::DestroyPlayerContext(const TCustomMeltarTermination* player) {
  if (ContextHolder == nullptr) return;
  if (TMeltarContext* context = ContextHolder->Find(player->Controller, player->ContextRef)) {
    bool sent = false;
    context->RequestDestroy(sent);
  }
}

// GetTermNode for event handlers: an unknown termination is logged under the event's name, and the
// -1 tells the handler to stop.
int32_t TQ584SoftSwitch::EventNode(const TCustomMeltarTermination* term, const char* event, const char* method) const {
  const int32_t node = GetTermNode(term);
  if (node < 0) LogCriticalError(std::string("UNKNOWN RESOURCE EVENT '") + event + "'", method, 0);
  return node;
}

// The cause is read from the termination, so this must come before FreeNodeTermination. Only its
// low byte goes into the message.
void TQ584SoftSwitch::SendBusy(int32_t node, const TCustomMeltarTermination* term) {
  const uint8_t cause = static_cast<uint8_t>(term->ReleaseCause);
  TPortMessage message = NodeMessage(msBusy, node);
  message.AddByte(cause);
  SendMessage(message, NodeFields(node, ",REASON=" + std::to_string(cause)));
}

// Reports an incoming call in a fixed order: calling number, called number with category, nature
// of the number, then the node's status. The caller must pass a valid node, as the index is not
// checked here.
void TQ584SoftSwitch::SendIncomingNumber(int32_t node) {
  const tNodeTableElement& entry = Nodes[node];
  const std::string calling = Text40(entry.CallingNumber);
  const std::string called = Text40(entry.CalledNumber);
  if (!calling.empty()) {
    TPortMessage message = NodeMessage(msAON, node);
    AddNumberDigits(message, entry.CallingNumber, NodeCalledNumberSize);
    SendMessage(message, NodeFields(node, ",AON=" + calling));
  }
  // A known category is enough to send the message, even with no called digits; a negative
  // category means none was given.
  if (!called.empty() || entry.CallerCategory >= 0) {
    TPortMessage message = NodeMessage(msNumber, node);
    AddNumberDigits(message, entry.CalledNumber, NodeCalledNumberSize);
    if (entry.CallerCategory >= 0) {
      // The category travels as two bytes, high half first, each marked with 0x50: category 0x1A
      // is sent as 0x51 and 0x5A.
      message.AddByte(static_cast<uint8_t>(0x50 + ((entry.CallerCategory >> 4) & 0x0F)));
      message.AddByte(static_cast<uint8_t>(0x50 + (entry.CallerCategory & 0x0F)));
    }
    SendMessage(message, NodeFields(node, ",Number=" + called));
    const tNumberTypeInfo* type = entry.CalledNumberType.get();
    // The nature goes in a second msNumber message of its own, as 0x90 plus the value: 3 becomes
    // 0x93. Values from 8 up are not sent, nor are number types other than SS7.
    if (type != nullptr && type->Kind == numberKindSs7 && type->Ss7Nature < 8) {
      TPortMessage nature = NodeMessage(msNumber, node);
      nature.AddByte(static_cast<uint8_t>(0x90 + type->Ss7Nature));
      SendMessage(nature, NodeFields(node));
    }
  }
  SendNodeStatus(node);
}

// Takes the part between "sip:" and the next '@', without surrounding blanks: "sip: 100 @host"
// gives "100". Text without "sip:" comes back unchanged, so plain numbers pass through, while a
// SIP address without '@' gives an empty string.
std::string TQ584SoftSwitch::ExtractSipUser(const std::string& text) {
  const size_t sip = text.find("sip:");
  if (sip == std::string::npos) return text;
  const size_t start = sip + 4;
  const size_t at = text.find('@', start);
  if (at == std::string::npos) return std::string();
  std::string user = text.substr(start, at - start);
  const size_t first = user.find_first_not_of(" \t");
  // A user part of nothing but blanks must end here, since substr with npos as its start would
  // throw.
  if (first == std::string::npos) return std::string();
  const size_t last = user.find_last_not_of(" \t");
  return user.substr(first, last - first + 1);
}

// ---------------------------------------------------------------- replies

void TQ584SoftSwitch::ProcessTerm_create(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr) return;
  if (IsPlayer(term)) {
    // In these reply handlers flag is true for success. A created player needs nothing more at
    // this point.
    if (flag) return;
    // The context goes first and the player last, as both the context lookup and PlayerNode still
    // read the player.
    DestroyPlayerContext(term);
    Q584Status::SendVoiceOperationByContext(StatusEnv(), nullptr, PlayerNode(term),
                                            Failed(TVoiceOperationMode::VoiceConnect));
    ReleasePlayer(term);
    return;
  }
  const int32_t node = EventNode(term, "CREATE", "ProcessTerm_create");
  if (node < 0) return;
  tNodeTableElement& entry = Nodes[node];
  if (flag) {
    term->State = termStateInactive;
    // Only an outgoing termination moves its idle node on to dialling; an incoming one got its
    // state in ProcessTerm_initializing.
    if (term->RefKind == refOutgoing && entry.State == nsIdle) {
      entry.State = nsReadyForNumber;
      SendNodeStatus(node);
      // A modem node already in fax mode is activated at once, without waiting for a number.
      if (entry.Descriptor->TypeCode() == NodeTypeModem && entry.FaxMode != TFaxMode::Off) {
        bool sent = false;
        term->RequestActivate(activateAnswer, sent);
      }
    }
    return;
  }
  SetNodeFailed(node, term->LastError);  // the termination is gone from here on
  // The failure's status code stays unless the hardware is still there.
  const int32_t failedStatus = entry.StatusCode;
  // If the hardware is still available, the node is put back into service straight away.
  // SetNodeFailed has already sent a status by then, so the one sent below is the second for the
  // same failure.
  if (IsNodeAvailable(node) && entry.State == nsOutOfService) {
    if (IsPermanentNodeType(entry.Descriptor->TypeCode())) {
      entry.State = nsOnline;
    } else {
      entry.State = nsIdle;
      entry.WaitList.clear();
    }
    SendNodeStatus(node);
  } else {
    entry.StatusCode = failedStatus;
  }
}

// The termination is released: its node leaves the connection and returns to its resting state. A
// failed release takes the node out of service instead.
void TQ584SoftSwitch::ProcessTerm_release(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr) return;
  if (IsPlayer(term)) {
    DestroyPlayerContext(term);
    ReleasePlayer(term);
    return;
  }
  const int32_t node = EventNode(term, "release", "ProcessTerm_release");
  if (node < 0) return;
  if (!flag) {
    SetNodeFailed(node, term->LastError);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  // This must happen before FreeNodeTermination, which sets ContextId to 0 and deletes the
  // termination whose Id is used here.
  if (entry.ContextId > 0 && ContextHolder != nullptr) {
    if (TMeltarContext* context = ContextHolder->Find(entry.Descriptor->Controller(), entry.ContextId)) {
      // A conference only loses this member and lives on; any other connection is torn down as a
      // whole.
      if (entry.ConnectionKind == ckConference) {
        context->RemoveMember(term->Id, term->RefKind);
        // The conference number is the low byte of the context id less one: 0x0103 gives 2.
        Q584Status::SendConfInfoByContext(StatusEnv(), context, (entry.ContextId & 0xFF) - 1);
      } else {
        bool sent = false;
        context->RequestDestroy(sent);
      }
    }
  }
  entry.ConnectionKind = ckNone;
  entry.WaitList.clear();
  FreeNodeTermination(node);  // deletes term
  // A permanent node goes straight back online, and no node status is sent for it here.
  if (IsPermanentNodeType(entry.Descriptor->TypeCode())) {
    entry.State = nsOnline;
    return;
  }
  // A node that is out of service stays so; releasing its termination does not bring it back.
  if (entry.State != nsOutOfService) entry.State = nsIdle;
  SendNodeStatus(node);
}

void TQ584SoftSwitch::ProcessTerm_activate(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr || IsPlayer(term)) return;
  const int32_t node = EventNode(term, "activate", "ProcessTerm_activate");
  if (node < 0) return;
  // Success changes nothing here: the node's progress follows the termination's state as
  // ProcessTerm_info reports it.
  if (flag) return;
  // Checked ahead of SetNodeFailed, which would free the termination and take the node out of
  // service.
  if (term->LastError == kErrNonApplicable) {
    Log(3,
        "#Q584 SYSTEM# Info: Ignore Fail Responce with <TermErrNonApplicableOperation> (ToDo: FIX it in "
        "hardware)");
    return;
  }
  SetNodeFailed(node, term->LastError);
}

void TQ584SoftSwitch::ProcessTerm_block(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr || IsPlayer(term)) return;
  const int32_t node = EventNode(term, "block", "ProcessTerm_block");
  if (node < 0) return;
  if (!flag) {
    SetNodeFailed(node, term->LastError);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  // A permanent node never takes the blocked state here but goes online. A node out of service
  // keeps its state, though its status is still sent.
  if (IsPermanentNodeType(entry.Descriptor->TypeCode())) entry.State = nsOnline;
  else if (entry.State != nsOutOfService) entry.State = nsBlocked;
  SendNodeStatus(node);
}

void TQ584SoftSwitch::ProcessTerm_unblock(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr || IsPlayer(term)) return;
  const int32_t node = EventNode(term, "unblock", "ProcessTerm_unblock");
  if (node < 0) return;
  if (!flag) {
    SetNodeFailed(node, term->LastError);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  if (IsPermanentNodeType(entry.Descriptor->TypeCode())) {
    entry.State = nsOnline;
  } else if (entry.State != nsOutOfService) {
    // The node starts afresh as idle, so nothing queued before the block is carried over.
    entry.WaitList.clear();
    entry.State = nsIdle;
  }
  SendNodeStatus(node);
}

// ---------------------------------------------------------------- signals

void TQ584SoftSwitch::ProcessTerm_initializing(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr || IsPlayer(term)) return;
  auto* sig = dynamic_cast<TSignallingMeltarTermination*>(term);
  int32_t found = -1;
  // A new incoming termination does not know its node yet, so the table is searched for one on the
  // same controller that takes incoming calls. The first exact match ends the search.
  if (term->RefKind == refIncoming && sig != nullptr) {
    // Holds the first free IP node whose group fits but which names no fixed peer. The search goes
    // on after it, so a later node that names the caller's address still wins.
    int32_t fallback = -1;
    for (int32_t n = 0; n < NodeTableSize && found < 0; ++n) {
      const tNodeTableElement& entry = Nodes[n];
      if (entry.Descriptor == nullptr || entry.LockMode != TLockMode::TakesIncomingCalls) continue;
      const tNodeDescriptor& d = *entry.Descriptor;
      const uint16_t type = d.TypeCode();
      if (d.Controller() != term->Controller) continue;
      switch (sig->ExtendedKind) {
        case extFXS:
          if (IsLineNode(type) && d.Word(ndoBoardSlot) == sig->ExtendedParam1 &&
              d.SmallInt(ndoLine) == sig->ExtendedParam2)
            found = n;
          break;
        case extTrunk:
          // Timeslot 0 in the descriptor accepts any channel of the trunk. Otherwise the
          // descriptor counts from 1 and the signal from 0, so timeslot 5 matches parameter 4. A
          // TermId of -1 means the node is free.
          if (IsTrunkChannelNode(type) && entry.TermId == -1 && d.Word(ndoTrunk) == sig->ExtendedParam1 &&
              (d.SmallInt(ndoTimeslot) == 0 || d.SmallInt(ndoTimeslot) == sig->ExtendedParam2 + 1))
            found = n;
          break;
        case extH323:
        case extSIP: {
          if (!IsIpNode(type) || entry.TermId != -1) break;
          const int32_t group = d.Integer(ndoIpGroup);
          // With bit 0 set the node is tied to one peer address: a caller from elsewhere is
          // refused by it, and it never becomes the fallback. A signal with group 0 fits a tied
          // node of any group.
          if ((d.Byte(ndoIpFlags) & 0x01) != 0) {
            if (Dotted(d, ndoIpPeerAddress) == sig->Remote.Address && (group == sig->Group || sig->Group == 0))
              found = n;
          } else if (fallback < 0 && group == sig->Group) {
            fallback = n;
          }
          break;
        }
        case extNone:
          break;
      }
    }
    if (found < 0) found = fallback;
  }
  if (found < 0) {
    LogCriticalError("UNKNOWN RESOURCE EVENT 'initializing'", "ProcessTerm_initializing", 0);
    // The call is refused by releasing it. PluginTag is set to -1 so that GetTermNode maps none of
    // its later events to a node.
    term->ReleaseCause = kCauseNoCircuit;
    term->PluginTag = -1;
    bool sent = false;
    term->RequestRelease(sent);
    return;
  }
  // The failure can be charged to a node only now that the search has named one.
  if (!flag) {
    SetNodeFailed(found, term->AbortError);
    return;
  }
  tNodeTableElement& entry = Nodes[found];
  const tNodeDescriptor& d = *entry.Descriptor;
  // From here on GetTermNode leads this termination's events to the node, so the tag must be set
  // before any request is sent for it.
  term->PluginTag = found;
  term->EchoCancel = d.Word(ndoEchoCanceller) != 0 ? 1 : 0;
  const uint16_t low = d.TypeCode() & 0x000F;
  if (low != 2 && low != 4 && low != 5) {
    LogCriticalError("UNSUPPORTED LOGIC 'initializing'", "ProcessTerm_initializing", 1);
    term->ReleaseCause = kCauseNoCircuit;
    term->PluginTag = -1;
    bool sent = false;
    term->RequestRelease(sent);
    return;
  }
  // Taking over the TermId also marks the node as busy, which keeps the trunk and IP searches from
  // giving it to a second call.
  entry.TermId = term->Id;
  entry.State = nsIncomingCall;
  entry.TermTable = TNodeTermTable::Incoming;
  // sig cannot be null here, as a node is found only by the search above, which runs only when the
  // cast succeeded.
  entry.CallerCategory = sig->CallerCategory;
  entry.CalledCategory = sig->CalledCategory;
  CopyText40(entry.CallingNumber, ExtractSipUser(sig->CallerNumber));
  CopyText40(entry.CalledNumber, ExtractSipUser(sig->CalledNumber));
  SendIncomingNumber(found);
  // Terminations other than FXS are told that the call is proceeding, after the control program
  // has been sent the numbers.
  if (sig->ExtendedKind != extFXS) {
    bool sent = false;
    term->RequestActivate(activateProceeding, sent);
  }
  if ((sig->ExtendedKind == extH323 || sig->ExtendedKind == extSIP) && d.Byte(ndoIpRtpFlags) != 0) {
    std::array<int32_t, 6> payloads{};
    // Going through int8_t makes the byte signed: 8 stays 8, while 0xFF becomes -1.
    for (int32_t i = 0; i < 6; ++i) payloads[i] = static_cast<int8_t>(d.Byte(ndoIpPayloadTypes + i));
    const uint16_t port = d.Word(ndoIpRtpPort);
    const bool none = d.DWord(ndoIpRtpAddress) == 0 && port == 0;
    sig->SetRtpCapabilities(1, payloads, d.Byte(ndoIpCapabilities), none ? std::string() : Dotted(d, ndoIpRtpAddress),
                            port);
    bool sent = false;
    term->RequestModify(modifyCapabilities, sent);
  }
}

void TQ584SoftSwitch::ProcessTerm_info(TCustomMeltarTermination* term, bool flag) {
  if (term == nullptr) return;
  if (IsPlayer(term)) {
    TMeltarContext* context =
        ContextHolder != nullptr ? ContextHolder->Find(term->Controller, term->ContextRef) : nullptr;
    // A player that names a context the holder does not know is an error; a ContextRef of 0 is the
    // normal case of a player outside its context, handled below.
    if (context == nullptr && term->ContextRef > 0) {
      LogCriticalError("UNKNOWN RESOURCE EVENT 'INFO'", "ProcessTerm_info", 1);
      return;
    }
    auto* player = dynamic_cast<TPlayerMeltarTermination*>(term);
    if (term->ContextRef == 0) {
      // Out of its context once its voice context is gone or going, the play
      // has ended, whether or not a board ever read the stream: the player,
      // its reference and its server go.
      const bool ended = (player != nullptr && player->IsPlaying()) ||
                         (VoiceHoldMode != vhmLocal && term->MediaStream == streamOutput) ||
                         !HasStandingVoiceContext(term);
      // ReleaseSent keeps a further info event from asking for the release again. The player
      // itself is freed later, when ProcessTerm_release gets the reply.
      if (ended && term->ReleaseSent == 0) {
        term->ReleaseCause = 0;
        bool sent = false;
        term->RequestRelease(sent);
      }
    } else if (context != nullptr && context->FindMember(term->Id, term->RefKind) == nullptr) {
      // Done once per player and context: later info events find the player as a member and skip
      // this, so VoiceConnect is not repeated. It is sent only when the player is the second
      // member and its media flows.
      context->AddTermination(term);
      if (context->GetMemberCount() == 2 && term->MediaStream != streamNeither)
        Q584Status::SendVoiceOperationByContext(StatusEnv(), nullptr, PlayerNode(term),
                                                TVoiceOperationMode::VoiceConnect);
    }
    return;
  }
  const int32_t node = EventNode(term, "INFO", "ProcessTerm_info");
  if (node < 0) return;
  if (!flag) {
    // The failure frees the termination: nothing of it is left to change.
    SetNodeFailed(node, term->AbortError);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  auto* sig = dynamic_cast<TSignallingMeltarTermination*>(term);
  const bool alerting = sig != nullptr && sig->CallState == callStateAlerting;
  // For outgoing calls the node moves from ready for number to free to answered, and each step
  // forward is reported once because the state changes with it.
  if (term->RefKind == refOutgoing) {
    switch (entry.State) {
      case nsAnswered:
        if (alerting) {
          // An answered node that alerts again falls back to free, and its connection is torn
          // down; becoming active later is then reported as a new answer.
          entry.State = nsFree;
          if (TMeltarContext* context = Q584Status::GetConnectedContext(StatusEnv(), node)) {
            bool sent = false;
            context->RequestDestroy(sent);
          }
        }
        break;
      case nsOnline: {
        int32_t contextId = -1;
        TContextKind kind = ckNone;
        // A permanent node that is online but in no context has no use for its termination, so it
        // is released, unless a release is already under way.
        if (IsPermanentNodeType(entry.Descriptor->TypeCode()) && GetNodeContext(node, contextId, kind) == nullptr &&
            term->ReleaseSent == 0) {
          Log(3, "#Q584 SYSTEM# >> Drop unused GARN termination <Node=" + std::to_string(node) + ">");
          term->ReleaseCause = kCauseNormal;
          bool sent = false;
          term->RequestRelease(sent);
        }
        break;
      }
      case nsFree:
        // Other info events leave a free node as it is; only an active termination counts as the
        // answer.
        if (term->State == termStateActive) {
          entry.State = nsAnswered;
          SendMessage(NodeMessage(msAnswer, node), NodeFields(node));
          if (term->Kind == termKindModem) {
            // A fax call reports its progress, a data call its network parameters.
            const TModemMessageMode mode =
                entry.FaxMode != TFaxMode::Off ? TModemMessageMode::FaxProgress : TModemMessageMode::NetworkParameters;
            SendModemOperation(node, mode, term);
          }
          if (TMeltarContext* context = Q584Status::GetConnectedContext(StatusEnv(), node))
            Q584Status::SendConnectedByContext(StatusEnv(), context);
        }
        break;
      case nsReadyForNumber:
        // An active termination skips the free state and counts as answered at once. A modem
        // counts as free on its first info event, even without alerting.
        if (term->State == termStateActive) entry.State = nsAnswered;
        else if (alerting || term->Kind == termKindModem) entry.State = nsFree;
        // The new state picks the message, so exactly one is sent, or none if the node is still
        // waiting for its number.
        if (entry.State == nsFree) SendMessage(NodeMessage(msFree, node), NodeFields(node));
        else if (entry.State != nsReadyForNumber) SendMessage(NodeMessage(msAnswer, node), NodeFields(node));
        if (TMeltarContext* context = Q584Status::GetConnectedContext(StatusEnv(), node))
          Q584Status::SendConnectedByContext(StatusEnv(), context);
        break;
      default:
        break;
    }
  } else if (entry.State == nsIncomingCall && term->State == termStateActive) {
    // The incoming call has been answered: the control program learns of it through the node's
    // status, not through msAnswer.
    entry.State = nsOnline;
    SendNodeStatus(node);
  }
  ProcessContextState(term, node, term->ContextRef);
  // The context state may have let the termination go.
  TCustomMeltarTermination* current = GetNodeTerm(node);
  // Only the pointer is compared, as the termination may be deleted by now; its members may be
  // read again only after this test.
  if (current != term) return;
  // The termination has lost its payload but had one before, so that one is asked for again: a
  // previous payload of 8 gives the variants "8".
  if (term->CurrentPayload == kPayloadNone && term->PreviousPayload != kPayloadNone) {
    Log(3, "#Q584 SYSTEM# >> Try to switch in priveous voice mode for node " + std::to_string(node));
    term->RequestMode.Mode = requestModeVariants;
    term->RequestMode.Variants = std::to_string(term->PreviousPayload);
    bool sent = false;
    term->RequestModify(modifyRequestMode, sent);
  }
}

void TQ584SoftSwitch::ProcessTerm_abort(TCustomMeltarTermination* term, bool) {
  if (term == nullptr) return;
  if (IsPlayer(term)) {
    DestroyPlayerContext(term);
    ReleasePlayer(term);
    return;
  }
  const int32_t node = EventNode(term, "abort", "ProcessTerm_abort");
  if (node < 0) return;
  tNodeTableElement& entry = Nodes[node];
  // Looked up before FreeNodeTermination clears ContextId. A conference then loses this member,
  // while another connection is destroyed.
  TMeltarContext* context = ContextHolder != nullptr && entry.ContextId > 0
                                ? ContextHolder->Find(entry.Descriptor->Controller(), entry.ContextId)
                                : nullptr;
  if (context != nullptr) {
    if (entry.ConnectionKind == ckConference) {
      context->RemoveMember(term->Id, term->RefKind);
      Q584Status::SendConfInfoByContext(StatusEnv(), context, (entry.ContextId & 0xFF) - 1);
    } else if (entry.ConnectionKind != ckNone) {
      bool sent = false;
      context->RequestDestroy(sent);
    }
  }
  // The release cause is still in the termination here; after FreeNodeTermination it could not be
  // read.
  SendBusy(node, term);
  entry.State = nsIdle;
  entry.ConnectionKind = ckNone;
  entry.WaitList.clear();
  FreeNodeTermination(node);  // deletes term
  SendNodeStatus(node);
}

void TQ584SoftSwitch::ProcessTerm_proceeding(TCustomMeltarTermination* term, bool) {
  if (term == nullptr) return;
  Log(3, "#Q584 SYSTEM# >> Receive proceeding SIGNAL[TermRef=" + std::to_string(term->Id) +
             ", TermProceedingType=" + std::to_string(Underlying(term->ProceedingKind)) + "]");
  // Either cast may give null, so each signal checks the one it needs before using it.
  auto* sig = dynamic_cast<TSignallingMeltarTermination*>(term);
  auto* modem = dynamic_cast<TModemMeltarTermination*>(term);
  switch (term->ProceedingKind) {
    case procDtmfDigit: {
      if (sig == nullptr) {
        LogCriticalError("DTMF SIGNAL FROM UNKNOWN TERMTYPE", "ProcessTerm_proceeding", 0);
        return;
      }
      const uint8_t code = sig->DigitCode;
      // Codes 0 to 32 are passed on; anything higher is logged and dropped before it can reach the
      // control program or the other party.
      if (code > 32) {
        LogCriticalError("UNKNOWN DTMF SIGNAL='" + std::to_string(code) + "'", "ProcessTerm_proceeding", 0);
        return;
      }
      const int32_t node = GetTermNode(term);
      if (node < 0) return;
      TPortMessage message = NodeMessage(msNumber, node);
      message.AddByte(code);
      // The message carries only the digit; its duration and pause appear just in the log text
      // here, and ResendDTMF takes them from the termination.
      SendMessage(message, NodeFields(node, ",Digit=" + std::to_string(code) + ",Duration=" +
                                                std::to_string(term->ToneDuration) +
                                                ",Pause=" + std::to_string(term->TonePause)));
      ResendDTMF(code, node);
      return;
    }
    case procNumber:
      LogCriticalError("UNSUPPORTED NUMBER SIGNAL", "ProcessTerm_proceeding", 1);
      return;
    case procModemAuth:
    case procModemAccounting: {
      const bool authentication = term->ProceedingKind == procModemAuth;
      if (modem == nullptr) {
        LogCriticalError("MODEM SIGNAL FROM NONMODEM TERMINATION", "ProcessTerm_proceeding", authentication ? 2 : 3);
        return;
      }
      // For a modem the termination's Id is taken directly as the node number, so it is
      // range-checked here instead of through GetTermNode.
      const int32_t node = term->Id;
      if (node < 0 || node >= NodeTableSize || Nodes[node].Descriptor == nullptr) {
        LogCriticalError("UNKNOWN RESOURCE", "ProcessTerm_proceeding", authentication ? 4 : 5);
        return;
      }
      if (!authentication) {
        SendModemOperation(node, TModemMessageMode::Accounting, term);
        return;
      }
      const tNodeDescriptor& d = *Nodes[node].Descriptor;
      // The node's network parameters are stored in the termination before either path below, so
      // they are in place whether the modem is activated now or after the control program replies.
      modem->RemoteAddr = Dotted(d, ndoModemRemote);
      modem->Netmask = Dotted(d, ndoModemNetmask);
      modem->Gateway = Dotted(d, ndoModemGateway);
      modem->Dns = Dotted(d, ndoModemDns);
      modem->Mtu = d.Integer(ndoModemMtu);
      // A nonzero byte lets the modem in at once; zero passes the decision to the control program
      // as an authorisation request.
      if (d.Byte(ndoModemAuthorise) != 0) {
        bool sent = false;
        term->RequestActivate(activateEmpty, sent);  // a modem's activation carries its user parameters
      } else {
        SendModemOperation(node, TModemMessageMode::AuthorisationRequest, term);
      }
      return;
    }
    case procRequestMode:
      if (sig != nullptr) AcceptRequestMode(term);
      return;
    case procFaxTone:
      if (sig != nullptr) TrySwitchToT38(sig);
      return;
    default:
      return;
  }
}

// Agrees to the mode asked for without involving the control program; a termination without a node
// is ignored.
void TQ584SoftSwitch::AcceptRequestMode(TCustomMeltarTermination* term) {
  const int32_t node = GetTermNode(term);
  if (node < 0) return;
  Log(3, "#Q584 SYSTEM# >> Try to accept RequestMode Signal for " + std::to_string(node));
  bool sent = false;
  term->RequestModify(modifyRequestModeAck, sent);
}

// Passes a received digit on to the other members of the sender's context, with the sender's
// timing. Without a termination or a context there is nobody to pass it to.
void TQ584SoftSwitch::ResendDTMF(uint8_t digitCode, int32_t node) {
  TCustomMeltarTermination* term = GetNodeTerm(node);
  if (term == nullptr || ContextHolder == nullptr) return;
  const tNodeTableElement& entry = Nodes[node];
  TMeltarContext* context = ContextHolder->Find(entry.Descriptor->Controller(), entry.ContextId);
  if (context == nullptr) return;
  const bool thisIp = IsIPSignallingNodeType(entry.Descriptor->TypeCode());
  for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
    const tContextMember* member = context->GetMember(i);
    if (member == nullptr) continue;
    const int32_t other = GetNodeByMember(context->Controller, member->TermId, member->RefKind);
    // Skips the sender itself, which would otherwise get its own digit back, and members that
    // belong to no known node.
    if (other < 0 || other == node || other >= NodeTableSize || Nodes[other].Descriptor == nullptr) continue;
    TCustomMeltarTermination* otherTerm = GetNodeTerm(other);
    if (otherTerm == nullptr) continue;
    // At least one side must be an IP signalling node: a digit goes from trunk to IP, IP to trunk
    // or IP to IP, but not from trunk to trunk.
    if (!thisIp && !IsIPSignallingNodeType(Nodes[other].Descriptor->TypeCode())) continue;
    otherTerm->ToneDigits = PortDigitsToDialText(&digitCode, 1);
    Log(3, "#Q584 SYSTEM# >> Try re-send DTMF Signal [Node=" + std::to_string(other) +
               ",Symbol=" + otherTerm->ToneDigits + ",Duration=" + std::to_string(term->ToneDuration) +
               ",Pause=" + std::to_string(term->TonePause) + "]");
    otherTerm->ToneDuration = term->ToneDuration;
    otherTerm->TonePause = term->TonePause;
    bool sent = false;
    otherTerm->RequestModify(modifyTone, sent);
  }
}

// When a circuit-side node hears an answering fax machine, its IP partner is asked to change to
// fax mode. Every condition that does not hold ends the attempt quietly and leaves the call as it
// is.
void TQ584SoftSwitch::TrySwitchToT38(TSignallingMeltarTermination* term) {
  // CED is the tone of the called fax machine, so other fax tones do not start the switch.
  if (term->FaxTone != "ced") return;
  const int32_t node = GetTermNode(term);
  if (node < 0) return;
  const TQ584StatusEnv env = StatusEnv();
  TMeltarContext* context = Q584Status::GetConnectedContext(env, node);
  if (context == nullptr) return;
  int32_t first = -1;
  int32_t second = -1;
  bool listenOnly = false;
  // Both ends must be known, and a listen-only connection does not qualify.
  if (!Q584Status::GetConnectionNodes(env, context, first, listenOnly, second) || listenOnly) return;
  // The node that heard the tone must be the second one of the connection, and the first must be a
  // different, valid node.
  if (second != node || first == node || first < 0 || first >= NodeTableSize) return;
  if (Nodes[first].Descriptor == nullptr) return;
  const uint16_t type = Nodes[node].Descriptor->TypeCode();
  // The side that heard the tone has to be a modem, an analog line or a trunk; the type check
  // after it requires the other side to be IP signalling.
  if (type != NodeTypeModem && type != NodeTypeAnalogLineDtmf && type != NodeTypeAnalogLine &&
      type != NodeTypeTrunkDtmf && type != NodeTypeTrunk)
    return;
  const uint16_t otherType = Nodes[first].Descriptor->TypeCode();
  if (otherType != NodeTypeIpSignallingDtmf && otherType != NodeTypeIpSignalling) return;
  TCustomMeltarTermination* other = GetNodeTerm(first);
  if (other == nullptr) return;
  Log(3, "#Q584 SYSTEM# >> Try to switch in t.38 for node " + std::to_string(first) + " while node " +
             std::to_string(node) + " receive CED");
  // The request goes to the IP partner and not to the termination that reported the tone, whose
  // own mode stays unchanged.
  other->RequestMode.Mode = requestModeVariants;
  other->RequestMode.Variants = "11,12";
  bool sent = false;
  other->RequestModify(modifyRequestMode, sent);
}
