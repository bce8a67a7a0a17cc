#pragma once
// Commands as the program sends them, built as values and encoded, and an
// outbox that keeps what the simulated controller answers, for the tests of
// the controller itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/TermRef.h"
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

inline TermCommand& TermCommandOf(Message& m, bool incoming, int32_t id, TermCommand_Alternative alternative) {
  m.body.index = MessageBody_term;
  SetTermReference(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = TermControl_command;
  m.body.term.pdu.command.index = alternative;
  return m.body.term.pdu.command;
}

// create1 of an outgoing line termination with a called number.
inline Bytes CreateLine(int32_t seq, int32_t id, const std::string& called) {
  return Build(seq, [&](Message& m) {
    TermParams& p = TermCommandOf(m, false, id, TermCommand_create1).create1;
    p.type1_present = 1;
    p.type1.index = TermType_signalling;
    SignallingParams& s = p.type1.signalling;
    s.calledNumber_present = 1;
    s.calledNumber = ctlsim::NewText(called);
    s.extended_present = 1;
    s.extended.index = ExtendedParameters_ak;
    s.extended.ak = {1, 2};
  });
}

// create1 of a player that the board reads from host:port.
inline Bytes CreatePlayer(int32_t seq, int32_t id, const std::string& host, int32_t port) {
  return Build(seq, [&](Message& m) {
    TermParams& p = TermCommandOf(m, false, id, TermCommand_create1).create1;
    p.type1_present = 1;
    p.type1.index = TermType_player;
    p.type1.player.index = PlayerParams_host;
    p.type1.player.host.iaddr = ctlsim::NewText(host);
    p.type1.player.host.port = port;
  });
}

inline Bytes Release(int32_t seq, bool incoming, int32_t id) {
  return Build(seq, [&](Message& m) { TermCommandOf(m, incoming, id, TermCommand_release).release = 16; });
}

// activate: empty without a signalling alternative.
inline Bytes Activate(int32_t seq, bool incoming, int32_t id,
                      std::optional<SignallingActivateParams_Alternative> signalling = std::nullopt) {
  return Build(seq, [&](Message& m) {
    TermActivateParams& a = TermCommandOf(m, incoming, id, TermCommand_activate).activate;
    if (signalling) {
      a.index = TermActivateParams_signalling;
      a.signalling.index = *signalling;
    }
  });
}

struct Member {
  bool incoming;
  int32_t id;
  int32_t stream;
};

// A media command: create1, destroy or add.
inline Bytes Media(MediaCommand_Alternative alternative, int32_t ref, const std::vector<Member>& members = {}) {
  return Build(0, [&](Message& m) {
    m.body.index = MessageBody_media;
    m.body.media.ref = ref;
    m.body.media.pdu.index = MediaControl_command;
    MediaCommand& c = m.body.media.pdu.command;
    c.index = alternative;
    for (const Member& member : members) {
      ContextUnit u{};
      SetTermReference(u.ref, member.incoming, member.id);
      u.stream = static_cast<Stream>(member.stream);
      u.gain_present = 1;
      u.gain = 0x7FFF;
      Context_Append(alternative == MediaCommand_create1 ? &c.create1 : &c.add, u);
    }
  });
}

// A management command; the resource commands name the resource.
inline Bytes Acp(AcpCommand_Alternative alternative, const std::string& resource = "") {
  return Build(0, [&](Message& m) {
    m.body.index = MessageBody_acp;
    m.body.acp.index = AcpPDU_command;
    AcpCommand& c = m.body.acp.command;
    c.index = alternative;
    ResourceId* r = alternative == AcpCommand_resource_block1    ? &c.resource_block1
                    : alternative == AcpCommand_resource_unblock ? &c.resource_unblock
                    : alternative == AcpCommand_resource_status  ? &c.resource_status
                                                                 : nullptr;
    if (r != nullptr) {
      r->name = ctlsim::NewText(resource);
      r->type1 = ResourceType_media;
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
