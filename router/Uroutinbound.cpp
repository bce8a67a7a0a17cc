// Hand-over of decoded messages by body. Termination and media messages
// reach their model objects once the model exists.
#include <vector>

#include "router/model/Umeltaracp.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {

// The model keeps each reported value as its octet, by the items it names.
static_assert(SameNumber(kTrunkStateNormal, TrunkState_normal) &&
              SameNumber(kLapdStateMultipleFrameEstablished, LAPDState_multiple_frame_established) &&
              SameNumber(kLapdStateTimer1Recovery, LAPDState_timer1_recovery) &&
              SameNumber(kSs7StateWorked, SS7State_worked));

// The octet of a reported value, as the model keeps it.
template <class Model, class Item>
constexpr Model Octet(Item item) {
  return static_cast<Model>(Underlying(item));
}

// A decoded text without its marker; absent gives "".
std::string Text(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::string();
  return std::string(text + 1);
}

// The integers of a decoded list, read in place.
std::vector<int32_t> Integers(const SequenceOf& list) {
  std::vector<int32_t> values;
  for (const SequenceOfNode* node = list.head; node != nullptr; node = node->next)
    values.push_back(*static_cast<const int32_t*>(SequenceOfNodeValue(node)));
  return values;
}

tBXResourceCount Count(const DspResource& resource) { return {resource.used, resource.availible}; }

TBXBoardInfo Board(const BoardInfo& info) {
  TBXBoardInfo board;
  board.State = Octet<TBoardState>(info.state1);
  board.Name = Text(info.name);
  board.Host = Text(info.host.iaddr);
  board.G711 = Count(info.g711);
  board.Recorder = Count(info.recorder);
  board.G723 = Count(info.g723);
  board.G729 = Count(info.g729);
  board.T38 = Count(info.t38);
  board.ModemV90 = Count(info.modem_v90);
  board.ModemHdlc = Count(info.modem_hdlc);
  board.Bri = Count(info.bri);
  board.Player = Count(info.player);
  board.BoardVersion = {info.board_version.major, info.board_version.minor};
  board.DriverVersion.BuildType = Octet<TBuildType>(info.driver_version.type1);
  board.DriverVersion.Version = Text(info.driver_version.version);
  board.DriverVersion.Date = Text(info.driver_version.date);
  board.DriverVersion.Revision = info.driver_version.revision;
  return board;
}

void RouteAcpSignal(const AcpSignal& signal, tMELTARAcpCNT& controller) {
  switch (signal.index) {
    case AcpSignal_trunk:
      controller.SetTrunkState(signal.trunk.trunk, Octet<TTrunkState>(signal.trunk.state1));
      break;
    case AcpSignal_link: {
      const LinkInfo& link = signal.link;
      const std::vector<int32_t> groups = Integers(link.group);
      if (link.ext_info.index == ExtLinkInfo_isdn) {
        controller.SetIsdnLink(link.trunk, Octet<TLapdState>(link.ext_info.isdn.lapdState), link.timeslot,
                               groups.empty() ? -1 : groups.front());
      } else if (link.ext_info.index == ExtLinkInfo_ss7) {
        controller.SetSs7Link(link.trunk, Octet<TSs7State>(link.ext_info.ss7.ss7state), link.timeslot,
                              groups.data(), static_cast<int32_t>(groups.size()));
      }
      break;
    }
    case AcpSignal_gatekeeper:
      controller.OnGatekeeper();
      break;
    case AcpSignal_endpoint:
      controller.SetEndpointGroup(signal.endpoint.group);
      break;
    case AcpSignal_ext_board: {
      const ExtensionBoard& board = signal.ext_board;
      controller.SetExtBoard(board.slot, board.state1 != ExtensionState_inactive, board.channels, Text(board.version));
      break;
    }
    case AcpSignal_state1_progress:
      controller.OnStateProgress();
      break;
    case AcpSignal_state1_end:
      controller.OnStateEnd();
      break;
    case AcpSignal_group_association1: {
      const std::vector<int32_t> trunks = Integers(signal.group_association1.trunks);
      if (!trunks.empty())
        controller.AddGroupAssociation(signal.group_association1.group, trunks.data(),
                                       static_cast<int32_t>(trunks.size()));
      break;
    }
    case AcpSignal_board:
      controller.SetBoardInfo(Board(signal.board));
      controller.RebuildMediaGroups();
      break;
    case AcpSignal_resource_status: {
      const ResourceStatus& status = signal.resource_status;
      controller.SetResourceStatus(Octet<TResourceType>(status.resource.type1), static_cast<uint8_t>(status.state1),
                                   status.used, Text(status.resource.name));
      break;
    }
  }
}
}  // namespace

bool RouteAcpPDU(const AcpPDU& pdu, tMELTARAcpCNT& controller) {
  // Every handler may let the plug-in send a command, which takes over the
  // router's message: what a handler needs is copied out before it is called
  // and the PDU is not read after.
  if (pdu.index == AcpPDU_response) {
    if (pdu.response.index == AcpResponse_abort) {
      controller.OnAbort();
    } else if (pdu.response.index == AcpResponse_version) {
      const VersionInfo& info = pdu.response.version;
      controller.SetVersion(info.revision, info.version, info.date);
      return true;
    }
  } else if (pdu.index == AcpPDU_signal1) {
    RouteAcpSignal(pdu.signal1, controller);
  }
  return false;
}
void TRoutProcessor::OnAcpPDU(MessageBody& body, int32_t controller) {
  tMELTARAcpCNT* object = manager_->AcpHolder()->GetController(controller);
  if (object == nullptr) return;
  if (RouteAcpPDU(body.acp, *object) && outstandingPolls_ > 0) --outstandingPolls_;
}
