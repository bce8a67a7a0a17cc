// The outbound path: commands are built in the router's one message, traced,
// encoded and written to the controller's link; the message is released
// before and after every use.
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "app/Uclienttransport.h"
#include "protocol/Perasnfilter.h"
#include "router/Uacpholder.h"
#include "router/Urouting.h"

namespace {
constexpr int32_t kBodyAcp = 2;
constexpr int32_t kAcpCommand = 0;
constexpr int32_t kCommandVersion = 0, kCommandStateFirst = 1, kCommandStateNext = 2;
}  // namespace

void TRoutProcessor::FreeMessage() { Message_Free(&message_); }

void TRoutProcessor::BuildProtocolIdentifier() {
  ObjectIdentifier identifier = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) identifier = ObjectIdentifier_Concat(identifier, ObjectIdentifier_Make(1));
  protocolIdentifier_ = identifier;
}

void TRoutProcessor::SetProtocolIdentifier() {
  ObjectIdentifier_Assign(&message_.protocolIdentifier, protocolIdentifier_,
                          ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE | ASSIGN_FREE_OLD);
}

void TRoutProcessor::SendAcpCommand(tMELTARAcpCNT* controller, int32_t code, bool& sent) {
  (void)sent;  // the caller's flag stays as it set it
  FreeMessage();
  message_.body.index = kBodyAcp;
  message_.body.acp.index = kAcpCommand;
  AcpCommand& command = message_.body.acp.command;
  switch (code) {
    case acpReqVersion:
      command.index = kCommandVersion;
      break;
    case acpReqStateFirst:
      command.index = kCommandStateFirst;
      break;
    case acpReqStateNext:
      command.index = kCommandStateNext;
      break;
    default:
      // Resource requests come with the controller model.
      FreeMessage();
      return;
  }
  const int32_t number = controller->Number;
  SendToController(number >= 1 && number <= MaxControllers ? links_[number - 1] : nullptr);
}

bool TRoutProcessor::SendToController(TQEN_MUVAClient* link) {
  SetProtocolIdentifier();
  if (link == nullptr) {
    FreeMessage();
    return false;
  }
  const auto controller = static_cast<int32_t>(link->Tag);
  auto* buffer = static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf)));
  SmlBufInitBaseBuf(buffer);
  buffer->buf = buffer->Create(buffer);

  TraceMessage(false, controller);
  bool sent = false;
  if (PEREncodeMessage(buffer, &message_) == 0) {
    buffer->BeginRead(buffer->buf);
    const int32_t length = buffer->Length(buffer->buf);
    const uint8_t* bytes = length > 0 ? buffer->GetSeg(buffer->buf, static_cast<uint32_t>(length)) : nullptr;
    if (link->GetConnected()) {
      link->SendPtr(bytes, length);
      sent = true;
    }
    LogHex(4, "ASN Packet to hardware #" + std::to_string(controller) + ": ", length, bytes);
    buffer->EndRead(buffer->buf);
  }
  FreeMessage();
  buffer->Destroy(buffer->buf);
  Mfree(buffer);
  return sent;
}
