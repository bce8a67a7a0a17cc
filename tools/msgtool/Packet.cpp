/*
 * Runs one packet through the PER decoder and then either prints the message or encodes it again
 * as hex. Both paths start with a DecodedMessage, which initialises the module, decodes in its
 * constructor and keeps the coder's code for the caller to test.
 */
#include "tools/msgtool/Packet.h"

#include "Lib/ASN1/ucf/coderprint.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"
#include "protocol/OwnedValue.h"
#include "protocol/Perasnfilter.h"

namespace msgtool {

namespace {

// A decoded message, released however the step ends.
struct DecodedMessage {
  OwnedValue<Message, Message_Free> value;
  int code = 0;
  explicit DecodedMessage(const std::vector<uint8_t>& packet) {
    MessageModule_Init();
    // The buffer may go: the decoded message owns its parts.
    SmlBufOwner in;
    code = PERDecodeMessageFrom(in, packet.data(), packet.size(), value.get());
  }
};

}  // namespace

Result Print(const std::vector<uint8_t>& packet, FILE* out) {
  DecodedMessage m(packet);
  // A failed decode returns its own code before the value is used, so the printer sees decoded
  // messages only.
  if (m.code != 0) return {m.code, {}};
  return {ASN1PrintValue(out, &yASN1_Message, m.value.get()), {}};
}

Result Reencode(const std::vector<uint8_t>& packet) {
  DecodedMessage m(packet);
  if (m.code != 0) return {m.code, {}};
  int code = 0;
  const std::vector<uint8_t> octets = PEREncodeMessageBytes(m.value.get(), &code);
  if (code != 0) return {code, {}};
  return {0, BytesToHex(octets.data(), octets.size())};
}

}  // namespace msgtool
