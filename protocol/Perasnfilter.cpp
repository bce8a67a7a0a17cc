/*
 * Two functions bracket a single PER coder call between the buffer's begin and end of reading or
 * writing; the other three wrap them, filling the buffer first or handing the encoded octets out.
 */
#include "protocol/Perasnfilter.h"

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"

int PERDecodeMessage(BaseBuf* buffer, Message* message) {
  buffer->BeginRead(buffer->buf);
  int code = PERDecode(buffer, &yASN1_Message, message);
  buffer->EndRead(buffer->buf);
  return code;
}

int PEREncodeMessage(BaseBuf* buffer, Message* message) {
  buffer->BeginWrite(buffer->buf);
  int code = PEREncode(buffer, &yASN1_Message, message);
  buffer->EndWrite(buffer->buf);
  return code;
}

int PERDecodeMessageFrom(SmlBufOwner& buffer, const uint8_t* data, size_t size, Message* message) {
  buffer.Fill(data, size);
  return PERDecodeMessage(buffer.get(), message);
}

std::span<const uint8_t> PEREncodeMessageTo(SmlBufOwner& buffer, Message* message, int* code) {
  const int result = PEREncodeMessage(buffer.get(), message);
  if (code != nullptr) *code = result;
  if (result != 0) return {};
  return buffer.Octets();
}

// The octets are copied into the vector while the buffer, which goes with this call, still holds
// them.
std::vector<uint8_t> PEREncodeMessageBytes(Message* message, int* code) {
  SmlBufOwner buffer;
  const std::span<const uint8_t> octets = PEREncodeMessageTo(buffer, message, code);
  return {octets.begin(), octets.end()};
}
