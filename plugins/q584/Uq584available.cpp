/*
 * Decides whether a node is usable by its type code: lines are checked against their board, trunks
 * against their state and signalling links, and the remaining known types need only their
 * controller. Status starts as not ready, is refined on the trunk path as more is learned, and is
 * overwritten once the node proves available.
 */
#include "plugins/q584/Uq584available.h"

#include "plugins/q584/Uq584nodes.h"
#include "router/model/Umeltaracp.h"

namespace {

bool IsLineAvailable(const TNodeHardwareView& hardware, int32_t controller,
                     const tNodeDescriptor& descriptor) {
  const auto fxs = hardware.FindFXSGroup(controller, descriptor.Word(ndoBoardSlot));
  if (!fxs) return false;
  // Lines count from 0, so a capacity of 16 admits 0 to 15. A refused line keeps the caller's
  // not-ready status.
  const int32_t line = descriptor.SmallInt(ndoLine);
  return line >= 0 && line < fxs->Capacity && fxs->State == kExtBoardActive;
}

bool IsTrunkAvailable(const TNodeHardwareView& hardware, int32_t controller,
                      const tNodeDescriptor& descriptor, int32_t& status, int32_t& group) {
  const int32_t trunk = descriptor.Word(ndoTrunk);
  const auto trunkGroup = hardware.FindTrunkGroup(controller, trunk);
  if (!trunkGroup) return false;
  // Set before the state is tested, so that a trunk that is not normal reports its own state.
  status = NodeStatusTrunkBase + Underlying(trunkGroup->TrunkState);
  group = trunkGroup->LinkGroup;
  if (trunkGroup->TrunkState != kTrunkStateNormal) return false;

  // The call takes group by reference and may change it, so both group tests below must come after
  // it.
  const std::vector<TSignallingLinkInfo> links = hardware.GetTrunkLinks(controller, trunk, group);
  if (group == -2) {
    status = NodeStatusManyGroups;
    return false;
  }
  if (group < 0) return false;  // not associated: the trunk's status stands
  // The first working link decides. If none works, status is that of the last ISDN or SS7 link
  // examined; with no links the trunk's status stands.
  for (const TSignallingLinkInfo& link : links) {
    switch (link.Kind) {
      case LinkKindISDN:
        status = NodeStatusLapdBase + Underlying(link.LapdState);
        if (link.LapdState == kLapdStateMultipleFrameEstablished || link.LapdState == kLapdStateTimer1Recovery)
          return true;
        break;
      case LinkKindSS7:
        status = NodeStatusSs7Base + Underlying(link.Ss7State);
        if (link.Ss7State == kSs7StateWorked) return true;
        break;
    }
  }
  return false;
}

}  // namespace

bool IsNodeAvailable(const TNodeHardwareView& hardware, const tNodeDescriptor& descriptor,
                     int32_t& status, int32_t& group) {
  // Both outputs are set before the first return, so the caller never reads stale values.
  status = NodeStatusNotReady;
  group = -1;
  const int32_t controller = descriptor.Controller();
  if (!hardware.HasController(controller)) return false;

  bool available = false;
  switch (descriptor.TypeCode()) {
    case NodeTypeAnalogLine:
    case NodeTypeAnalogLineDtmf:
    case NodeTypeBriOperator:
    case NodeTypeBriOperatorDtmf:
      available = IsLineAvailable(hardware, controller, descriptor);
      break;
    case NodeTypeTrunk:
    case NodeTypeTrunkDtmf:
      available = IsTrunkAvailable(hardware, controller, descriptor, status, group);
      break;
    case NodeTypeRtpB001:
    case NodeTypeRtpB016:
    case NodeTypeRtpB026:
    case NodeTypeModem:
    case NodeTypeRtpC001:
    case NodeTypeIpSignalling:
    case NodeTypeRtpC101Dtmf:
    case NodeTypeIpSignallingDtmf:
      available = true;
      break;
    default:
      break;
  }
  if (available) status = NodeStatusAvailable;
  return available;
}
