#pragma once
// Plain records into which the router converts the parts of a received
// termination or media message that the model needs. The terminations,
// contexts and plug-ins read these records, never protocol values, so this
// header includes no protocol header; the conversions are in
// Uroutingconvert.h. A record lives for the handling of one message: the
// conversion creates it, the dispatcher releases it right after the model
// call.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Enums.h"

// The model's named values are scoped enums over a byte (platform/Enums.h),
// their names brought into the enclosing scope.

// Reference kinds: the table a termination is addressed in.
enum class TRefKind : uint8_t {
  refOutgoing = 0,
  refIncoming = 1,
};
using enum TRefKind;

struct tHostAddress {
  std::string Address;  // marker removed
  int32_t Port = 0;
};

// Request modes: the first four are the positions of the reported request
// mode's alternatives; a rejection follows them.
enum class TRequestMode : uint8_t {
  requestModeVariants = 0,
  requestModeSuspend = 1,
  requestModeResume = 2,
  requestModeTransfer = 3,
  requestModeReject = 4,
};
using enum TRequestMode;

// Request-mode information of a proceeding.
struct tRequestModeInfo {
  TRequestMode Mode = requestModeVariants;
  std::string TransferAddress;
  // "payload=address:port" or "payload=" per variant, comma separated.
  std::string Variants;
  std::string RejectText;
};

struct tTermReplyResult {
  uint8_t Success = 0;  // 1 when the result is success
  uint8_t Error = 0;    // TermError of a failure; not written on success
};

// Number type kinds. Not the positions of the number type's alternatives
// (SS7 is the first of those): 0 stands for none.
enum class TNumberKind : uint8_t {
  numberKindNone = 0,  // also CAS
  numberKindSs7 = 1,
  numberKindIsdn = 2,
};
using enum TNumberKind;

// ISDN type of number, the protocol's ISDN number type of three bits (0..7);
// a port command's field has four, and a value above the last is refused
// where the command is read. Only the items read by name are named here.
enum class TIsdnNumberType : int8_t {
  isdnTypeUnknown = 0,
  isdnTypeNational = 2,
  isdnTypeLast = 7,
};
using enum TIsdnNumberType;

// Number type in seven bytes; all 0 when absent.
struct tNumberTypeInfo {
  TNumberKind Kind = numberKindNone;
  uint8_t Ss7Nature = 0;
  uint8_t Ss7Routing = 0;  // 0 or 1
  uint8_t Ss7Plan = 0;
  TIsdnNumberType IsdnType = isdnTypeUnknown;
  uint8_t IsdnPlan = 0;
  // Never filled from a received value; bit 7 set when a screening indicator
  // is to be sent, its value in the low bits.
  uint8_t Screening = 0;
};
static_assert(sizeof(tNumberTypeInfo) == 7, "the seven bytes of a number type, kind first");

struct FXSParams {
  int32_t Slot = 0;
  int32_t Channel = 0;
};

// The trunk record of the extended parameters (the protocol's own value type
// has the name TrunkParams).
struct tTrunkParams {
  int32_t Trunk = 0;
  int32_t Timeslot = 0;
};

struct tH323Params {
  uint8_t Present = 0;  // 1 when the remote address was reported
  tHostAddress Remote;
};

struct tSIPParams {
  uint8_t Present = 0;
  tHostAddress Remote;
};

// Extended kinds.
enum class TExtendedKind : uint8_t {
  extFXS = 0,
  extH323 = 1,
  extTrunk = 2,
  extSIP = 3,
  extNone = 255,
};
using enum TExtendedKind;

struct ExtendedParametersEx {
  TExtendedKind Kind = extNone;
  uint8_t CurrentPayload = 255;
  uint8_t PreviousPayload = 255;
  // FXSParams, tTrunkParams, tH323Params or tSIPParams by kind; null for none.
  void* Record = nullptr;

  FXSParams* Fxs() const { return Kind == extFXS ? static_cast<FXSParams*>(Record) : nullptr; }
  tTrunkParams* Trunk() const { return Kind == extTrunk ? static_cast<tTrunkParams*>(Record) : nullptr; }
  tH323Params* H323() const { return Kind == extH323 ? static_cast<tH323Params*>(Record) : nullptr; }
  tSIPParams* Sip() const { return Kind == extSIP ? static_cast<tSIPParams*>(Record) : nullptr; }
};

// Call states, the values of the protocol's CallState: how far a call has
// come.
enum class TCallState : uint8_t {
  callStateCalling = 0,
  callStateProceeding = 1,
  callStateAlerting = 2,
  callStateAnswer = 3,
};
using enum TCallState;

struct tSignallingParamsEx {
  int32_t Group = 0;
  int32_t CallerCategory = -1;  // -1 absent
  std::string CallerNumber;
  tNumberTypeInfo CallerType;
  int32_t CalledCategory = -1;
  std::string CalledNumber;
  tNumberTypeInfo CalledType;
  uint8_t Dtmf = 0;  // the dtmf component of the parameters, 0 when absent
  uint8_t TxMedium = 0;
  ExtendedParametersEx* Extended = nullptr;
  TCallState CallState = callStateProceeding;  // when absent
};

struct tRtpParams {
  uint8_t Payload = 0;
  tHostAddress Dest;
  tHostAddress Source;  // empty and 0 when absent
  std::string Name;     // empty when absent
  int32_t PacketFactor = 0;
};

struct BRIOperParameters {
  int32_t Slot = 0;
  int32_t Channel = 0;
};

// Termination kinds, the alternatives of the reported termination type.
enum class TTermKind : uint8_t {
  termKindSignalling = 0,
  termKindModem = 1,
  termKindRtp = 2,
  termKindPlayer = 3,
  termKindBriOper = 4,
  termKindTrunk = 5,
  termKindSpy = 6,
};
using enum TTermKind;

// The converted termination type. The record is owned: ReleaseTermParams
// frees it, so the record is never copied.
struct tTermTypeParams {
  tTermTypeParams() = default;
  tTermTypeParams(const tTermTypeParams&) = delete;
  tTermTypeParams& operator=(const tTermTypeParams&) = delete;

  // 1 when the parameters named a type; without one there is no kind and no
  // record.
  uint8_t Present = 0;
  TTermKind Kind = termKindSignalling;
  // tSignallingParamsEx (signalling), tRtpParams (RTP), BRIOperParameters
  // (BRI operator); null for the other kinds.
  void* Record = nullptr;

  tSignallingParamsEx* Signalling() const {
    return Kind == termKindSignalling ? static_cast<tSignallingParamsEx*>(Record) : nullptr;
  }
  tRtpParams* Rtp() const { return Kind == termKindRtp ? static_cast<tRtpParams*>(Record) : nullptr; }
  BRIOperParameters* BriOper() const {
    return Kind == termKindBriOper ? static_cast<BRIOperParameters*>(Record) : nullptr;
  }
};

// Termination states, the alternatives of the reported state.
enum class TTermState : uint8_t {
  termStateInactive = 0,
  termStateActive = 1,
  termStateSuspended = 2,
};
using enum TTermState;

// Media streams, the values of the protocol's Stream: the way a termination
// or a context member carries media.
enum class TMediaStream : uint8_t {
  streamNeither = 0,
  streamInput = 1,
  streamOutput = 2,
  streamBoth = 3,
};
using enum TMediaStream;

struct tTermStateInfo {
  TTermState State = termStateInactive;
  TMediaStream Media = streamNeither;
  TMediaStream Stream = streamNeither;
  uint8_t AllowedStreams[4] = {0, 0, 0, 0};
  tTermTypeParams Params;
  int32_t ContextRef = 0;
};

// Proceeding kinds.
enum class TProceedingKind : uint8_t {
  procDtmfDigit = 0,
  procNumber = 1,
  procModemAuth = 2,
  procModemAccounting = 3,
  procRequestMode = 4,
  procFaxTone = 5,  // set by the signalling kind for "ced" and "cng"
  // A proceeding of no kind above (voice activity, an in-band signal tone,
  // a later alternative).
  procOther = 255,
};
using enum TProceedingKind;

struct tTermProceedingParams {
  TProceedingKind Kind = procOther;
  std::string Digit;
  std::string Number;
  std::string UserName;
  std::string Password;
  int64_t OctetsOut = 0;
  int64_t OctetsIn = 0;
  int64_t PacketsOut = 0;
  int64_t PacketsIn = 0;
  int64_t Time = 0;
  tRequestModeInfo RequestMode;
  int32_t Duration = 0;
  int32_t Pause = 0;
};

// One termination named by a failed media reply.
struct tMediaTermFailure {
  int32_t TermId = 0;
  TRefKind RefKind = refOutgoing;
  uint8_t Error = 0;    // TermError
};

// A converted media result.
struct tMediaReplyResult {
  uint8_t Success = 0;
  uint8_t PerTermination = 0;  // the failure names terminations
  std::vector<tMediaTermFailure> Failures;
  uint8_t MediaError = 0;  // when the failure is not per termination
};

// Frees the record and its sub-records; out holds none afterwards.
void ReleaseTermParams(tTermTypeParams& params);
// Frees the failure list.
void ReleaseMediaResult(tMediaReplyResult& result);
