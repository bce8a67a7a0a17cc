// The outbound path: commands are built in the router's one message, traced,
// encoded and written to the controller's link; the message is released
// before and after every use.
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "app/Uclienttransport.h"
#include "protocol/Perasnfilter.h"
#include "router/Urouting.h"
#include "router/model/Umeltaracp.h"
#include "router/model/Uroutingitems.h"

namespace {

ResourceId Resource(const tMELTARAcpCNT& controller) {
  ResourceId id{};
  id.name = MakeCoderText(controller.ResourceName);
  id.type1 = ProtocolItem(controller.ResourceType);
  return id;
}
}  // namespace

Charstring MakeCoderText(const std::string& text) {
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = CHARSTRING_MARK_TEMPORARY;
  text.copy(block + 1, text.size());
  return block;
}

bool FillAcpCommand(AcpCommand& command, const tMELTARAcpCNT& controller, int32_t code) {
  switch (code) {
    case acpReqVersion:
      command.index = AcpCommand_version;
      return true;
    case acpReqStateFirst:
      command.index = AcpCommand_state1_first;
      return true;
    case acpReqStateNext:
      command.index = AcpCommand_state1_next;
      return true;
    case acpReqResourceStatus:
      command.index = AcpCommand_resource_status;
      command.resource_status = Resource(controller);
      return true;
    case acpReqResourceBlock:
      if (controller.ResourceFlag != 0) {
        command.index = AcpCommand_resource_block1;
        command.resource_block1 = Resource(controller);
      } else {
        command.index = AcpCommand_resource_unblock;
        command.resource_unblock = Resource(controller);
      }
      return true;
    default:
      return false;
  }
}

void TRoutProcessor::FreeMessage() { message_.FreeParts(); }

void TRoutProcessor::BuildProtocolIdentifier() {
  ObjectIdentifier identifier = ObjectIdentifier_Make(1);
  for (int i = 0; i < 7; ++i) identifier = ObjectIdentifier_Concat(identifier, ObjectIdentifier_Make(1));
  *protocolIdentifier_ = identifier;
}

void TRoutProcessor::SetProtocolIdentifier() {
  ObjectIdentifier_Assign(&message_->protocolIdentifier, *protocolIdentifier_,
                          ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE | ASSIGN_FREE_OLD);
}

void TRoutProcessor::SendAcpCommand(tMELTARAcpCNT* controller, int32_t code, bool& sent) {
  // The caller learns whether the command went: one the coder refuses (a
  // resource type outside the protocol's) or the link does not take will
  // never be answered.
  sent = false;
  FreeMessage();
  message_->body.index = MessageBody_acp;
  message_->body.acp.index = AcpPDU_command;
  if (!FillAcpCommand(message_->body.acp.command, *controller, code)) {
    FreeMessage();
    return;
  }
  const int32_t number = controller->Number;
  sent = SendToController(number >= 1 && number <= MaxControllers ? links_[number - 1] : nullptr);
}

bool TRoutProcessor::SendToController(TQEN_MUVAClient* link) {
  SetProtocolIdentifier();
  if (link == nullptr) {
    FreeMessage();
    return false;
  }
  const auto controller = static_cast<int32_t>(link->Tag);
  SmlBufOwner buffer;

  TraceMessage(false, controller);
  bool sent = false;
  int code = 0;
  const std::span<const uint8_t> octets = PEREncodeMessageTo(buffer, message_.get(), &code);
  if (code == 0) {
    const auto length = static_cast<int32_t>(octets.size());
    // Sent only when the link took the bytes: a link over its queue bound or
    // just given up refuses them while it may still read as connected.
    if (link->GetConnected()) sent = link->SendPtr(octets.data(), length) == CLT_OK;
    LogHex(4, "ASN Packet to hardware #" + std::to_string(controller) + ": ", length, octets.data());
  }
  FreeMessage();
  return sent;
}
