/*
 * Builds a few protocol messages as encoded packets, looks into received packets, and turns octets
 * into hex and back. A builder starts from Envelope, sets the chosen alternatives and hands the
 * message to Encode, which also releases its parts. Builtins maps the script names to these
 * builders, and BuiltinMessage looks a name up there. A message that does not encode comes back as
 * empty octets, which BuiltinMessage turns into false. Encoding and decoding each use a coder
 * buffer of their own, made by NewBuffer and given back by DeleteBuffer.
 */
#include "tools/ctlsim/ctlsim_messages.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <map>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"

namespace {
// These numbers are the positions of the alternatives in their choices. A builder sets the number
// and fills the member of that alternative by hand, so the two have to change together.
constexpr int32_t kBodyMedia = 0, kBodyAcp = 2;
constexpr int32_t kAcpCommand = 0, kAcpResponse = 1, kAcpSignal = 2;
constexpr int32_t kCommandVersion = 0;
constexpr int32_t kResponseAbort = 0, kResponseVersion = 1;
constexpr int32_t kSignalTrunk = 0, kSignalStateEnd = 6, kSignalResourceStatus = 9;
constexpr int32_t kMediaResponse = 1, kMediaResponseDestroy = 1, kMediaResultSuccess = 0;

// A coder text 'T' + text, owned by the message it goes into.
Charstring Text(const char* text) {
  // The two extra octets are room for the marker and the closing zero, so G1 takes 4.
  const size_t n = std::strlen(text);
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(n + 2)));
  block[0] = 'T';
  std::memcpy(block + 1, text, n);
  return block;
}

// Begins with one part and joins seven more, which makes eight, each made from 1.
ObjectIdentifier ProtocolId() {
  ObjectIdentifier id = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(1));
  return id;
}

// SmlBufInitBaseBuf has to come first: it sets the functions of the buffer, and Create is one of
// them.
BaseBuf* NewBuffer() {
  auto* buffer = new BaseBuf{};
  SmlBufInitBaseBuf(buffer);
  buffer->buf = buffer->Create(buffer);
  return buffer;
}

// Destroy is reached through the buffer itself, so it has to run before the delete.
void DeleteBuffer(BaseBuf* buffer) {
  buffer->Destroy(buffer->buf);
  delete buffer;
}

// Encodes and releases the message; empty when it does not encode.
Bytes Encode(Message* message) {
  Bytes out;
  BaseBuf* buffer = NewBuffer();
  if (PEREncodeMessage(buffer, message) == 0) {
    buffer->BeginRead(buffer->buf);
    const int32_t length = buffer->Length(buffer->buf);
    if (length > 0) {
      const uint8_t* p = buffer->GetSeg(buffer->buf, static_cast<uint32_t>(length));
      // The segment belongs to the buffer, so its octets are copied out before the buffer goes.
      out.assign(p, p + length);
    }
    buffer->EndRead(buffer->buf);
  }
  DeleteBuffer(buffer);
  // The parts are released after a failed encoding too. The Message itself stays with the caller,
  // who must not use its parts any more.
  Message_Free(message);
  return out;
}

// All fields not set here are zero. The identifier made here passes to the caller with the
// returned value, and Encode releases it once.
Message Envelope(int32_t seq, int32_t bodyIndex) {
  Message m{};
  m.protocolIdentifier = ProtocolId();
  m.seq = seq;
  m.body.index = bodyIndex;
  return m;
}

Bytes BuildVersionResponse(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpResponse;
  m.body.acp.response.index = kResponseVersion;
  VersionInfo& info = m.body.acp.response.version;
  info.type1 = 1;  // test build
  info.version = Text("ctlsim 1.0");
  info.date = Text("2026-01-01");
  info.revision = 1;
  return Encode(&m);
}

Bytes BuildVersionCommand(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpCommand;
  m.body.acp.command.index = kCommandVersion;
  return Encode(&m);
}

Bytes BuildAbortResponse(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpResponse;
  m.body.acp.response.index = kResponseAbort;
  return Encode(&m);
}

Bytes BuildTrunkSignal(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpSignal;
  m.body.acp.signal1.index = kSignalTrunk;
  TrunkStatus& t = m.body.acp.signal1.trunk;
  t.trunk = 1;
  t.state1 = 0;  // normal
  t.name = Text("E1-1");
  return Encode(&m);
}

Bytes BuildStateEndSignal(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpSignal;
  m.body.acp.signal1.index = kSignalStateEnd;
  return Encode(&m);
}

Bytes BuildResourceStatusSignal(int32_t seq) {
  Message m = Envelope(seq, kBodyAcp);
  m.body.acp.index = kAcpSignal;
  m.body.acp.signal1.index = kSignalResourceStatus;
  ResourceStatus& r = m.body.acp.signal1.resource_status;
  r.resource.name = Text("G1");
  r.resource.type1 = 1;  // media
  r.used = 2;
  r.state1 = 0;  // available
  return Encode(&m);
}

Bytes BuildMediaDestroyResponse(int32_t seq) {
  Message m = Envelope(seq, kBodyMedia);
  m.body.media.ref = 1;
  m.body.media.pdu.index = kMediaResponse;
  m.body.media.pdu.response.index = kMediaResponseDestroy;
  m.body.media.pdu.response.destroy.index = kMediaResultSuccess;
  return Encode(&m);
}

// The table is made at the first call and then kept. As a map it is sorted by name, so the usage
// text lists the names in alphabetical order.
const std::map<std::string, std::function<Bytes(int32_t)>>& Builtins() {
  static const std::map<std::string, std::function<Bytes(int32_t)>> table = {
      {"version_response", BuildVersionResponse},
      {"version_command", BuildVersionCommand},
      {"abort_response", BuildAbortResponse},
      {"trunk_signal", BuildTrunkSignal},
      {"state_end_signal", BuildStateEndSignal},
      {"resource_status_signal", BuildResourceStatusSignal},
      {"media_destroy_response", BuildMediaDestroyResponse},
  };
  return table;
}
}  // namespace

bool InspectPacket(const Bytes& packet, int32_t* seq, bool* isVersionCommand, int32_t* acpCommand) {
  *seq = 0;
  *isVersionCommand = false;
  // The results get their values for no match before anything can fail, so a caller finds 0, false
  // and -1 for a packet that does not decode.
  if (acpCommand != nullptr) *acpCommand = -1;
  if (packet.empty()) return false;
  BaseBuf* buffer = NewBuffer();
  buffer->BeginWrite(buffer->buf);
  buffer->PutSeg(buffer->buf, packet.data(), static_cast<uint32_t>(packet.size()));
  buffer->EndWrite(buffer->buf);
  Message m{};
  const bool ok = PERDecodeMessage(buffer, &m) == 0;
  if (ok) {
    *seq = m.seq;
    *isVersionCommand =
        m.body.index == kBodyAcp && m.body.acp.index == kAcpCommand && m.body.acp.command.index == kCommandVersion;
    if (acpCommand != nullptr && m.body.index == kBodyAcp && m.body.acp.index == kAcpCommand)
      *acpCommand = m.body.acp.command.index;
  }
  // A decoding that fails midway may leave parts behind, so the message is freed either way; it
  // began as all zero, which leaves nothing undefined to free.
  Message_Free(&m);
  DeleteBuffer(buffer);
  return ok;
}

Bytes VersionResponse(int32_t seq) { return BuildVersionResponse(seq); }

// An unknown name leaves *packet as it was, while a known one that does not encode leaves it
// empty; both return false.
bool BuiltinMessage(const std::string& name, int32_t seq, Bytes* packet) {
  auto it = Builtins().find(name);
  if (it == Builtins().end()) return false;
  *packet = it->second(seq);
  return !packet->empty();
}

std::string BuiltinNames() {
  std::string names;
  for (const auto& entry : Builtins()) names += (names.empty() ? "" : ", ") + entry.first;
  return names;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// high keeps the first digit of a pair until the second comes, and is -1 between pairs. Blanks may
// thus fall inside a pair: 0 A gives 0A. A digit left over, as in ABC, or a text without digits
// gives false, and bytes may then hold the pairs read so far.
bool ParseHex(const std::string& text, Bytes* bytes) {
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Letters count from 10 in either case: b becomes B, and B - A + 10 is 11.
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0 && !bytes->empty();
}
