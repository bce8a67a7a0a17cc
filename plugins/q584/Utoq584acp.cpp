// What the Q584 plug-in asks of the controllers, and what it reads of their
// resource model to judge whether a node's hardware is there.
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

void TQ584SoftSwitch::RequestStateFirst(tMELTARAcpCNT* controller) {
  bool sent = false;
  if (controller != nullptr) controller->RequestStateFirst(sent);
}

// An empty list has several causes: a null controller, or a controller that put nothing into
// asked. The sent result is dropped, so a caller cannot learn from here whether a request went
// out.
std::vector<std::string> TQ584SoftSwitch::RequestResourceStatus(tMELTARAcpCNT* controller, TResourceType type) {
  std::vector<std::string> asked;
  bool sent = false;
  if (controller != nullptr) controller->RequestResourceStatus(type, sent, &asked);
  return asked;
}

// False for a null controller, otherwise what the controller reports through sent. Of the three
// requests here, this is the one that passes that result on.
bool TQ584SoftSwitch::RequestResourceBlock(tMELTARAcpCNT* controller, TResourceType type, uint8_t mode,
                                           const std::string& board) {
  bool sent = false;
  if (controller != nullptr) controller->RequestResourceBlock(type, mode, board, sent);
  return sent;
}

bool TQ584HardwareView::HasController(int32_t controller) const {
  return holder_ != nullptr && holder_->GetController(controller) != nullptr;
}

// No holder, no such controller and no group in that slot all come back as nullopt, so a caller
// cannot tell them apart; HasController answers the first two.
std::optional<TFXSGroupInfo> TQ584HardwareView::FindFXSGroup(int32_t controller, int32_t slot) const {
  const tMELTARAcpCNT* c = holder_ != nullptr ? holder_->GetController(controller) : nullptr;
  const TSignallingFXSBXGroupType* group = c != nullptr ? c->Resources.FindFXSGroup(slot) : nullptr;
  if (group == nullptr) return std::nullopt;
  return TFXSGroupInfo{group->Capacity, group->State};
}

std::optional<TTrunkGroupInfo> TQ584HardwareView::FindTrunkGroup(int32_t controller, int32_t trunk) const {
  const tMELTARAcpCNT* c = holder_ != nullptr ? holder_->GetController(controller) : nullptr;
  const TTrunkBXGroupType* group = c != nullptr ? c->Resources.FindTrunkGroup(trunk) : nullptr;
  if (group == nullptr) return std::nullopt;
  return TTrunkGroupInfo{group->TrunkState, group->LinkGroup};
}

std::vector<TSignallingLinkInfo> TQ584HardwareView::GetTrunkLinks(int32_t controller, int32_t trunk,
                                                                  int32_t& group) const {
  // Set before the early return, so a caller that reuses its variable does not read the group of
  // an earlier trunk.
  group = -1;
  std::vector<TSignallingLinkInfo> result;
  const tMELTARAcpCNT* c = holder_ != nullptr ? holder_->GetController(controller) : nullptr;
  if (c == nullptr) return result;
  std::vector<TCustomLink*> links;
  c->Resources.LinkSets().GetTrunkLinks(trunk, links, group);
  for (const TCustomLink* link : links) {
    if (link == nullptr) continue;
    // Kind alone picks the cast, with no check at run time: whatever is not LinkKindISDN is read
    // as a TSS7Link. A further kind of link needs a branch of its own. The state of the other
    // protocol stays value-initialised.
    if (link->Kind == LinkKindISDN)
      result.push_back({LinkKindISDN, static_cast<const TISDNLink*>(link)->LapdState, {}});
    else
      result.push_back({LinkKindSS7, {}, static_cast<const TSS7Link*>(link)->SS7State});
  }
  return result;
}
