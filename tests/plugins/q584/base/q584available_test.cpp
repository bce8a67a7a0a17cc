// Availability of a node's hardware.
#include <gtest/gtest.h>

#include <map>

#include "plugins/q584/Uq584available.h"
#include "plugins/q584/Uq584nodes.h"

namespace {

// What one controller (number 1) reported.
class TFakeHardware : public TNodeHardwareView {
 public:
  // Keyed by slot for fxs and by trunk number for trunks; a key that is absent stands for hardware
  // the controller did not report.
  std::map<int32_t, TFXSGroupInfo> fxs;
  std::map<int32_t, TTrunkGroupInfo> trunks;
  // Handed out by GetTrunkLinks as it is; the negative values -1 and -2 stand for a trunk in no
  // group and in more than one.
  int32_t trunkGroup = 0;
  std::vector<TSignallingLinkInfo> links;

  bool HasController(int32_t controller) const override { return controller == 1; }
  std::optional<TFXSGroupInfo> FindFXSGroup(int32_t controller, int32_t slot) const override {
    auto it = fxs.find(slot);
    if (controller != 1 || it == fxs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TTrunkGroupInfo> FindTrunkGroup(int32_t controller, int32_t trunk) const override {
    auto it = trunks.find(trunk);
    if (controller != 1 || it == trunks.end()) return std::nullopt;
    return it->second;
  }
  // The group is written even when it is negative, because the caller has to tell -1 from -2. The
  // links are then held back, so a usable link in the test data cannot make such a trunk
  // available.
  std::vector<TSignallingLinkInfo> GetTrunkLinks(int32_t, int32_t, int32_t& group) const override {
    group = trunkGroup;
    return group >= 0 ? links : std::vector<TSignallingLinkInfo>{};
  }
};

// Stores the four words low byte first: type at 0, controller at 2, at8 at 8 and at10 at 10. Type
// 0x1072 becomes the bytes 72 10. For lines at8 is the slot and at10 the line; for trunk channels
// at8 is the trunk.
tNodeDescriptor Node(uint16_t type, uint16_t controller, uint16_t at8, uint16_t at10) {
  tNodeDescriptor d;
  const uint16_t words[] = {type, controller};
  for (int i = 0; i < 2; ++i) {
    d.Bytes[i * 2] = static_cast<uint8_t>(words[i]);
    d.Bytes[i * 2 + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  d.Bytes[8] = static_cast<uint8_t>(at8);
  d.Bytes[9] = static_cast<uint8_t>(at8 >> 8);
  d.Bytes[10] = static_cast<uint8_t>(at10);
  d.Bytes[11] = static_cast<uint8_t>(at10 >> 8);
  return d;
}

struct TResult {
  bool available;
  int32_t status, group;
  bool operator==(const TResult&) const = default;
};

// Lets a failed comparison print the three values; without it the test library would show only raw
// bytes.
std::ostream& operator<<(std::ostream& os, const TResult& r) {
  return os << (r.available ? "available" : "unavailable") << " status " << r.status << " group "
            << r.group;
}

TResult Check(const TNodeHardwareView& hw, const tNodeDescriptor& d) {
  // 12345 is no expected status or group, so an output that IsNodeAvailable leaves unwritten makes
  // the comparison fail.
  TResult r{false, 12345, 12345};
  r.available = IsNodeAvailable(hw, d, r.status, r.group);
  return r;
}

TEST(NodeAvailability, LinesAndOperatorChannelsNeedAnActiveGroupHoldingTheLine) {
  TFakeHardware hw;
  hw.fxs[4] = {8, kExtBoardActive};
  hw.fxs[5] = {8, kExtBoardInactive};
  struct Case {
    tNodeDescriptor d;
    TResult want;
  };
  const Case cases[] = {
      {Node(0x1072, 1, 4, 0), {true, 0, -1}},
      {Node(0x1172, 1, 4, 7), {true, 0, -1}},
      {Node(0xE031, 1, 4, 8), {false, 198, -1}},  // line = capacity
      {Node(0xE131, 1, 4, 0xFFFF), {false, 198, -1}},
      {Node(0x1072, 1, 5, 0), {false, 198, -1}},  // inactive board
      {Node(0x1072, 1, 6, 0), {false, 198, -1}},  // no board in the slot
      {Node(0x1072, 2, 4, 0), {false, 198, -1}},  // no such controller
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.d.TypeCode() << " slot " << k.d.Word(8) << " line "
                                    << k.d.Word(10));
    EXPECT_EQ(Check(hw, k.d), k.want);
  }
}

// A link of each kind in the state the controller reported.
TSignallingLinkInfo Isdn(uint8_t lapdState) { return {LinkKindISDN, TLapdState{lapdState}, {}}; }
// Only the state that belongs to the link's kind is filled in; the other one stays at its default.
TSignallingLinkInfo Ss7(uint8_t ss7State) { return {LinkKindSS7, {}, TSs7State{ss7State}}; }

// The links are tried until one is usable. If none is, the status comes from the last: ISDN state
// 1 alone gives 161, but followed by SS7 state 3 it gives 179. A usable link after a failed one
// clears the status to 0.
TEST(NodeAvailability, TrunkChannelsNeedANormalTrunkAndAUsableLinkOfItsGroup) {
  using L = TSignallingLinkInfo;
  struct Case {
    const char* what;
    TTrunkState trunkState;
    int32_t group;
    std::vector<L> links;
    TResult want;
  };
  const Case cases[] = {
      {"ISDN link in LAPD state 7", kTrunkStateNormal, 3, {Isdn(7)}, {true, 0, 3}},
      {"ISDN link in LAPD state 6", kTrunkStateNormal, 3, {Isdn(6)}, {true, 0, 3}},
      {"ISDN link in LAPD state 1", kTrunkStateNormal, 3, {Isdn(1)}, {false, 161, 3}},
      {"SS7 link in service", kTrunkStateNormal, 0, {Ss7(5)}, {true, 0, 0}},
      {"no usable link: the last one tried", kTrunkStateNormal, 2, {Isdn(1), Ss7(3)}, {false, 179, 2}},
      {"a usable link after an unusable one", kTrunkStateNormal, 2, {Ss7(4), Isdn(7)}, {true, 0, 2}},
      {"a group without links", kTrunkStateNormal, 2, {}, {false, 224, 2}},
      {"trunk in more than one group", kTrunkStateNormal, -2, {Isdn(7)}, {false, 192, -2}},
      {"trunk in no group", kTrunkStateNormal, -1, {Isdn(7)}, {false, 224, -1}},
      {"trunk with loss of carrier", TTrunkState{2}, 3, {Isdn(7)}, {false, 226, 9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TFakeHardware hw;
    // Group 9 differs from every group in the cases, so the result shows its source. Only the
    // trunk with loss of carrier reports 9: its own state decides before the group from the links
    // is used.
    hw.trunks[6] = {k.trunkState, 9};
    hw.trunkGroup = k.group;
    hw.links = k.links;
    EXPECT_EQ(Check(hw, Node(0xE075, 1, 6, 1)), k.want);
    EXPECT_EQ(Check(hw, Node(0xE175, 1, 6, 1)), k.want);
    EXPECT_EQ(Check(hw, Node(0xE075, 1, 7, 1)), (TResult{false, 198, -1}));  // no such trunk
  }
}

// The fake holds no boards and no trunks here, so the controller alone decides: number 1 exists,
// number 3 does not.
TEST(NodeAvailability, ChannelsWithoutOwnHardwareAreAvailableOnAnyKnownController) {
  TFakeHardware hw;
  for (uint16_t type : {0xB001, 0xB016, 0xB026, 0xB096, 0xC001, 0xC075, 0xC101, 0xC175}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Check(hw, Node(type, 1, 0, 0)), (TResult{true, 0, -1}));
    EXPECT_EQ(Check(hw, Node(type, 3, 0, 0)), (TResult{false, 198, -1}));
  }
  // Unknown types are refused even on a known controller. 0xE076 lies right beside the trunk type
  // 0xE075, so a near match is not enough.
  for (uint16_t type : {0x0000, 0x1234, 0xE076, 0xFFFF}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Check(hw, Node(type, 1, 0, 0)), (TResult{false, 198, -1}));
  }
}

}  // namespace
