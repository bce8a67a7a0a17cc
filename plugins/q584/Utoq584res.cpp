// What the controllers report about their resources, as the Q584 plug-in
// uses it: the availability of trunk-channel and board-line nodes while the
// main program runs, the controller read that leads into the main program,
// and the answers to resource block and status requests.
#include <cstdio>
#include <string>
#include <vector>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {

// Released with this cause when their hardware goes away.
constexpr uint8_t kHardwareGoneCause = 16;

bool IsTrunkChannelNodeType(uint32_t code) { return (code & 0xF000) == 0xE000; }

}  // namespace

bool TQ584SoftSwitch::IsBoardLineNodeType(uint32_t code) {
  return code == NodeTypeAnalogLine || code == NodeTypeAnalogLineDtmf || code == NodeTypeBriOperator ||
         code == NodeTypeBriOperatorDtmf;
}

// ------------------------------------------------------------ availability

namespace {

// Tests the trunk-channel nodes of the controller again: of every trunk, or
// of its last reported trunk only. Nodes that came back are idle, nodes that
// went away are out of service and lose their call; a node whose state and
// status stay as they were is not reported again.
void RetestTrunkNodes(TQ584SoftSwitch& q, const TNodeHardwareView& hardware, const tMELTARAcpCNT& controller,
                      bool lastTrunkOnly) {
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& entry = q.Nodes[n];
    if (entry.NodeId == -1 || entry.Descriptor == nullptr) continue;
    const tNodeDescriptor& descriptor = *entry.Descriptor;
    if (descriptor.Controller() != controller.Number) continue;
    if (!IsTrunkChannelNodeType(descriptor.TypeCode())) continue;
    if (lastTrunkOnly && descriptor.Word(ndoTrunk) != controller.LastTrunk) continue;

    int32_t status = NodeStatusNotReady;
    int32_t group = -1;
    const bool available = IsNodeAvailable(hardware, descriptor, status, group);
    entry.SignallingGroup = group;
    if (available) {
      if (entry.State != nsOutOfService) continue;
      entry.State = nsIdle;
      entry.StatusCode = status;
      entry.WaitList.clear();
      q.SendNodeStatus(n);
    } else if (entry.State != nsOutOfService || entry.StatusCode != status) {
      entry.State = nsOutOfService;
      entry.StatusCode = status;
      q.DoDisconnect(n, kHardwareGoneCause);
    }
  }
  q.SendHrdInfoEx();
}

}  // namespace

void TQ584SoftSwitch::ProcessResource_trunk(tMELTARAcpCNT* controller, bool flag) {
  // A trunk's state matters as its links do.
  ProcessResource_link_isdn(controller, flag);
}

void TQ584SoftSwitch::ProcessResource_link_isdn(tMELTARAcpCNT* controller, bool) {
  if (state_ != ppsMainProgram || controller == nullptr) return;
  RetestTrunkNodes(*this, hardware_, *controller, true);
}

void TQ584SoftSwitch::ProcessResource_link_ss7(tMELTARAcpCNT* controller, bool) {
  // An SS7 link may serve the groups of every trunk of the controller.
  if (state_ != ppsMainProgram || controller == nullptr) return;
  RetestTrunkNodes(*this, hardware_, *controller, false);
}

void TQ584SoftSwitch::ProcessResource_gatekeeper(tMELTARAcpCNT*, bool) {}

void TQ584SoftSwitch::ProcessResource_ext_board(tMELTARAcpCNT* controller, bool) {
  if (state_ != ppsMainProgram || controller == nullptr) return;
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& entry = Nodes[n];
    if (entry.NodeId == -1 || entry.Descriptor == nullptr) continue;
    const tNodeDescriptor& descriptor = *entry.Descriptor;
    const uint16_t type = descriptor.TypeCode();
    if (!IsBoardLineNodeType(type) || descriptor.Controller() != controller->Number) continue;
    const TSignallingFXSBXGroupType* group = controller->Resources.FindFXSGroup(descriptor.Word(ndoBoardSlot));
    if (group == nullptr) continue;
    if (static_cast<int32_t>(descriptor.Word(ndoLine)) >= group->Capacity) continue;
    if (group->State == kExtBoardActive && entry.State == nsOutOfService) {
      entry.State = IsPermanentNodeType(type) ? nsOnline : nsIdle;
      entry.StatusCode = NodeStatusAvailable;
      entry.WaitList.clear();
      SendNodeStatus(n);
    } else if (group->State == kExtBoardInactive && entry.State != nsOutOfService) {
      // The line is out of service; its call, if any, is left to the board.
      entry.State = nsOutOfService;
      entry.StatusCode = NodeStatusNotReady;
      SendNodeStatus(n);
    }
  }
}

// ------------------------------------------------------------ controller read

void TQ584SoftSwitch::ProcessResource_state_progress(tMELTARAcpCNT*, bool) {
  // Whichever controller reported progress, the one being read goes on.
  if (ReadController == nullptr) return;
  bool sent = false;
  ReadController->RequestStateNext(sent);
}

void TQ584SoftSwitch::ProcessResource_state_end(tMELTARAcpCNT* controller, bool) {
  if (controller == nullptr || controller != ReadController) return;
  ReadController = AcpHolder != nullptr ? AcpHolder->GetController(controller->Number + 1) : nullptr;
  if (ReadController != nullptr) {
    RequestStateFirst(ReadController);
    AwaitedController = nullptr;
  } else {
    // The last controller's version answer ends the read.
    AwaitedController = controller;
    bool sent = false;
    controller->RequestVersion(sent);
  }
}

void TQ584SoftSwitch::ProcessResource_version(tMELTARAcpCNT* controller, bool) {
  // An answer to the router's own version poll ends the read as well.
  if (controller == nullptr || controller != AwaitedController || state_ != ppsReadingControllers) return;
  VersionMinor = 3;
  VersionBuild = controller->Revision;
  AwaitedController = nullptr;
  NotifySoftwareRUN();
  SetState(ppsMainProgram);
}

void TQ584SoftSwitch::ProcessResource_abort(tMELTARAcpCNT*, bool) {}

// ------------------------------------------------------------ resource status

void TQ584SoftSwitch::ProcessResource_resource_status(tMELTARAcpCNT* controller, bool) {
  if (controller == nullptr) return;
  const std::string& name = controller->ResourceName;
  TPortMessage message(msResourceBlockOperation);
  message.AddByte(Underlying(controller->ResourceType))
      .AddByte(controller->ResourceFlag)
      .AddDWord(static_cast<uint32_t>(controller->ResourceUsed))
      .AddBytes(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int32_t>(name.size()))
      .AddByte(0);
  const std::string fields = " <r_type=" + std::to_string(Underlying(controller->ResourceType)) +
                             ",r_mode=" + std::to_string(controller->ResourceFlag) +
                             ",r_count=" + std::to_string(controller->ResourceUsed) + ",r_board_name='" + name + "'>";
  // A report that answers a request is its command's answer, in its turn,
  // in any state; one nobody asked for is reported only in the main program.
  std::vector<TOwedAnswers::tGivenUp> passedOver;
  if (owedAnswers_.TakeReport({controller->Number, Underlying(controller->ResourceType), name}, Now(), message, fields,
                              passedOver)) {
    LogGivenUp(passedOver);
    SendDueAnswers();
  } else if (state_ == ppsMainProgram) {
    SendMessage(message, fields);
  }
}

void TQ584SoftSwitch::LogGivenUp(const std::vector<TOwedAnswers::tGivenUp>& givenUp) const {
  // Only cmResourceBlockOperation asks for resource reports.
  char bound[32];
  std::snprintf(bound, sizeof bound, "for %.1f s", reportBoundMs_ / 1000.0);
  for (const TOwedAnswers::tGivenUp& g : givenUp)
    Log(1, "#Q584 SYSTEM# No report from controller " + std::to_string(g.Resource.Controller) + " on resource type " +
               std::to_string(g.Resource.Type) + ", board '" + g.Resource.Name + "' " +
               (g.PassedOver ? "(it answered a later request)" : bound) + ": cmResourceBlockOperation refused");
}
