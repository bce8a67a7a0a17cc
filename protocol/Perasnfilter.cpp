#include "protocol/Perasnfilter.h"

#include "Lib/ASN1/per/coderperencode.h"

// The coder's decoding of one whole value (Lib/ASN1/per).
int PERDecode(BaseBuf* b, const TypeNode* type, void* value);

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
