// Hand-over of decoded messages by body. The controller-management part holds
// what the version poll needs; termination and media messages reach their
// model objects once the model exists.
#include "router/Uacpholder.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {
constexpr int32_t kAcpResponse = 1;
constexpr int32_t kResponseVersion = 1;
}  // namespace

void TRoutProcessor::OnAcpPDU(MessageBody& body, int32_t controller) {
  tMELTARAcpCNT* object = manager_->AcpHolder()->GetController(controller);
  if (object == nullptr) return;
  const AcpPDU& pdu = body.acp;
  if (pdu.index == kAcpResponse && pdu.response.index == kResponseVersion) {
    const VersionInfo& info = pdu.response.version;
    object->SetVersion(info.revision, info.version, info.date);
    if (outstandingPolls_ > 0) --outstandingPolls_;
  }
}
