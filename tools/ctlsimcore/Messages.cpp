/*
 * Builds, encodes, decodes and prints protocol packets. Each built-in starts from Envelope,
 * selects an alternative at each level of the message and goes through EncodeAndFree; a table maps
 * the names a script uses to these builders. Coder is the reusable path, with one buffer for
 * decoding, one for encoding and an identifier it lends to messages. Describe decodes a packet and
 * folds the printer's output into one line, and the hex functions turn packets into text and back.
 */
#include "tools/ctlsimcore/Messages.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "Lib/ASN1/ucf/coderprint.h"
#include "platform/Strings.h"
#include "protocol/Perasnfilter.h"

namespace ctlsim {

namespace {
// Starts with one component and appends seven more, which makes the eight ones of the protocol
// identifier.
ObjectIdentifier NewProtocolId() {
  ObjectIdentifier id = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(1));
  return id;
}

// The built-ins own their parts: handed to an owner, encoded with a buffer
// of their own, then released with it.
Bytes EncodeAndFree(const Message& message) {
  // From here the parts belong to owned and go when it leaves scope. The caller's struct still
  // points at them afterwards, so a builder must return at once and neither use nor free its
  // message again.
  OwnedValue<Message, Message_Free> owned;
  *owned = message;
  return PEREncodeMessageBytes(owned.get());
}

Message Envelope(int32_t seq, MessageBody_Alternative bodyIndex) {
  // Value-initialised, so a field that a builder does not set is zero. The builder must still set
  // the index of each choice below the body.
  Message m{};
  m.protocolIdentifier = NewProtocolId();
  m.seq = seq;
  m.body.index = bodyIndex;
  return m;
}

Bytes BuildVersionResponse(int32_t seq, int32_t revision) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_response;
  m.body.acp.response.index = AcpResponse_version;
  VersionInfo& info = m.body.acp.response.version;
  info.type1 = BuildType_test;
  info.version = NewText("ctlsim 1.0");
  info.date = NewText("2026-01-01");
  info.revision = revision;
  return EncodeAndFree(m);
}

Bytes BuildVersionCommand(int32_t seq) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_command;
  m.body.acp.command.index = AcpCommand_version;
  return EncodeAndFree(m);
}

Bytes BuildAbortResponse(int32_t seq) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_response;
  m.body.acp.response.index = AcpResponse_abort;
  return EncodeAndFree(m);
}

Bytes BuildTrunkSignal(int32_t seq) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = AcpSignal_trunk;
  TrunkStatus& t = m.body.acp.signal1.trunk;
  t.trunk = 1;
  t.state1 = TrunkState_normal;
  t.name = NewText("E1-1");
  return EncodeAndFree(m);
}

Bytes BuildStateEndSignal(int32_t seq) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = AcpSignal_state1_end;
  return EncodeAndFree(m);
}

Bytes BuildResourceStatusSignal(int32_t seq) {
  Message m = Envelope(seq, MessageBody_acp);
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = AcpSignal_resource_status;
  ResourceStatus& r = m.body.acp.signal1.resource_status;
  r.resource.name = NewText("G1");
  r.resource.type1 = ResourceType_media;
  r.used = 2;
  r.state1 = ResourceState_available;
  return EncodeAndFree(m);
}

Bytes BuildMediaDestroyResponse(int32_t seq) {
  Message m = Envelope(seq, MessageBody_media);
  m.body.media.ref = 1;
  m.body.media.pdu.index = MediaControl_response;
  m.body.media.pdu.response.index = MediaResponse_destroy;
  m.body.media.pdu.response.destroy.index = MediaResult_success;
  return EncodeAndFree(m);
}

// A built-in made from its seq alone.
template <Bytes (*Build)(int32_t)>
Bytes SeqOnly(int32_t seq, int32_t) {
  return Build(seq);
}

// Each built-in from its seq and the revision of a version response.
const std::map<std::string, std::function<Bytes(int32_t, int32_t)>>& Builtins() {
  static const std::map<std::string, std::function<Bytes(int32_t, int32_t)>> table = {
      {"version_response", BuildVersionResponse},
      {"version_command", SeqOnly<BuildVersionCommand>},
      {"abort_response", SeqOnly<BuildAbortResponse>},
      {"trunk_signal", SeqOnly<BuildTrunkSignal>},
      {"state_end_signal", SeqOnly<BuildStateEndSignal>},
      {"resource_status_signal", SeqOnly<BuildResourceStatusSignal>},
      {"media_destroy_response", SeqOnly<BuildMediaDestroyResponse>},
  };
  return table;
}
}  // namespace

// The identifier is freed with the coder, so a message that borrows it through ProtocolId must not
// outlive the coder.
Coder::Coder() {
  MessageModule_Init();
  *protocolId_ = NewProtocolId();
}

bool Coder::Decode(const uint8_t* data, size_t size, InMessage& message) {
  message.FreeParts();
  // Refuses an empty packet, and one whose size does not fit in 32 bits, before the decoder sees
  // it.
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  if (PERDecodeMessageFrom(in_, data, size, message.get()) == 0) return true;
  // A failed decode may have filled in some parts already; they are released so that the caller
  // gets an empty message.
  message.FreeParts();
  return false;
}

std::span<const uint8_t> Coder::Encode(Message* message) { return PEREncodeMessageTo(out_, message); }

Charstring NewText(const std::string& text) {
  // Two octets more than the text, one for the leading 'T' and one at the end: "G1" takes 4.
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = 'T';
  std::memcpy(block + 1, text.data(), text.size());
  return block;
}

std::string Describe(const uint8_t* data, size_t size) {
  Coder coder;
  InMessage m;
  if (!coder.Decode(data, size, m)) return "ERR decode";
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  if (out == nullptr) return "ERR print";
  ASN1PrintValue(out, &yASN1_MessageBody, &m->body);
  // The stream must be closed before text is read: open_memstream sets the pointer and length only
  // on a flush or close. The buffer is then ours to free.
  std::fclose(out);
  std::string folded;
  const char* from = text;
  // The printer starts with "MessageBody ::= ".
  if (const char* assign = std::strstr(text, "::= ")) from = assign + 4;
  bool blank = false;
  bool quoted = false;
  for (const char* p = from; *p != '\0'; ++p) {
    if (!quoted && p[0] == '-' && p[1] == '-') {
      // A comment of the printer (the octets of a text, the number of an
      // enumeration) up to its closing "--".
      const char* end = std::strstr(p + 2, "--");
      if (end == nullptr) break;
      // Lands on the closing comment's last dash, and the loop's increment moves past it. Clearing
      // blank drops the white space before the comment, so "a --x--, b" folds to "a, b".
      p = end + 1;
      blank = false;
      continue;
    }
    // Inside quotes blanks and dashes belong to the text and are copied unchanged.
    if (!quoted && std::isspace(static_cast<unsigned char>(*p))) {
      blank = true;
      continue;
    }
    // A blank is written only ahead of a further character, so the result neither starts nor ends
    // with one.
    if (blank && !folded.empty()) folded += ' ';
    blank = false;
    // A doubled quote within a text toggles twice and leaves the state as it was.
    if (*p == '"') quoted = !quoted;
    folded += *p;
  }
  std::free(text);
  return folded;
}

Bytes VersionResponse(int32_t seq, int32_t revision) { return BuildVersionResponse(seq, revision); }

bool BuiltinMessage(const std::string& name, int32_t seq, Bytes* packet, int32_t revision) {
  auto it = Builtins().find(name);
  if (it == Builtins().end()) return false;
  *packet = it->second(seq, revision);
  // A known name also gives false when its packet comes out empty.
  return !packet->empty();
}

std::string BuiltinNames() {
  std::string names;
  // The map is sorted, so the names come in alphabetical order, starting with abort_response.
  for (const auto& entry : Builtins()) names += (names.empty() ? "" : ", ") + entry.first;
  return names;
}

std::string ToHex(const uint8_t* data, size_t size) { return BytesToHex(data, size); }

// high holds the first digit of a pair, or -1 when none is waiting. "0A 1" stores 0A and then
// fails because the 1 is left over, so after a false *bytes may hold octets. Blanks may even split
// a pair, and a text without digits is refused.
bool ParseHex(const std::string& text, Bytes* bytes) {
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    // The cast keeps a negative char from reaching isxdigit, which takes only unsigned char values
    // and EOF.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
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

}  // namespace ctlsim
