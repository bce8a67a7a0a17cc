#pragma once
// Whether the hardware behind a node is there and working, judged from what
// its controller reported. The plug-in answers the questions from the
// controller holder and each controller's resource list.
#include <cstdint>
#include <optional>
#include <vector>

#include "router/model/Umeltaracp.h"

struct tNodeDescriptor;

// An extension board's group (FXS group of one slot).
struct TFXSGroupInfo {
  int32_t Capacity = 0;
  TExtBoardState State = kExtBoardInactive;
};

// A trunk's group.
struct TTrunkGroupInfo {
  TTrunkState TrunkState = kTrunkStateNormal;
  int32_t LinkGroup = -1;
};

// One signalling link that serves a trunk's group, in the order found.
struct TSignallingLinkInfo {
  TLinkKind Kind = LinkKindISDN;
  TLapdState LapdState{};  // of an ISDN link
  TSs7State Ss7State{};    // of an SS7 link
};

class TNodeHardwareView {
 public:
  virtual ~TNodeHardwareView() = default;
  // The controller holder has a controller of that number.
  virtual bool HasController(int32_t controller) const = 0;
  // The controller's FXS group of the board slot (FindFXSGroup).
  virtual std::optional<TFXSGroupInfo> FindFXSGroup(int32_t controller, int32_t slot) const = 0;
  // The controller's trunk group of the trunk id (FindTrunkGroup).
  virtual std::optional<TTrunkGroupInfo> FindTrunkGroup(int32_t controller, int32_t trunk) const = 0;
  // The links of the trunk's signalling group (GetTrunkLinks); group is -1
  // when the trunk is not associated, -2 when it is in more than one group.
  virtual std::vector<TSignallingLinkInfo> GetTrunkLinks(int32_t controller, int32_t trunk,
                                                         int32_t& group) const = 0;
};

// True when the node can be used; status gets the node's status code (0 when
// available) and group its signalling group (-1 unless a trunk says otherwise).
bool IsNodeAvailable(const TNodeHardwareView& hardware, const tNodeDescriptor& descriptor,
                     int32_t& status, int32_t& group);
