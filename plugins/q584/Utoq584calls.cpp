// Call commands of the Q584 plug-in: a node's call made, answered, dialled,
// freed, released, blocked and held, and the permanent nodes' terminations.
// The replies to the requests made here change the node states of calls;
// only release and block change them at once.
#include <array>
#include <cstring>
#include <string>

#include "platform/Strings.h"
#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Uq584status.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

namespace {

std::string Num(int64_t value) { return std::to_string(value); }

// The upper bound is inclusive: Q584MaxNode is itself a node, so Nodes needs Q584MaxNode + 1
// elements. Methods here test this before they index Nodes.
bool InNodeRange(int32_t node) { return node >= 0 && node <= Q584MaxNode; }

// Looks at the lowest and the highest hex digit and ignores the two between: 0xE005 and 0xE105 are
// both trunks, so the DTMF bit 0x100 does not change the class.
bool IsTrunkType(uint16_t type) { return (type & 0xF) == 5 && (type & 0xF000) == 0xE000; }
// 0xC105 passes here and 0xE105 does not. As no type passes both tests, the seizure code can treat
// "not a trunk" as IP once either has matched.
bool IsIpType(uint16_t type) { return (type & 0xF) == 5 && (type & 0xF000) == 0xC000; }

// Up to the first NUL of a NUL-padded number field.
std::string NumberText(const char (&field)[NodeCalledNumberSize]) {
  // A field filled to its last character holds no NUL, so the length has to be bounded by the
  // field size.
  return std::string(field, strnlen(field, NodeCalledNumberSize));
}

std::string Dotted(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return Num(a) + "." + Num(b) + "." + Num(c) + "." + Num(d);
}

// A node without a record and a record reset to numberKindNone look the same to the termination.
// Without a record only Kind is written; the other fields of info keep their values.
void CopyNumberType(const std::unique_ptr<tNumberTypeInfo>& record, tNumberTypeInfo& info) {
  info.Kind = numberKindNone;
  if (record) info = *record;
}

tNumberTypeInfo& EnsureRecord(std::unique_ptr<tNumberTypeInfo>& record) {
  if (!record) record = std::make_unique<tNumberTypeInfo>();
  return *record;
}

// Reads four consecutive 16-bit words, at byte offsets 0, 2, 4 and 6 from ndoDtmfParams. Callers
// check first that the node is a trunk with DTMF detection and that bit 0 of its trunk flags is
// set.
void CopyDtmfParams(const tNodeDescriptor& d, TSignallingMeltarTermination& term) {
  term.DtmfParamsSet = 1;
  term.DtmfTwist = d.Word(ndoDtmfParams);
  term.DtmfRatio = d.Word(ndoDtmfParams + 2);
  term.DtmfNoise = d.Word(ndoDtmfParams + 4);
  term.DtmfSilence = d.Word(ndoDtmfParams + 6);
}

// The digit "0"-"9", "A"-"F" of a value 0-15, appended while there is room.
void AppendDigit(char (&field)[NodeCalledNumberSize], uint8_t value) {
  const size_t length = strnlen(field, NodeCalledNumberSize);
  // A digit for a full field is dropped without notice. The last free place may be used too,
  // leaving no NUL, which NumberText allows for.
  if (length < NodeCalledNumberSize) field[length] = "0123456789ABCDEF"[value & 0xF];
}

// With a count of zero or less, codes is not touched, so it may be null then.
std::string CodesText(const uint8_t* codes, int32_t count) {
  return count > 0 ? BytesToHex(codes, static_cast<size_t>(count), "|") : std::string();
}

}  // namespace

// ---------------------------------------------------------------- seizure

void TQ584SoftSwitch::DoSeizure(int32_t node) {
  Log(3, "#Q584 SYSTEM# << cmSeizure <Node=" + Num(node) + ">");
  Q584ProsessSeizure(node, true);
}

// The node's state decides what a seizure means: an idle node starts an outgoing call, one with an
// incoming call answers it, an online one leaves its connection (a permanent node only reports its
// status), and any other state leaves the connection too. The report flag governs the refusals and
// status messages sent from here, not the work itself.
void TQ584SoftSwitch::Q584ProsessSeizure(int32_t node, bool report) {
  if (!InNodeRange(node)) return;
  tNodeTableElement& entry = Nodes[node];
  if (!entry.Descriptor) {
    if (report) SendCommandNotComplete(cmSeizure, static_cast<uint8_t>(node & 0xFF), ncrNodeNotConfigured);
    return;
  }
  const tNodeDescriptor& d = *entry.Descriptor;
  const uint16_t type = d.TypeCode();
  const int32_t controller = d.Controller();
  const uint8_t echo = d.Word(ndoEchoCanceller) != 0 ? 1 : 0;
  // Bit 0x100 of the type code asks for DTMF detection: 0xE105 gives 1, 0xE005 gives 0.
  const uint8_t dtmf = (type & 0x100) != 0 ? 1 : 0;

  if (entry.State == nsOnline) {
    if (!IsPermanentNodeType(type)) ReleaseNodeConnection(node, report);
    else if (report) SendNodeStatus(node);
    return;
  }
  if (entry.State == nsIncomingCall) {
    // An incoming call is filed under the TermId kept in the node entry, not under the node number
    // as outgoing ones are. If nothing is found there, the node table and the holder disagree;
    // that is logged and the call stays unanswered.
    TCustomMeltarTermination* term =
        TermHolder != nullptr ? TermHolder->GetIncomingTerm(controller, entry.TermId) : nullptr;
    if (term == nullptr) {
      LogCriticalError("LOST RESOURCE NODE №" + Num(node), "Q584ProsessSeizure", 0);
      return;
    }
    term->DtmfDetect = dtmf;
    // The DTMF parameters exist only on signalling terminations, so the type is checked at run
    // time; another kind of termination is still answered, just without them.
    auto* signalling = dynamic_cast<TSignallingMeltarTermination*>(term);
    if (IsTrunkType(type) && signalling != nullptr && dtmf != 0 && (d.Byte(ndoTrunkFlags) & 1) != 0) {
      CopyDtmfParams(d, *signalling);
    }
    // A context the node is still in is destroyed before the answer is requested. The flag records
    // whether it was a voice or a node connection. GetNodeContext looks at wait entries before
    // entry.ContextId, so the empty entry added here takes precedence over the old context.
    if (TMeltarContext* context = ContextHolder != nullptr ? ContextHolder->Find(controller, entry.ContextId) : nullptr) {
      if (entry.ConnectionKind == ckVoice) SetNodeFlag(entry.Flags, nfAnsweredFromVoice, true);
      else if (entry.ConnectionKind == ckNodes) SetNodeFlag(entry.Flags, nfAnsweredFromNodes, true);
      AddEmptyWaitConnectionElement(node);
      bool sent = false;
      context->RequestDestroy(sent);
    }
    bool sent = false;
    term->RequestActivate(activateAnswer, sent);
    return;
  }
  if (entry.State != nsIdle) {
    ReleaseNodeConnection(node, report);
    return;
  }

  // Idle: an outgoing call by the node's type.
  auto refuse = [&] {
    if (report) SendCommandNotComplete(cmSeizure, static_cast<uint8_t>(node & 0xFF), ncrWrongState);
  };
  // Common part of FXS, trunk and IP calls. Numbers, number types and categories come from the
  // node entry, where DoStoreNumber left them, so the number has to be stored before the node is
  // seized.
  auto signallingTerm = [&](uint8_t txMedium, int32_t group) {
    auto term = std::make_unique<TSignallingMeltarTermination>(node, controller, refOutgoing);
    term->DtmfDetect = dtmf;
    CopyNumberType(entry.CallerNumberType, term->CallerType);
    CopyNumberType(entry.CalledNumberType, term->CalledType);
    term->Group = group;
    term->CalledCategory = entry.CalledCategory;
    term->CallerCategory = entry.CallerCategory;
    term->CalledNumber = NumberText(entry.CalledNumber);
    term->CallerNumber = NumberText(entry.CallingNumber);
    term->TxMedium = txMedium;
    return term;
  };

  std::unique_ptr<TCustomMeltarTermination> made;
  // The low hex digit of the type code picks the family: 2 for FXS, 5 for trunk or IP, 6 for the
  // modem. Families 5 and 6 need more than the digit: 0x5005 is refused, since its top digit is
  // neither E nor C.
  const uint8_t low = type & 0xF;
  if (low == 2) {
    // Outgoing terminations are filed under the node number itself; SetOutgoingTerm below is given
    // the same key.
    entry.TermId = node;
    auto term = signallingTerm(0, 0);
    term->ExtendedKind = extFXS;
    term->ExtendedParam1 = d.Word(ndoBoardSlot);
    term->ExtendedParam2 = d.Word(ndoLine);
    term->EchoCancel = echo;
    made = std::move(term);
  } else if (low == 5 && (IsTrunkType(type) || IsIpType(type))) {
    entry.TermId = node;
    auto term = signallingTerm(1, entry.SignallingGroup);
    if (dtmf != 0 && IsTrunkType(type) && (d.Byte(ndoTrunkFlags) & 1) != 0) CopyDtmfParams(d, *term);
    if (IsTrunkType(type)) {
      term->ExtendedKind = extTrunk;
      term->ExtendedParam1 = d.Word(ndoTrunk);
      // The descriptor counts timeslots from 1 and the termination from 0, so timeslot 1 is sent
      // as 0 and 31 as 30.
      term->ExtendedParam2 = d.SmallInt(ndoTimeslot) - 1;
    } else {
      term->ExtendedKind = extH323;
      // With bit 0 set, the peer address of the descriptor is appended after an "@" to the number
      // dialled; otherwise the number goes out as stored.
      if ((d.Byte(ndoIpFlags) & 1) != 0) {
        term->CalledNumber += "@" + Dotted(d.Byte(ndoIpPeerAddress), d.Byte(ndoIpPeerAddress + 1),
                                           d.Byte(ndoIpPeerAddress + 2), d.Byte(ndoIpPeerAddress + 3));
      }
      // A positive group in the descriptor replaces the node's signalling group, which
      // signallingTerm has already filled in; zero or a negative value leaves that one in force.
      if (d.Integer(ndoIpGroup) > 0) term->Group = d.Integer(ndoIpGroup);
      if (d.Byte(ndoIpRtpFlags) != 0) {
        std::array<int32_t, 6> payloads = {-1, -1, -1, -1, -1, -1};
        // Only the first four of the six entries come from the descriptor; the last two stay -1.
        // The cast to a signed byte makes 0xFF read as -1 as well, the same value as an entry left
        // unfilled.
        for (int32_t i = 0; i < 4; ++i) payloads[i] = static_cast<int8_t>(d.Byte(ndoIpPayloadTypes + i));
        const uint8_t a = d.Byte(ndoIpRtpAddress), b = d.Byte(ndoIpRtpAddress + 1),
                      c = d.Byte(ndoIpRtpAddress + 2), e = d.Byte(ndoIpRtpAddress + 3);
        const uint16_t port = d.Word(ndoIpRtpPort);
        // The address is left out only if all four octets and the port are zero. With a port
        // alone, the dotted text is still passed on, zeros included.
        const bool none = a == 0 && b == 0 && c == 0 && e == 0 && port == 0;
        term->SetRtpCapabilities(1, payloads, d.Byte(ndoIpCapabilities), none ? std::string() : Dotted(a, b, c, e),
                                 port);
      }
    }
    term->EchoCancel = echo;
    made = std::move(term);
  } else if (low == 6 && type == NodeTypeModem) {
    entry.TermId = node;
    auto term = std::make_unique<TModemMeltarTermination>(node, controller, refOutgoing);
    term->CallerId = NumberText(entry.CallingNumber);
    term->CalledId = NumberText(entry.CalledNumber);
    // The port's fax mode is a byte: any value but off and receive transmits.
    const bool fax = entry.FaxMode != TFaxMode::Off;
    term->FaxDirection = !fax ? faxNone : entry.FaxMode == TFaxMode::Receive ? faxReceive : faxTransmit;
    if (fax) term->FaxFile = entry.FaxFileName;
    term->EchoCancel = echo;
    made = std::move(term);
  } else {
    refuse();
    return;
  }

  // The unique_ptr owns the termination until the create request has gone out, so the early return
  // frees it. After release() the holder owns it if SetOutgoingTerm succeeds; if not, it has to be
  // deleted here.
  bool sent = false;
  made->RequestCreate(sent);
  if (!sent) return;  // nothing left behind; the node stays as it was
  TCustomMeltarTermination* term = made.release();
  if (TermHolder == nullptr || !TermHolder->SetOutgoingTerm(controller, node, term)) {
    // The holder has no place for it: nobody could find or free it later.
    LogCriticalError("NO PLACE FOR TERMINATION NODE №" + Num(node), "Q584ProsessSeizure", 1);
    delete term;
    return;
  }
  // Set last, once the holder has the termination, so a seizure that fails earlier leaves the
  // table choice as it was.
  entry.TermTable = TNodeTermTable::Outgoing;
}

// ---------------------------------------------------------------- permanent nodes

TCustomMeltarTermination* TQ584SoftSwitch::CreatePermanentTerm(int32_t node) {
  if (!InNodeRange(node)) return nullptr;
  tNodeTableElement& entry = Nodes[node];
  if (!entry.Descriptor) return nullptr;
  const tNodeDescriptor& d = *entry.Descriptor;
  const uint8_t echo = d.Word(ndoEchoCanceller) != 0 ? 1 : 0;
  // A termination that is already there is reused and only gets the current echo setting. One
  // whose release has been sent is on its way out, so a new one is created in its place.
  if (TCustomMeltarTermination* held = GetNodeTerm(node); held != nullptr && held->ReleaseSent == 0) {
    held->EchoCancel = echo;
    return held;
  }
  entry.TermId = node;
  const uint16_t type = d.TypeCode();
  const int32_t controller = d.Controller();
  std::unique_ptr<TCustomMeltarTermination> made;
  // Only the two BRI operator types are tested; every other type is built as RTP. Callers must
  // therefore pass permanent nodes only, as no type is refused here.
  if (type == NodeTypeBriOperator || type == NodeTypeBriOperatorDtmf) {
    auto term = std::make_unique<TBRIOperMeltarTermination>(node, controller, refOutgoing);
    term->Slot = d.Word(ndoBoardSlot);
    term->Channel = d.Word(ndoLine);
    term->DtmfDetect = type == NodeTypeBriOperatorDtmf ? 1 : 0;
    made = std::move(term);
  } else {
    auto term = std::make_unique<TRTPMeltarTermination>(node, controller, refOutgoing);
    // Each octet is held as a 32-bit integer of its own, so the four lie 4 bytes apart. The IP
    // trunk addresses in the seizure code are four adjacent bytes instead; the two layouts must
    // not be mixed up.
    auto octets = [&](int32_t at) {
      return Num(d.Integer(at)) + "." + Num(d.Integer(at + 4)) + "." + Num(d.Integer(at + 8)) + "." +
             Num(d.Integer(at + 12));
    };
    // Each option bit says whether one group of descriptor fields applies. With 0x05 the source
    // address (1) and the packetisation (4) are taken, while jitter, rate, VAD and echo are not.
    // Payload and destination are taken whatever the bits say.
    const uint8_t options = d.Byte(ndoRtpFlags);
    term->Payload = d.Byte(ndoRtpPayload);
    term->DestAddress = octets(ndoRtpDestAddress);
    term->DestPort = d.Word(ndoRtpDestPort);
    term->DestName.clear();
    if ((options & 1) != 0) {
      term->SourceAddress = octets(ndoRtpSourceAddress);
      term->SourcePort = d.Word(ndoRtpSourcePort);
    }
    if ((options & 2) != 0) {
      term->JitterSet = 1;
      term->JitterStart = d.Integer(ndoRtpJitterStart);
      term->JitterMax = d.Integer(ndoRtpJitterMax);
    }
    term->PacketFactor = (options & 4) != 0 ? d.Integer(ndoRtpPacketisation) : 0;
    if ((options & 8) != 0) {
      term->CRateSet = 1;
      term->CRate = d.Integer(ndoRtpValue58);
    }
    // Needs both the option bit 0x10 and a non-zero VAD byte; either one alone leaves it 0.
    term->Vad = (options & 0x10) != 0 && d.Byte(ndoRtpVad) != 0 ? 1 : 0;
    if ((options & 0x20) != 0) {
      term->EchoSet = 1;
      term->EchoSuppressor = d.Byte(ndoRtpEchoSuppressor) != 0 ? 1 : 0;
      term->EchoCanceller = d.Byte(ndoRtpEchoCanceller) != 0 ? 1 : 0;
    }
    term->DtmfDetect = type == NodeTypeRtpC101Dtmf ? 1 : 0;
    made = std::move(term);
  }
  bool sent = false;
  made->RequestCreate(sent);
  // The unique_ptr still owns the termination here, so returning frees it, and the caller sees
  // nullptr.
  if (!sent) return nullptr;
  TCustomMeltarTermination* term = made.release();
  if (TermHolder == nullptr || !TermHolder->SetOutgoingTerm(controller, node, term)) {
    LogCriticalError("NO PLACE FOR TERMINATION NODE №" + Num(node), "CreatePermanentTerm", 1);
    delete term;
    return nullptr;
  }
  entry.TermTable = TNodeTermTable::Outgoing;
  // Only now: an echo setting present at the create would be followed by a
  // modify of its own.
  term->EchoCancel = echo;
  return term;
}

// ---------------------------------------------------------------- numbers and digits

void TQ584SoftSwitch::DoStoreNumber(int32_t node, const uint8_t* codes, int32_t count) {
  // Null codes or a negative count become an empty command. On a node that is not in a call, that
  // still clears the stored numbers below.
  if (codes == nullptr || count < 0) count = 0;
  Log(3, "#Q584 SYSTEM# << cmStoreNumber <Node=" + Num(node) + ">," + "<Number=~" + CodesText(codes, count) + "~>");
  if (!InNodeRange(node) || !Nodes[node].Descriptor) {
    SendCommandNotComplete(cmStoreNumber, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  // In these states a call is already up, so the codes are sent as tones and the stored numbers
  // and categories stay as they are.
  if (entry.State == nsAnswered || entry.State == nsOnline) {
    DialDigits(node, codes, count);
    return;
  }
  if (entry.State == nsOutOfService) {
    SendNodeStatus(node);
    return;
  }
  // Everything stored earlier is cleared first, so the next seizure uses this command alone. Type
  // records are kept allocated and only marked numberKindNone, which CopyNumberType passes on as
  // no type.
  entry.CallerCategory = -1;
  entry.CalledCategory = -1;
  std::memset(entry.CalledNumber, 0, sizeof entry.CalledNumber);
  std::memset(entry.CallingNumber, 0, sizeof entry.CallingNumber);
  if (entry.CallerNumberType) entry.CallerNumberType->Kind = numberKindNone;
  if (entry.CalledNumberType) entry.CalledNumberType->Kind = numberKindNone;

  // Called digits, calling digits and control codes may be mixed in any order: 01 02 A3 A4 gives
  // the called number "12" and the calling number "34". A code that fits no branch is skipped.
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t code = codes[i];
    if (code <= 0x0F) {
      AppendDigit(entry.CalledNumber, code);
    } else if (code >= 0xA0 && code <= 0xAF) {
      AppendDigit(entry.CallingNumber, code - 0xA0);
    } else if (code >= 0x50 && code <= 0x5F) {
      // msNumber carries two nibbles: a longer run keeps its last two.
      const int32_t nibble = code & 0x0F;
      // -1 means no category yet, so a first nibble of 0 counts as given. Codes 51 52 53 give
      // 0x01, then 0x12, then 0x123 cut by the mask to 0x23.
      entry.CallerCategory = entry.CallerCategory == -1 ? nibble : ((entry.CallerCategory << 4) | nibble) & 0xFF;
    } else if (code >= 0x90 && code <= 0x9F) {
      // One code sets both numbers: 0x94 gives the called number nature 4, while the calling
      // number gets nature 1. It overwrites types set by earlier codes, so the order within the
      // command matters.
      tNumberTypeInfo& called = EnsureRecord(entry.CalledNumberType);
      called.Kind = numberKindSs7;
      called.Ss7Nature = code & 0x0F;
      called.Ss7Routing = 0;
      called.Ss7Plan = 1;
      tNumberTypeInfo& caller = EnsureRecord(entry.CallerNumberType);
      caller.Kind = numberKindSs7;
      caller.Ss7Nature = 1;
      caller.Ss7Routing = 0;
      caller.Ss7Plan = 1;
    } else if (code == 0x25 || code == 0x28 || code == 0x29 || code == 0x30 || code == 0x31) {
      if (i + 1 >= count) break;  // its parameter is missing: nothing changes
      // Advancing i here keeps the parameter from being read as a code of its own: after 0x28, the
      // byte 0x21 is type 2 with plan 1, not a code. The parameter of 0x25 is stepped over and has
      // no other effect.
      const uint8_t p = codes[++i];
      if (code == 0x28 || code == 0x29) {
        const auto type = static_cast<TIsdnNumberType>(p >> 4);
        if (type > isdnTypeLast) {
          // The controller's field has three bits: its coder would refuse the
          // whole call.
          Log(1, "#Q584 SYSTEM# cmStoreNumber <Node=" + Num(node) + ">: ISDN type of number " + Num(p >> 4) +
                     " is none the controller takes: the " + (code == 0x28 ? "called" : "calling") +
                     " number goes without its type");
          // Only the type is given up: the digits stay, and so does any type an earlier code in
          // this command has set.
          continue;
        }
        tNumberTypeInfo& r = EnsureRecord(code == 0x28 ? entry.CalledNumberType : entry.CallerNumberType);
        r.Kind = numberKindIsdn;
        r.IsdnType = type;
        r.IsdnPlan = p & 0x0F;
      } else if (code == 0x30 || code == 0x31) {
        std::unique_ptr<tNumberTypeInfo>& r = code == 0x30 ? entry.CalledNumberType : entry.CallerNumberType;
        // The record is dereferenced right after this call with no check, so SetNumberOption,
        // which gets the pointer by reference, has to leave one in place. Kind is written
        // afterwards, so it ends as SS7 whatever was there.
        SetNumberOption(r, p);
        r->Kind = numberKindSs7;
      }
    }
  }
}

void TQ584SoftSwitch::DialDigits(int32_t node, const uint8_t* codes, int32_t count) {
  TCustomMeltarTermination* term = GetNodeTerm(node);
  if (term == nullptr) return;
  term->ToneDigits = PortDigitsToDialText(codes, codes != nullptr && count > 0 ? count : 0);
  // RequestModify is not given the tone data as arguments, so the fields are set beforehand.
  // Duration and pause are zeroed at each dialling, so that values from an earlier tone are not
  // carried over.
  term->ToneDuration = 0;
  term->TonePause = 0;
  bool sent = false;
  term->RequestModify(modifyTone, sent);
}

// ---------------------------------------------------------------- free, lock

void TQ584SoftSwitch::DoFree(int32_t node) {
  Log(3, "#Q584 SYSTEM# << cmFree <Node=" + Num(node) + ">");
  TCustomMeltarTermination* term = nullptr;
  if (InNodeRange(node) && Nodes[node].Descriptor && TermHolder != nullptr) {
    // Only the incoming table is searched, so a node with just an outgoing call is refused with
    // ncrNoTermination.
    term = TermHolder->GetIncomingTerm(Nodes[node].Descriptor->Controller(), Nodes[node].TermId);
  }
  if (term == nullptr) {
    // Without a descriptor there is no controller to look in: no incoming
    // termination either.
    SendCommandNotComplete(cmFree, static_cast<uint8_t>(node & 0xFF), ncrNoTermination);
    return;
  }
  bool sent = false;
  // Asks for alerting only. The answer is requested later, when the node is seized while its state
  // is nsIncomingCall.
  term->RequestActivate(activateAlerting, sent);
}

void TQ584SoftSwitch::DoLockIncomingCall(int32_t node, uint8_t mode) {
  Log(3, "#Q584 SYSTEM# << cmLockIncomingCall <Node=" + Num(node) + ", Reason=" + Num(mode) + ">");
  if (!InNodeRange(node)) return;
  if (Nodes[node].Descriptor) Nodes[node].LockMode = static_cast<TLockMode>(mode);
  else SendCommandNotComplete(cmLockIncomingCall, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
  SendIncomingCallLocked(node);
}

// ---------------------------------------------------------------- release, block, hold

void TQ584SoftSwitch::DoDisconnect(int32_t node, uint8_t cause) {
  Log(3, "#Q584 SYSTEM# << cmDisconnect <Node=" + Num(node) + ", Reason=" + Num(cause) + ">");
  if (!InNodeRange(node) || !Nodes[node].Descriptor) return;
  tNodeTableElement& entry = Nodes[node];
  // Nodes whose type code ends in hex digit 1 get their request sent, but neither a new state nor
  // a status message from here; DoBlocking makes the same exception.
  const bool keepsState = (entry.Descriptor->TypeCode() & 0xF) == 1;
  TCustomMeltarTermination* term = GetNodeTerm(node);
  if (term == nullptr) {
    if (entry.State != nsBlocked) SendNodeStatus(node);
    return;
  }
  bool sent = false;
  // On a blocked node a disconnect means unblock: the node goes straight to idle, and the cause is
  // not used beyond the log.
  if (entry.State == nsBlocked) {
    term->BlockParam = 1;
    term->RequestUnblock(sent);
    if (keepsState) return;
    entry.State = nsIdle;
  } else {
    // RequestRelease takes no cause argument, so the field has to be set before the call.
    term->ReleaseCause = cause;
    term->RequestRelease(sent);
    if (keepsState) return;
    // Out of service outranks a release, so that state is kept; the status message below then
    // reports it.
    if (entry.State != nsOutOfService) entry.State = nsReleaseRequested;
  }
  SendNodeStatus(node);
}

void TQ584SoftSwitch::DoBlocking(int32_t node, int32_t param) {
  Log(3, "#Q584 SYSTEM# << cmBlocking <Node=" + Num(node) + ">");
  if (!InNodeRange(node) || !Nodes[node].Descriptor) return;
  tNodeTableElement& entry = Nodes[node];
  TCustomMeltarTermination* term = GetNodeTerm(node);
  if (term == nullptr) {
    SendNodeStatus(node);
    return;
  }
  term->BlockParam = param;
  bool sent = false;
  term->RequestBlock(sent);
  if ((entry.Descriptor->TypeCode() & 0xF) == 1) return;
  // As with a release, a node out of service keeps its state even though the block request has
  // been made.
  if (entry.State != nsOutOfService) entry.State = nsBlocked;
  SendNodeStatus(node);
}

void TQ584SoftSwitch::DoHold(int32_t node) {
  Log(3, "#Q584 SYSTEM# << cmHold <Node=" + Num(node) + ">");
  // Takes the node out of its connection but leaves its termination alone, which is what sets a
  // hold apart from a disconnect.
  ReleaseNodeConnection(node, true);
}

// ---------------------------------------------------------------- contexts

TMeltarContext* TQ584SoftSwitch::GetNodeContext(int32_t node, int32_t& contextId, TContextKind& kind) const {
  // A null result comes in two forms that ReleaseNodeConnection tells apart: contextId -1 means no
  // connection was found, and 0 means the newest wait entry names a context that no longer turns
  // up.
  contextId = -1;
  kind = ckNone;
  if (!InNodeRange(node) || !Nodes[node].Descriptor || ContextHolder == nullptr) return nullptr;
  const tNodeTableElement& entry = Nodes[node];
  const int32_t controller = entry.Descriptor->Controller();
  tWaitEntry newest;
  // A pending wait entry wins over entry.ContextId, as it stands for a later change of connection.
  // If its context is not found, the search ends there and does not fall back to the older
  // context.
  if (GetLastWaitConnectionElement(node, newest)) {
    TMeltarContext* context = ContextHolder->Find(controller, newest.ContextId);
    if (context == nullptr) {
      contextId = 0;
      kind = ckNone;
      return nullptr;
    }
    contextId = newest.ContextId;
    kind = newest.Kind;
    return context;
  }
  TMeltarContext* context = ContextHolder->Find(controller, entry.ContextId);
  if (context != nullptr) {
    contextId = context->ContextId;
    kind = ContextKindOf(*context);
  }
  return context;
}

// Takes the node out of its connection without releasing its termination. From a conference only
// this node is removed; any other context is destroyed whole, so the node at its far end gets a
// wait entry too.
void TQ584SoftSwitch::ReleaseNodeConnection(int32_t node, bool report) {
  if (!InNodeRange(node) || !Nodes[node].Descriptor) return;
  tNodeTableElement& entry = Nodes[node];
  if (GetNodeTerm(node) == nullptr) {
    if (report) SendNodeStatus(node);
    return;
  }
  int32_t contextId = -1;
  TContextKind kind = ckNone;
  TMeltarContext* context = GetNodeContext(node, contextId, kind);
  if (context == nullptr) {
    if (!report) return;
    if (contextId == -1) SendNodeStatus(node);
    else AddEmptyWaitConnectionElement(node);  // a stale wait entry: leaving is what is pending
    return;
  }
  if (kind == ckConference) {
    // Conferences are numbered from 0 and their contexts from 1, so context 5 is conference 4.
    RemoveNodeFromConf(contextId - 1, node);
    AddEmptyWaitConnectionElement(node);
    return;
  }
  if (kind == ckVoice) SetNodeFlag(entry.Flags, nfLeftVoice, true);
  int32_t first = -1;
  int32_t second = -1;
  bool listenOnly = false;
  // The pair is read before the destroy request, while the context still stands; the far node is
  // needed afterwards for its wait entry.
  const bool paired = Q584Status::GetConnectionNodes(StatusEnv(), context, first, listenOnly, second);
  bool sent = false;
  context->RequestDestroy(sent);
  // If the request did not go out, the context remains, so no wait entry may be added that says
  // the nodes are leaving it.
  if (!sent) return;
  AddEmptyWaitConnectionElement(node);
  if (!paired) return;
  // Picks the far end whichever side the node is on: for node 7, the pair (7, 9) gives 9 and the
  // pair (3, 7) gives 3.
  AddEmptyWaitConnectionElement(first == node ? second : first);
}
