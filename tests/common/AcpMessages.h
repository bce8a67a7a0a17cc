#pragma once
// Controller-management messages as a controller sends them, built with the
// protocol library, and their PER encodings.
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"

namespace acpmsg {

using Bytes = std::vector<uint8_t>;

inline Charstring Text(const std::string& text) {
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = 'T';
  std::memcpy(block + 1, text.data(), text.size());
  return block;
}

inline SequenceOf Integers(const std::vector<int32_t>& values) {
  SequenceOf list{};
  for (int32_t v : values) {
    auto* node = static_cast<SequenceOfNode*>(Value_Alloc(SEQUENCE_OF_NODE_VALUE_OFFSET + sizeof(int32_t)));
    *static_cast<int32_t*>(SequenceOfNodeValue(node)) = v;
    if (list.tail != nullptr)
      list.tail->next = node;
    else
      list.head = node;
    list.tail = node;
    ++list.length;
  }
  list.isVariable = 1;
  return list;
}

// A message owns its heap parts; Message_Free releases them.
struct Msg {
  Message m{};
  Msg() {
    m.protocolIdentifier = ObjectIdentifier_Make(1);
    for (int i = 0; i < 7; ++i)
      m.protocolIdentifier = ObjectIdentifier_Concat(m.protocolIdentifier, ObjectIdentifier_Make(1));
    m.body.index = MessageBody_acp;
  }
  ~Msg() { Message_Free(&m); }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  AcpPDU& Acp() { return m.body.acp; }
  AcpSignal& Signal(AcpSignal_Alternative index) {
    m.body.acp.index = AcpPDU_signal1;
    m.body.acp.signal1.index = index;
    return m.body.acp.signal1;
  }
};

inline void Trunk(Msg& msg, int32_t trunk, int32_t state) {
  TrunkStatus& t = msg.Signal(AcpSignal_trunk).trunk;
  t.trunk = trunk;
  t.state1 = static_cast<TrunkState>(state);
  t.name = Text("E1");
}

inline void IsdnLink(Msg& msg, int32_t trunk, int32_t timeslot, const std::vector<int32_t>& groups, int32_t lapd) {
  LinkInfo& l = msg.Signal(AcpSignal_link).link;
  l.trunk = trunk;
  l.timeslot = timeslot;
  l.group = Integers(groups);
  l.ext_info.index = ExtLinkInfo_isdn;
  l.ext_info.isdn.lapdState = static_cast<LAPDState>(lapd);
}

inline void Ss7Link(Msg& msg, int32_t trunk, int32_t timeslot, const std::vector<int32_t>& groups, int32_t state) {
  LinkInfo& l = msg.Signal(AcpSignal_link).link;
  l.trunk = trunk;
  l.timeslot = timeslot;
  l.group = Integers(groups);
  l.ext_info.index = ExtLinkInfo_ss7;
  l.ext_info.ss7.ss7state = static_cast<SS7State>(state);
}

inline void ExtBoard(Msg& msg, int32_t slot, bool active, int32_t channels, const std::string& version) {
  ExtensionBoard& e = msg.Signal(AcpSignal_ext_board).ext_board;
  e.slot = slot;
  e.state1 = active ? ExtensionState_active1 : ExtensionState_inactive;
  e.channels = channels;
  e.version = Text(version);
}

inline void Association(Msg& msg, int32_t group, const std::vector<int32_t>& trunks) {
  GroupAssociation& g = msg.Signal(AcpSignal_group_association1).group_association1;
  g.group = group;
  g.trunks = Integers(trunks);
}

// Available channels of a board; used counts are one less.
struct BoardCounts {
  int32_t g711 = 0, g723 = 0, g729 = 0, v90 = 0, hdlc = 0, player = 0, recorder = 0;
};

inline void Board(Msg& msg, const std::string& name, const std::string& host, const BoardCounts& c) {
  BoardInfo& b = msg.Signal(AcpSignal_board).board;
  b.state1 = static_cast<BoardState>(2);  // active1
  b.name = Text(name);
  b.host.iaddr = Text(host);
  b.host.port = 21;
  auto put = [](DspResource& r, int32_t available) {
    r.availible = available;
    r.used = available > 0 ? available - 1 : 0;
  };
  put(b.g711, c.g711);
  put(b.g723, c.g723);
  put(b.g729, c.g729);
  put(b.t38, 7);
  put(b.modem_v90, c.v90);
  put(b.modem_hdlc, c.hdlc);
  put(b.bri, 5);
  put(b.player, c.player);
  put(b.recorder, c.recorder);
  b.board_version = {3, 4};
  b.driver_version.type1 = static_cast<BuildType>(2);
  b.driver_version.version = Text("drv 1.2");
  b.driver_version.date = Text("2026-02-03");
  b.driver_version.revision = 77;
}

inline void Status(Msg& msg, const std::string& name, int32_t type, int32_t used, int32_t state) {
  ResourceStatus& r = msg.Signal(AcpSignal_resource_status).resource_status;
  r.resource.name = Text(name);
  r.resource.type1 = static_cast<ResourceType>(type);
  r.used = used;
  r.state1 = static_cast<ResourceState>(state);
}

inline void Version(Msg& msg, int32_t revision, const std::string& version, const std::string& date) {
  msg.Acp().index = AcpPDU_response;
  msg.Acp().response.index = AcpResponse_version;
  VersionInfo& v = msg.Acp().response.version;
  v.type1 = static_cast<BuildType>(0);
  v.version = Text(version);
  v.date = Text(date);
  v.revision = revision;
}

inline void Abort(Msg& msg) {
  msg.Acp().index = AcpPDU_response;
  msg.Acp().response.index = AcpResponse_abort;
}

// The PER encoding; empty when the value does not encode. The message keeps
// its parts.
inline Bytes Encode(Message& message) { return PEREncodeMessageBytes(&message); }

// Decodes into message; the coder's result code.
inline int Decode(const Bytes& bytes, Message& message) {
  SmlBufOwner buffer;
  return PERDecodeMessageFrom(buffer, bytes.data(), bytes.size(), &message);
}

inline std::string Hex(const Bytes& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

}  // namespace acpmsg
