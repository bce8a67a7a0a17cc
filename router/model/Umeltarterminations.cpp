/*
 * Turns controller replies and signals into field updates followed by events, and request calls
 * into calls of one global sender. Incoming data is copied into the object first and the event is
 * raised last, so that its receiver reads the new values. Outgoing requests hand over only the
 * object and a code, so anything else a request carries has to be in the fields before the sender
 * runs. An event's receiver may delete the object, which is why a run of several events needs a
 * life watch. The holder at the end owns the objects through two flat pointer tables and deletes
 * what it replaces.
 */
#include "router/model/Umeltarterminations.h"

#include <cstring>

TTermRequestProc TermRequestSender;
TTermEventProc TermEventNotifier;
int32_t TermSerialCounter = 0;

// The limit is tested before the counter is handed out: after 0x7FFFFFE has been returned the
// counter stands at 0x7FFFFFF, and the next call resets it, returns 0 and leaves 1.
int32_t NextTermSerial() {
  if (TermSerialCounter == TermSerialLimit) TermSerialCounter = 0;
  return TermSerialCounter++;
}

// ---------------------------------------------------------------- base

TCustomMeltarTermination::TCustomMeltarTermination(int32_t id, int32_t controller, TRefKind refKind)
    : Id(id), Controller(controller), RefKind(refKind), Serial(NextTermSerial()) {}

// Marks only the innermost watch. Each watch passes the mark to the one around it when it ends, so
// nested watches all learn of the deletion without touching the freed object.
TCustomMeltarTermination::~TCustomMeltarTermination() {
  if (lifeWatch_ != nullptr) *lifeWatch_ = true;
}

// Out of line: inlined into a caller, g++ 12 takes the stored address of the
// watch's flag for a dangling one, though the watch's end takes it back.
TCustomMeltarTermination::tLifeWatch::tLifeWatch(TCustomMeltarTermination& term)
    : term_(term), outer_(term.lifeWatch_) {
  // The initialiser list has already saved the previous pointer in outer_; storing the new one any
  // earlier would cut the chain to the enclosing watch.
  term.lifeWatch_ = &gone_;
}

// Clearing sent first gives a definite false when no sender is installed or when the sender leaves
// it alone.
void TCustomMeltarTermination::Request(TTermRequestCode code, bool& sent) {
  sent = false;
  if (TermRequestSender) TermRequestSender(this, code, sent);
}

// The receiver may delete this termination, so callers make this their last step or hold a
// tLifeWatch across it.
void TCustomMeltarTermination::Notify(TTermEventCode code, bool flag) {
  if (TermEventNotifier) TermEventNotifier(this, code, flag);
}

// A success leaves an older LastError in place, so the event's flag, not LastError, tells how this
// request ended.
void TCustomMeltarTermination::Reply(const tTermReplyResult& result, TTermEventCode code) {
  ApplyResult(result);
  Notify(code, result.Success != 0);
}

// Derived classes run this first and then read their own part of the report. The event is left to
// the caller, which raises it once all layers are filled.
void TCustomMeltarTermination::ApplyParams(const tTermStateInfo& info) {
  State = info.State;
  ContextRef = info.ContextRef;
  MediaStream = info.Media;
  Stream = info.Stream;
  // The count is the size of the destination, 4 bytes, so the report's array must hold at least
  // that many.
  std::memcpy(AllowedStreams, info.AllowedStreams, sizeof AllowedStreams);
  // A report that names no type leaves the kind as it was.
  if (info.Params.Present) Kind = info.Params.Kind;
}

void TCustomMeltarTermination::ApplyResult(const tTermReplyResult& result) {
  if (result.Success == 0) LastError = result.Error;
}

void TCustomMeltarTermination::RequestCreate(bool& sent) { Request(trcCreate, sent); }

void TCustomMeltarTermination::RequestRelease(bool& sent) {
  Request(trcRelease, sent);
  // With no sender installed the earlier ReleaseSent stands, although sent is false by now.
  if (TermRequestSender) ReleaseSent = sent ? 1 : 0;
}

void TCustomMeltarTermination::RequestBlock(bool& sent) { Request(trcBlock, sent); }
void TCustomMeltarTermination::RequestUnblock(bool& sent) { Request(trcUnblock, sent); }
void TCustomMeltarTermination::RequestQuery(bool& sent) { Request(trcQuery, sent); }
void TCustomMeltarTermination::RequestCode3(bool& sent) { Request(trcCode3, sent); }
void TCustomMeltarTermination::RequestCode4(bool& sent) { Request(trcCode4, sent); }
void TCustomMeltarTermination::RequestCode5(bool& sent) { Request(trcCode5, sent); }

void TCustomMeltarTermination::RequestActivate(TActivateVariant variant, bool& sent) {
  // Stored ahead of the request because the sender receives no variant argument. Unlike
  // ModifyVariant it keeps its value afterwards.
  ActivateVariant = variant;
  Request(trcActivate, sent);
}

void TCustomMeltarTermination::RequestCode7(bool& sent) { Request(trcCode7, sent); }
void TCustomMeltarTermination::RequestCode8(bool& sent) { Request(trcCode8, sent); }
void TCustomMeltarTermination::RequestUser2User(bool& sent) { Request(trcUser2User, sent); }

// Calls the sender directly instead of through Request, so that without a sender it returns before
// ModifyVariant is touched.
void TCustomMeltarTermination::RequestModify(TModifyVariant variant, bool& sent) {
  sent = false;
  if (!TermRequestSender) return;
  // The builder reads the variant during the call; it is 0 at all other
  // times, also when the sender throws.
  struct Reset {
    TModifyVariant& variant;
    ~Reset() { variant = modifyNone; }
  } reset{ModifyVariant};
  // Set only once the guard exists, so every way out of the sender's call, an exception included,
  // puts modifyNone back.
  ModifyVariant = variant;
  TermRequestSender(this, trcModify, sent);
}

void TCustomMeltarTermination::OnCreateReply(const tTermReplyResult& r) { Reply(r, tecCreateReply); }
void TCustomMeltarTermination::OnReleaseReply(const tTermReplyResult& r) { Reply(r, tecReleaseReply); }
void TCustomMeltarTermination::OnQueryReply(const tTermReplyResult& r) { Reply(r, tecQueryReply); }
void TCustomMeltarTermination::OnCode3Reply(const tTermReplyResult& r) { Reply(r, tecCode3Reply); }
void TCustomMeltarTermination::OnCode4Reply(const tTermReplyResult& r) { Reply(r, tecCode4Reply); }
void TCustomMeltarTermination::OnCode5Reply(const tTermReplyResult& r) { Reply(r, tecCode5Reply); }
void TCustomMeltarTermination::OnActivateReply(const tTermReplyResult& r) { Reply(r, tecActivateReply); }
void TCustomMeltarTermination::OnCode7Reply(const tTermReplyResult& r) { Reply(r, tecCode7Reply); }
void TCustomMeltarTermination::OnCode8Reply(const tTermReplyResult& r) { Reply(r, tecCode8Reply); }
// Shares its event code with the received text signal, which always passes true; a false flag
// under this code therefore means a failed reply.
void TCustomMeltarTermination::OnUser2UserReply(const tTermReplyResult& r) { Reply(r, tecUser2User); }
void TCustomMeltarTermination::OnModifyReply(const tTermReplyResult& r) { Reply(r, tecModifyReply); }
void TCustomMeltarTermination::OnBlockReply(const tTermReplyResult& r) { Reply(r, tecBlockReply); }
void TCustomMeltarTermination::OnUnblockReply(const tTermReplyResult& r) { Reply(r, tecUnblockReply); }

void TCustomMeltarTermination::OnProceeding(const tTermProceedingParams& params) {
  ProceedingKind = params.Kind;
  RequestMode = params.RequestMode;
  // The flag is false for a DTMF digit and true for every other kind. RequestMode above is
  // replaced by every signal, whatever its kind.
  Notify(tecProceeding, params.Kind != procDtmfDigit);
}

// ApplyParams is virtual, so the fields of the derived class are filled too before the event goes
// out.
void TCustomMeltarTermination::OnInitializing(const tTermStateInfo& info) {
  ApplyParams(info);
  Notify(tecInitializing, true);
}

void TCustomMeltarTermination::OnInfo(const tTermStateInfo& info) {
  ApplyParams(info);
  Notify(tecInfo, true);
}

// Only one of the two fields is written and the other keeps its earlier value; the event's flag
// tells which one belongs to this abort.
void TCustomMeltarTermination::OnAbort(const tTermAbortInfo& info) {
  if (info.Normal != 0) {
    ReleaseCause = info.Cause;
  } else {
    AbortError = info.Error;
  }
  Notify(tecAbort, info.Normal != 0);
}

void TCustomMeltarTermination::OnUser2User(const std::string& text) {
  // The same field holds the text to be sent, so a received text replaces one prepared for
  // RequestUser2User.
  User2UserText = text;
  Notify(tecUser2User, true);
}

// ---------------------------------------------------------------- signalling

TSignallingMeltarTermination::TSignallingMeltarTermination(int32_t id, int32_t controller, TRefKind refKind)
    : TCustomMeltarTermination(id, controller, refKind) {
  Kind = ClassKind;
}

void TSignallingMeltarTermination::ApplyParams(const tTermStateInfo& info) {
  TCustomMeltarTermination::ApplyParams(info);
  // A report without signalling parameters ends here and leaves all call fields as they were.
  const tSignallingParamsEx* sig = info.Params.Present ? info.Params.Signalling() : nullptr;
  if (sig == nullptr) return;
  Group = sig->Group;
  CallerNumber = sig->CallerNumber;
  CalledNumber = sig->CalledNumber;
  CallerCategory = sig->CallerCategory;
  CalledCategory = sig->CalledCategory;
  CallerType = sig->CallerType;
  CalledType = sig->CalledType;
  TxMedium = sig->TxMedium;
  CallState = sig->CallState;
  DtmfDetect = sig->Dtmf;
  // Reset before the check for extended parameters, so that a report without them does not keep
  // the previous kind and payloads. ExtendedParam1, ExtendedParam2 and Remote are not reset and
  // may still hold values from an earlier report.
  ExtendedKind = extNone;
  CurrentPayload = 255;
  PreviousPayload = 255;
  ExtendedPresent = 0;
  const ExtendedParametersEx* ex = sig->Extended;
  if (ex == nullptr) return;
  CurrentPayload = ex->CurrentPayload;
  PreviousPayload = ex->PreviousPayload;
  ExtendedKind = ex->Kind;
  ExtendedPresent = ex->Record != nullptr ? 1 : 0;
  // At most one branch runs. The two number fields are shared: slot and channel in the first case,
  // trunk and timeslot in the second. The IP cases fill only Remote.
  if (const FXSParams* fxs = ex->Fxs()) {
    ExtendedParam1 = fxs->Slot;
    ExtendedParam2 = fxs->Channel;
  } else if (const tTrunkParams* trunk = ex->Trunk()) {
    ExtendedParam1 = trunk->Trunk;
    ExtendedParam2 = trunk->Timeslot;
  } else if (const tH323Params* h323 = ex->H323()) {
    Remote = h323->Remote;
  } else if (const tSIPParams* sip = ex->Sip()) {
    Remote = sip->Remote;
  }
}

// The digits 1 to 9 map to 17 to 25, so '5' gives 17 + 4 = 21; '0' follows the nine as 26 and
// needs its own case. No valid character yields 0, which lets callers use it as "skip".
uint8_t TSignallingMeltarTermination::DigitCodeOf(char c) {
  switch (c) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return static_cast<uint8_t>(17 + (c - '1'));
    case '0': return 26;
    case '*': return 27;
    case '#': return 28;
    case 'F': return 32;
    default: return 0;
  }
}

void TSignallingMeltarTermination::OnProceeding(const tTermProceedingParams& params) {
  // Cleared for every signal, so the two times are nonzero only if the latest signal was a DTMF
  // one that carried them.
  ToneDuration = 0;
  TonePause = 0;
  if (params.Kind == procDtmfDigit) {
    ToneDuration = params.Duration;
    TonePause = params.Pause;
    // These fax tones arrive as digit text. They are passed on in a copy with the kind changed to
    // procFaxTone, so they raise one event flagged true instead of being split into characters.
    if (params.Digit == "ced" || params.Digit == "cng") {
      tTermProceedingParams tone = params;
      tone.Kind = procFaxTone;
      FaxTone = params.Digit;
      TCustomMeltarTermination::OnProceeding(tone);
      return;
    }
    const tLifeWatch watch(*this);
    // Each known character raises its own event: "1x2" gives two, with DigitCode 17 and then 18.
    // Text that is empty or has no known character raises none.
    for (const char c : params.Digit) {
      const uint8_t code = DigitCodeOf(c);
      if (code == 0) continue;
      DigitCode = code;
      TCustomMeltarTermination::OnProceeding(params);
      if (watch.Gone()) return;  // the handler ended the call: nothing left to write to
    }
    // The loop has already raised the events; falling through to the base call would add one more.
    return;
  }
  // Other kinds leave the last number in place.
  if (params.Kind == procNumber) NumberText = params.Number;
  TCustomMeltarTermination::OnProceeding(params);
}

// Only stores the set. Nothing goes out until a modify request with modifyCapabilities is made.
void TSignallingMeltarTermination::SetRtpCapabilities(uint8_t present, const std::array<int32_t, 6>& payloads,
                                                      uint8_t capsByte, const std::string& address, int32_t port) {
  RtpCapsPresent = present;
  CapsPayloads = payloads;
  CapsByte = capsByte;
  CapsAddress = tHostAddress{address, port};
}

uint8_t TSignallingMeltarTermination::GetRtpCapabilities(tHostAddress& address, std::array<int32_t, 6>& payloads,
                                                         uint8_t& capsByte) const {
  address = CapsAddress;
  payloads = CapsPayloads;
  capsByte = CapsByte;
  return RtpCapsPresent;
}

// ---------------------------------------------------------------- RTP

TRTPMeltarTermination::TRTPMeltarTermination(int32_t id, int32_t controller, TRefKind refKind)
    : TCustomMeltarTermination(id, controller, refKind) {
  Kind = ClassKind;
}

void TRTPMeltarTermination::ApplyParams(const tTermStateInfo& info) {
  TCustomMeltarTermination::ApplyParams(info);
  // Without RTP parameters in the report the addresses and payload stay as last reported.
  const tRtpParams* rtp = info.Params.Present ? info.Params.Rtp() : nullptr;
  if (rtp == nullptr) return;
  DestAddress = rtp->Dest.Address;
  DestPort = rtp->Dest.Port;
  SourceAddress = rtp->Source.Address;
  SourcePort = rtp->Source.Port;
  DestName = rtp->Name;
  PacketFactor = rtp->PacketFactor;
  Payload = rtp->Payload;
}

// ---------------------------------------------------------------- modem

TModemMeltarTermination::TModemMeltarTermination(int32_t id, int32_t controller, TRefKind refKind)
    : TCustomMeltarTermination(id, controller, refKind) {
  Kind = ClassKind;
}

// The values are kept before the base call because that call raises the event and its receiver may
// delete the object. Other kinds leave both groups untouched.
void TModemMeltarTermination::OnProceeding(const tTermProceedingParams& params) {
  if (params.Kind == procModemAuth) {
    UserName = params.UserName;
    Password = params.Password;
  } else if (params.Kind == procModemAccounting) {
    OctetsOut = params.OctetsOut;
    OctetsIn = params.OctetsIn;
    PacketsOut = params.PacketsOut;
    PacketsIn = params.PacketsIn;
    AcctTime = params.Time;
  }
  TCustomMeltarTermination::OnProceeding(params);
}

// ---------------------------------------------------------------- BRI operator

TBRIOperMeltarTermination::TBRIOperMeltarTermination(int32_t id, int32_t controller, TRefKind refKind)
    : TCustomMeltarTermination(id, controller, refKind) {
  Kind = ClassKind;
}

// ---------------------------------------------------------------- holder

TTermHolder::TTermHolder()
    : incoming_(new TCustomMeltarTermination*[TableSize]()), outgoing_(new TCustomMeltarTermination*[TableSize]()) {}

// The smart pointers free only the pointer arrays, so the terminations have to be deleted here.
TTermHolder::~TTermHolder() { Clear(); }

// Controllers count from 1 and ids from 0: controller 2 with id 5 gives 1 * 4096 + 5 = 4101, and
// the highest pair, 4 and 4095, gives 16383, the last entry. On false index stays unset, so
// callers must test the result before using it.
bool TTermHolder::Position(int32_t controller, int32_t id, int32_t& index) {
  if (controller < 1 || controller > Controllers || id < 0 || id >= IdsPerController) return false;
  index = (controller - 1) * IdsPerController + id;
  return true;
}

TCustomMeltarTermination* TTermHolder::GetIncomingTerm(int32_t controller, int32_t id) const {
  int32_t index;
  return Position(controller, id, index) ? incoming_[index] : nullptr;
}

TCustomMeltarTermination* TTermHolder::GetOutgoingTerm(int32_t controller, int32_t id) const {
  int32_t index;
  return Position(controller, id, index) ? outgoing_[index] : nullptr;
}

// The table takes ownership of term only when the result is true; after false the caller still
// owns it. One object must not be stored in two entries, since each entry deletes its occupant.
bool TTermHolder::Store(TCustomMeltarTermination** table, int32_t controller, int32_t id,
                        TCustomMeltarTermination* term) {
  int32_t index;
  if (!Position(controller, id, index)) return false;
  TCustomMeltarTermination* old = table[index];
  // Storing the occupant again keeps it: deleting it would leave the entry
  // pointing at freed memory.
  if (old == term) return true;
  // The entry is changed before the old occupant is deleted, so a lookup made during its
  // destruction finds the new one. An empty entry needs no test, as deleting null does nothing.
  table[index] = term;
  delete old;
  return true;
}

bool TTermHolder::SetIncomingTerm(int32_t controller, int32_t id, TCustomMeltarTermination* term) {
  return Store(incoming_.get(), controller, id, term);
}

bool TTermHolder::SetOutgoingTerm(int32_t controller, int32_t id, TCustomMeltarTermination* term) {
  return Store(outgoing_.get(), controller, id, term);
}

void TTermHolder::Clear() {
  for (int32_t controller = 0; controller < Controllers; ++controller) {
    for (TCustomMeltarTermination** table : {incoming_.get(), outgoing_.get()}) {
      for (int32_t id = 0; id < IdsPerController; ++id) {
        TCustomMeltarTermination*& entry = table[controller * IdsPerController + id];
        TCustomMeltarTermination* term = entry;
        // Emptied before the delete, so that a lookup during the destruction finds null and a
        // second Clear deletes nothing twice.
        entry = nullptr;
        delete term;
      }
    }
  }
}
