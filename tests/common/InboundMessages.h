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

namespace inbound {

using Bytes = std::vector<uint8_t>;

// Upper-case hex without blanks, as the simulator's scripts take packets.
inline std::string HexOf(const Bytes& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

// Choice positions.
enum : int32_t {
  kBodyMedia = 0,
  kBodyTerm = 1,
  kRefIncoming = 0,
  kRefOutgoing = 1,
  kControlCommand = 0,
  kControlResponse = 1,
  kControlSignal = 2,
  kCommandModify = 5,
  kSignalProceeding = 0,
  kSignalInitializing = 1,
  kSignalInfo = 2,
  kSignalAbort = 3,
  kSignalUser2User = 4,
  kTypeSignalling = 0,
  kTypeModem = 1,
  kTypeRtp = 2,
  kExtAk = 0,
  kExtPacket = 1,
  kExtTrunk = 2,
  kDetailsH323 = 0,
  kMediaResponse = 1,
  kMediaSignal = 2,
};

// Term response alternatives, in their order.
enum TermResponseKind : int32_t { rCreate, rRelease, rQuery, rActivate, rUser2User, rModify, rDebug };
// Media response alternatives.
enum MediaResponseKind : int32_t { mCreate, mDestroy, mQuery, mAdd };

// A coder text "T" + text, owned by the message it goes into.
inline Charstring Text(const std::string& text) {
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = 'T';
  std::memcpy(block + 1, text.data(), text.size());
  return block;
}

inline Message Envelope(int32_t seq, int32_t body) {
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

inline void SetRef(TermReference& ref, bool incoming, int32_t id) {
  ref.index = incoming ? kRefIncoming : kRefOutgoing;
  if (incoming)
    ref.incoming = id;
  else
    ref.outgoing = id;
}

inline Message TermEnvelope(int32_t seq, bool incoming, int32_t id, int32_t control) {
  Message m = Envelope(seq, kBodyTerm);
  SetRef(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = control;
  return m;
}

// A response; error < 0 gives success, else fail with that TermError.
inline Bytes TermReply(TermResponseKind kind, int32_t seq, bool incoming, int32_t id, int32_t error) {
  Message m = TermEnvelope(seq, incoming, id, kControlResponse);
  ::TermResponse& r = m.body.term.pdu.response;
  r.index = kind;
  TermResult& result = r.create1;  // every alternative is a TermResult
  if (error < 0) {
    result.index = 0;
  } else {
    result.index = 1;
    result.fail = error;
  }
  return Encode(m);
}

// What a state report's parameters name.
enum class Reported { None, Fxs, Trunk, H323, Rtp, Modem };

inline void FillParams(TermParams& params, Reported kind) {
  if (kind == Reported::None) return;
  params.type1_present = 1;
  if (kind == Reported::Modem) {
    params.type1.index = kTypeModem;
    params.type1.modem.cid = Text("1");
    params.type1.modem.cdid = Text("2");
    return;
  }
  if (kind == Reported::Rtp) {
    params.type1.index = kTypeRtp;
    params.type1.rtp.payload = 8;
    params.type1.rtp.dhost.iaddr = Text("10.0.0.5");
    params.type1.rtp.dhost.port = 4000;
    return;
  }
  params.type1.index = kTypeSignalling;
  SignallingParams& sig = params.type1.signalling;
  sig.group = 3;
  sig.txMedium = 1;
  sig.callerNumber_present = 1;
  sig.callerNumber = Text("1234");
  sig.extended_present = 1;
  if (kind == Reported::Fxs) {
    sig.extended.index = kExtAk;
    sig.extended.ak.slot = 1;
    sig.extended.ak.channel1 = 2;
  } else if (kind == Reported::Trunk) {
    sig.extended.index = kExtTrunk;
    sig.extended.trunk.trunk = 4;
    sig.extended.trunk.timeslot = 5;
  } else {
    sig.extended.index = kExtPacket;
    sig.extended.packet.details_present = 1;
    sig.extended.packet.details.index = kDetailsH323;
  }
}

// An initializing or info signal.
inline Bytes StateSignal(int32_t signal, bool incoming, int32_t id, Reported kind, int32_t cref) {
  Message m = TermEnvelope(0, incoming, id, kControlSignal);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = signal;
  TermInformation& info = s.initializing;  // info has the same layout
  info.state1.index = 0;  // inactive
  info.stream = 3;
  info.media = 3;
  info.allowedStreams = AllowedStreams_Make(1);
  FillParams(info.params, kind);
  info.cref = cref;
  return Encode(m);
}

inline Bytes Initializing(bool incoming, int32_t id, Reported kind, int32_t cref = 0) {
  return StateSignal(kSignalInitializing, incoming, id, kind, cref);
}
inline Bytes Info(bool incoming, int32_t id, Reported kind, int32_t cref) {
  return StateSignal(kSignalInfo, incoming, id, kind, cref);
}

// Abort alternative 0 normal (value: cause), 1 abnormal (value: TermError),
// 2 refer.
inline Bytes Abort(bool incoming, int32_t id, int32_t alternative, int32_t value) {
  Message m = TermEnvelope(0, incoming, id, kControlSignal);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = kSignalAbort;
  s.abort.index = alternative;
  if (alternative == 0) s.abort.normal = value;
  if (alternative == 1) s.abort.abnormal = value;
  if (alternative == 2) s.abort.refer = Text("elsewhere");
  return Encode(m);
}

inline Bytes User2User(bool incoming, int32_t id, const std::string& octets) {
  Message m = TermEnvelope(0, incoming, id, kControlSignal);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = kSignalUser2User;
  s.user2user.length = static_cast<int32_t>(octets.size());
  if (!octets.empty()) {
    s.user2user.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(octets.size())));
    std::memcpy(s.user2user.data, octets.data(), octets.size());
  }
  return Encode(m);
}

// A number proceeding.
inline Bytes NumberProceeding(bool incoming, int32_t id, const std::string& number) {
  Message m = TermEnvelope(0, incoming, id, kControlSignal);
  TermSignal& s = m.body.term.pdu.signal1;
  s.index = kSignalProceeding;
  s.proceeding.index = 0;             // signalling
  s.proceeding.signalling.index = 2;  // number
  s.proceeding.signalling.number = Text(number);
  return Encode(m);
}

inline Message MediaEnvelope(int32_t ref, int32_t control) {
  Message m = Envelope(0, kBodyMedia);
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
inline Bytes MediaReply(MediaResponseKind kind, int32_t ref, const std::vector<tFailure>& failures = {},
                        int32_t mediaError = -1) {
  Message m = MediaEnvelope(ref, kMediaResponse);
  MediaResponse& r = m.body.media.pdu.response;
  r.index = kind;
  MediaResult& result = kind == mCreate ? r.create1 : kind == mDestroy ? r.destroy : r.add;
  if (failures.empty() && mediaError < 0) {
    result.index = 0;
  } else if (!failures.empty()) {
    result.index = 1;
    result.fail.index = 0;
    for (const tFailure& f : failures) {
      MediaTermError e{};
      SetRef(e.ref, f.incoming, f.id);
      e.cause = f.error;
      MediaTermErrors_Append(&result.fail.termination, e);
    }
  } else {
    result.index = 1;
    result.fail.index = 1;
    result.fail.media = mediaError;
  }
  return Encode(m);
}

// A query answer: success with one member per kind given, or fail.
inline Bytes MediaQueryReply(int32_t ref, bool success, const std::vector<Reported>& members = {}) {
  Message m = MediaEnvelope(ref, kMediaResponse);
  MediaResponse& r = m.body.media.pdu.response;
  r.index = mQuery;
  r.query.index = success ? 0 : 1;
  if (success) {
    int32_t id = 1;
    for (Reported kind : members) {
      ContextUnit unit{};
      SetRef(unit.ref, true, id++);
      unit.stream = 3;
      unit.params_present = 1;
      FillParams(unit.params, kind);
      Context_AppendNodes(&r.query.success, Context_Make(unit));
    }
  }
  return Encode(m);
}

inline Bytes MediaAbort(int32_t ref, int32_t mediaError) {
  Message m = MediaEnvelope(ref, kMediaSignal);
  m.body.media.pdu.signal1.index = 0;
  m.body.media.pdu.signal1.abort = mediaError;
  return Encode(m);
}

}  // namespace inbound
