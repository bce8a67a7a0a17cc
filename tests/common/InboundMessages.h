#pragma once
// Controller packets of termination and media messages, built as values and
// encoded with the protocol library, for the router's inbound tests and the
// runs of the program that receive them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"
#include "protocol/TermRef.h"

namespace inbound {

using Bytes = std::vector<uint8_t>;

// Upper-case hex without blanks, as the simulator's scripts take packets.
inline std::string HexOf(const Bytes& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

// A coder text "T" + text, owned by the message it goes into.
inline Charstring Text(const std::string& text) {
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = 'T';
  std::memcpy(block + 1, text.data(), text.size());
  return block;
}

inline Message Envelope(int32_t seq, MessageBody_Alternative body) {
  Message m{};
  ObjectIdentifier id = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(1));
  m.protocolIdentifier = id;
  m.seq = seq;
  m.body.index = body;
  return m;
}

// Encodes and releases the message; empty when it does not encode.
inline Bytes Encode(Message& message) {
  Bytes out = PEREncodeMessageBytes(&message);
  Message_Free(&message);
  return out;
}

// Decodes the packet into message (released first), as the router does;
// the decoder's return code.
inline int Decode(const Bytes& packet, Message& message) {
  Message_Free(&message);
  SmlBufOwner buffer;
  return PERDecodeMessageFrom(buffer, packet.data(), packet.size(), &message);
}

inline Message TermEnvelope(int32_t seq, bool incoming, int32_t id, TermControl_Alternative control) {
  Message m = Envelope(seq, MessageBody_term);
  SetTermReference(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = control;
  return m;
}

// A response; error < 0 gives success, else fail with that TermError.
inline Bytes TermReply(TermResponse_Alternative kind, int32_t seq, bool incoming, int32_t id, int32_t error) {
  Message m = TermEnvelope(seq, incoming, id, TermControl_response);
  ::TermResponse& r = m.body.term.pdu.response;
  r.index = kind;
  TermResult& result = r.create1;  // every alternative is a TermResult
  if (error < 0) {
    result.index = TermResult_success;
  } else {
    result.index = TermResult_fail;
    result.fail = static_cast<TermError>(error);
  }
  return Encode(m);
}

// What a state report's parameters name.
enum class Reported { None, Fxs, Trunk, H323, Rtp, Modem };

inline void FillParams(TermParams& params, Reported kind) {
  if (kind == Reported::None) return;
  params.type1_present = 1;
  if (kind == Reported::Modem) {
    params.type1.index = TermType_modem;
    params.type1.modem.cid = Text("1");
    params.type1.modem.cdid = Text("2");
    return;
  }
  if (kind == Reported::Rtp) {
    params.type1.index = TermType_rtp;
    params.type1.rtp.payload = static_cast<Payload>(8);
    params.type1.rtp.dhost.iaddr = Text("10.0.0.5");
    params.type1.rtp.dhost.port = 4000;
    return;
  }
  params.type1.index = TermType_signalling;
  SignallingParams& sig = params.type1.signalling;
  sig.group = 3;
  sig.txMedium = static_cast<TMR>(1);
  sig.callerNumber_present = 1;
  sig.callerNumber = Text("1234");
  sig.extended_present = 1;
  if (kind == Reported::Fxs) {
    sig.extended.index = ExtendedParameters_ak;
    sig.extended.ak.slot = 1;
    sig.extended.ak.channel1 = 2;
  } else if (kind == Reported::Trunk) {
    sig.extended.index = ExtendedParameters_trunk;
    sig.extended.trunk.trunk = 4;
    sig.extended.trunk.timeslot = 5;
  } else {
    sig.extended.index = ExtendedParameters_packet;
    sig.extended.packet.details_present = 1;
    sig.extended.packet.details.index = PacketParamsDetails_h323;
  }
}

// An initializing or info signal.
inline Bytes StateSignal(TermSignal_Alternative signal, bool incoming, int32_t id, Reported kind, int32_t cref) {
  Message m = TermEnvelope(0, incoming, id, TermControl_signal1);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = signal;
  TermInformation& info = s.initializing;  // info has the same layout
  info.state1.index = TermState_inactive;
  info.stream = static_cast<Stream>(3);
  info.media = static_cast<Stream>(3);
  info.allowedStreams = AllowedStreams_Make(Stream_input1);
  FillParams(info.params, kind);
  info.cref = cref;
  return Encode(m);
}

inline Bytes Initializing(bool incoming, int32_t id, Reported kind, int32_t cref = 0) {
  return StateSignal(TermSignal_initializing, incoming, id, kind, cref);
}
inline Bytes Info(bool incoming, int32_t id, Reported kind, int32_t cref) {
  return StateSignal(TermSignal_info, incoming, id, kind, cref);
}

// The value is the cause of a normal abort, the TermError of an abnormal one.
inline Bytes Abort(bool incoming, int32_t id, TermAbortCause_Alternative alternative, int32_t value) {
  Message m = TermEnvelope(0, incoming, id, TermControl_signal1);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = TermSignal_abort;
  s.abort.index = alternative;
  if (alternative == TermAbortCause_normal) s.abort.normal = value;
  if (alternative == TermAbortCause_abnormal) s.abort.abnormal = static_cast<TermError>(value);
  if (alternative == TermAbortCause_refer) s.abort.refer = Text("elsewhere");
  return Encode(m);
}

inline Bytes User2User(bool incoming, int32_t id, const std::string& octets) {
  Message m = TermEnvelope(0, incoming, id, TermControl_signal1);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = TermSignal_user2user;
  s.user2user.length = static_cast<int32_t>(octets.size());
  if (!octets.empty()) {
    s.user2user.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(octets.size())));
    std::memcpy(s.user2user.data, octets.data(), octets.size());
  }
  return Encode(m);
}

// A number proceeding.
inline Bytes NumberProceeding(bool incoming, int32_t id, const std::string& number) {
  Message m = TermEnvelope(0, incoming, id, TermControl_signal1);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = TermSignal_proceeding;
  s.proceeding.index = TermProceeding_signalling;
  s.proceeding.signalling.index = SignallingProceeding_number;
  s.proceeding.signalling.number = Text(number);
  return Encode(m);
}

inline Message MediaEnvelope(int32_t ref, MediaControl_Alternative control) {
  Message m = Envelope(0, MessageBody_media);
  m.body.media.ref = ref;
  m.body.media.pdu.index = control;
  return m;
}

struct tFailure {
  bool incoming;
  int32_t id;
  int32_t error;
};

// create1, destroy or add; success when there are no failures and
// mediaError < 0.
inline Bytes MediaReply(MediaResponse_Alternative kind, int32_t ref, const std::vector<tFailure>& failures = {},
                        int32_t mediaError = -1) {
  Message m = MediaEnvelope(ref, MediaControl_response);
  MediaResponse& r = m.body.media.pdu.response;
  r.index = kind;
  MediaResult& result = kind == MediaResponse_create1 ? r.create1 : kind == MediaResponse_destroy ? r.destroy : r.add;
  if (failures.empty() && mediaError < 0) {
    result.index = MediaResult_success;
  } else if (!failures.empty()) {
    result.index = MediaResult_fail;
    result.fail.index = MediaErrorCause_termination;
    for (const tFailure& f : failures) {
      MediaTermError e{};
      SetTermReference(e.ref, f.incoming, f.id);
      e.cause = static_cast<TermError>(f.error);
      MediaTermErrors_Append(&result.fail.termination, e);
    }
  } else {
    result.index = MediaResult_fail;
    result.fail.index = MediaErrorCause_media;
    result.fail.media = static_cast<MediaError>(mediaError);
  }
  return Encode(m);
}

// A query answer: success with one member per kind given, or fail.
inline Bytes MediaQueryReply(int32_t ref, bool success, const std::vector<Reported>& members = {}) {
  Message m = MediaEnvelope(ref, MediaControl_response);
  MediaResponse& r = m.body.media.pdu.response;
  r.index = MediaResponse_query;
  r.query.index = success ? MediaInfoResult_success : MediaInfoResult_fail;
  if (success) {
    int32_t id = 1;
    for (Reported kind : members) {
      ContextUnit unit{};
      SetTermReference(unit.ref, true, id++);
      unit.stream = static_cast<Stream>(3);
      unit.params_present = 1;
      FillParams(unit.params, kind);
      Context_AppendNodes(&r.query.success, Context_Make(unit));
    }
  }
  return Encode(m);
}

inline Bytes MediaAbort(int32_t ref, int32_t mediaError) {
  Message m = MediaEnvelope(ref, MediaControl_signal1);
  m.body.media.pdu.signal1.index = MediaSignal_abort;
  m.body.media.pdu.signal1.abort = static_cast<MediaError>(mediaError);
  return Encode(m);
}

}  // namespace inbound
