#pragma once
// The model's copies of the protocol's items. Each model type is tied to its
// protocol type by SameNumber, and crosses to it and back only by the
// conversions beside its tie, never by a cast where it is used. Like
// Uroutingconvert.h, for the router's and the model's sources alone: the
// model's and the plug-ins' headers reach no protocol header.
#include "platform/Enums.h"
#include "protocol/AcpModule.h"
#include "protocol/CommonModule.h"
#include "protocol/TermModule.h"
#include "router/model/Umeltaracp.h"
#include "router/model/Uroutingrecords.h"

// The termination kind is the reported type's alternative.
static_assert(SameNumber(termKindSignalling, TermType_signalling) && SameNumber(termKindModem, TermType_modem) &&
              SameNumber(termKindRtp, TermType_rtp) && SameNumber(termKindPlayer, TermType_player) &&
              SameNumber(termKindBriOper, TermType_briOper) && SameNumber(termKindTrunk, TermType_trunk) &&
              SameNumber(termKindSpy, TermType_spy));
constexpr TTermKind ModelItem(TermType_Alternative kind) { return static_cast<TTermKind>(Underlying(kind)); }

// So is the termination state.
static_assert(SameNumber(termStateInactive, TermState_inactive) && SameNumber(termStateActive, TermState_active1) &&
              SameNumber(termStateSuspended, TermState_suspended));
constexpr TTermState ModelItem(TermState_Alternative state) { return static_cast<TTermState>(Underlying(state)); }

// The media streams and call states are the protocol's items.
static_assert(SameNumber(streamNeither, Stream_neither) && SameNumber(streamInput, Stream_input1) &&
              SameNumber(streamOutput, Stream_output1) && SameNumber(streamBoth, Stream_both));
constexpr TMediaStream ModelItem(Stream stream) { return static_cast<TMediaStream>(Underlying(stream)); }
constexpr Stream ProtocolItem(TMediaStream stream) { return static_cast<Stream>(Underlying(stream)); }

static_assert(SameNumber(callStateCalling, CallState_calling) &&
              SameNumber(callStateProceeding, CallState_proceeding) &&
              SameNumber(callStateAlerting, CallState_alerting) && SameNumber(callStateAnswer, CallState_answer));
constexpr TCallState ModelItem(CallState state) { return static_cast<TCallState>(Underlying(state)); }

// So are the ISDN number types.
static_assert(SameNumber(isdnTypeUnknown, ISDN_NumberType_INLINE_0_unknown) &&
              SameNumber(isdnTypeNational, ISDN_NumberType_INLINE_0_national) &&
              SameNumber(isdnTypeLast, ISDN_NumberType_INLINE_0_reserved2));
constexpr TIsdnNumberType ModelItem(ISDN_NumberType_INLINE_0 type) {
  return static_cast<TIsdnNumberType>(Underlying(type));
}
constexpr ISDN_NumberType_INLINE_0 ProtocolItem(TIsdnNumberType type) {
  return static_cast<ISDN_NumberType_INLINE_0>(Underlying(type));
}

// A resource type names no items in the model: the plug-in's number is the
// protocol's item as it stands.
constexpr ResourceType ProtocolItem(TResourceType type) { return static_cast<ResourceType>(Underlying(type)); }
