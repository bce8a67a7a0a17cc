#pragma once
// Commands as the program sends them, built as values and encoded, and an
// outbox that keeps what the simulated controller answers, for the tests of
// the controller itself.
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tools/ctlsimcore/Controller.h"

namespace simtest {

using ctlsim::Bytes;

// Encodes the message built by fill and releases it.
inline Bytes Build(int32_t seq, const std::function<void(Message&)>& fill) {
  Message m{};
  m.protocolIdentifier = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) m.protocolIdentifier = ObjectIdentifier_Concat(m.protocolIdentifier, ObjectIdentifier_Make(1));
  m.seq = seq;
  fill(m);
  ctlsim::Coder coder;
  const std::span<const uint8_t> bytes = coder.Encode(&m);
  Bytes out(bytes.begin(), bytes.end());
  Message_Free(&m);
  return out;
}

inline void Ref(TermReference& ref, bool incoming, int32_t id) {
  ref.index = incoming ? 0 : 1;
  if (incoming)
    ref.incoming = id;
  else
    ref.outgoing = id;
}

inline TermCommand& TermCommandOf(Message& m, bool incoming, int32_t id, int32_t alternative) {
  m.body.index = 1;
  Ref(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = 0;
  m.body.term.pdu.command.index = alternative;
  return m.body.term.pdu.command;
}

// create1 of an outgoing line termination with a called number.
inline Bytes CreateLine(int32_t seq, int32_t id, const std::string& called) {
  return Build(seq, [&](Message& m) {
    TermParams& p = TermCommandOf(m, false, id, 0).create1;
    p.type1_present = 1;
    p.type1.index = 0;
    SignallingParams& s = p.type1.signalling;
    s.calledNumber_present = 1;
    s.calledNumber = ctlsim::NewText(called);
    s.extended_present = 1;
    s.extended.index = 0;
    s.extended.ak = {1, 2};
  });
}

// create1 of a player that the board reads from host:port.
inline Bytes CreatePlayer(int32_t seq, int32_t id, const std::string& host, int32_t port) {
  return Build(seq, [&](Message& m) {
    TermParams& p = TermCommandOf(m, false, id, 0).create1;
    p.type1_present = 1;
    p.type1.index = 3;
    p.type1.player.index = 0;
    p.type1.player.host.iaddr = ctlsim::NewText(host);
    p.type1.player.host.port = port;
  });
}

inline Bytes Release(int32_t seq, bool incoming, int32_t id) {
  return Build(seq, [&](Message& m) { TermCommandOf(m, incoming, id, 1).release = 16; });
}

// activate: -1 empty, else the signalling alternative (0 proceeding, 1 alerting, 2 answer).
inline Bytes Activate(int32_t seq, bool incoming, int32_t id, int32_t signalling) {
  return Build(seq, [&](Message& m) {
    TermActivateParams& a = TermCommandOf(m, incoming, id, 3).activate;
    if (signalling >= 0) {
      a.index = 2;
      a.signalling.index = signalling;
    }
  });
}

struct Member {
  bool incoming;
  int32_t id;
  int32_t stream;
};

// A media command: 0 create1, 1 destroy, 3 add.
inline Bytes Media(int32_t alternative, int32_t ref, const std::vector<Member>& members = {}) {
  return Build(0, [&](Message& m) {
    m.body.index = 0;
    m.body.media.ref = ref;
    m.body.media.pdu.index = 0;
    MediaCommand& c = m.body.media.pdu.command;
    c.index = alternative;
    for (const Member& member : members) {
      ContextUnit u{};
      Ref(u.ref, member.incoming, member.id);
      u.stream = member.stream;
      u.gain_present = 1;
      u.gain = 0x7FFF;
      Context_Append(alternative == 0 ? &c.create1 : &c.add, u);
    }
  });
}

inline Bytes Acp(int32_t alternative, const std::string& resource = "") {
  return Build(0, [&](Message& m) {
    m.body.index = 2;
    m.body.acp.index = 0;
    AcpCommand& c = m.body.acp.command;
    c.index = alternative;
    if (alternative >= 3) {
      ResourceId& r = alternative == 3 ? c.resource_block1 : alternative == 4 ? c.resource_unblock : c.resource_status;
      r.name = ctlsim::NewText(resource);
      r.type1 = 1;
    }
  });
}

// What the controller handed on: packets in value notation with their seq.
class Recorder : public ctlsim::Outbox {
 public:
  void Send(const uint8_t* data, size_t size) override {
    packets.emplace_back(data, data + size);
    lines.push_back(ctlsim::Describe(data, size));
  }
  void Drop() override { ++drops; }
  void OpenStream(int32_t playerId, const std::string& host, int32_t port) override {
    streams.emplace_back(playerId, host, port);
  }
  void Note(const std::string& line) override { notes.push_back(line); }
  // The lines so far, and forget them.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines);
    packets.clear();
    return taken;
  }

  std::vector<Bytes> packets;
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  std::vector<std::tuple<int32_t, std::string, int32_t>> streams;
  int drops = 0;
};

}  // namespace simtest
