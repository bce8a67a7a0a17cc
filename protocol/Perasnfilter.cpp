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
