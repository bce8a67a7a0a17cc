// The resource containers of one controller: associations, the links that
// serve a trunk's group, the group list's ownership and finders.
#include <gtest/gtest.h>

#include "router/model/Umeltaracp.h"

namespace {
// A list with one group of every kind, all carrying the number 3 where they
// have a number.
void FillEveryKind(TBXResourceList& list) {
  // The finder test relies on this order: payload group at index 0, modem 1, player 2, trunk 3. No
  // FXS group is added, so that test can show the finder failing first. The list owns the groups
  // from here on.
  list.AddGroup(new TRTPBXGroupType(3, 3));
  list.AddGroup(new TModemBXGroupType(3, ModemKindAnalog));
  list.AddGroup(new TPlayerBXGroupType(3));
  list.AddGroup(new TTrunkBXGroupType(3, TTrunkState{0}));
}
}  // namespace

TEST(AcpAssociations, GroupOfTrunkAfterEachAssociation) {
  struct Case {
    const char* what;
    // Each pair is one call of Add, so a trunk can be repeated across calls or within one list.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> adds;  // (group, trunks)
    // The expected group is -1 for a trunk never associated and -2 for one associated more than
    // once, even with the same group.
    int32_t trunk, group;
  } cases[] = {
      {"never associated", {{4, {1, 2}}}, 9, -1},
      {"once", {{4, {1, 2}}}, 2, 4},
      {"twice, other group", {{4, {1}}, {5, {1}}}, 1, -2},
      {"twice, same group", {{4, {1}}, {4, {1}}}, 1, -2},
      {"twice in one list", {{4, {1, 1}}}, 1, -2},
      {"the other trunk stays", {{4, {1, 2}}, {5, {1}}}, 2, 4},
      {"group -1 is stored", {{-1, {6}}}, 6, -1},
  };
  for (const Case& c : cases) {
    TGroupsAssosiations a;
    for (const auto& [group, trunks] : c.adds) a.Add(group, trunks.data(), static_cast<int32_t>(trunks.size()));
    EXPECT_EQ(a.GetGroupOfTrunk(c.trunk), c.group) << c.what;
  }
  TGroupsAssosiations a;
  const int32_t trunks[] = {1, 2, 1, 1};
  // The first 1 and the 2 are stored, each with group 7 at the same index of the group list. The
  // two later 1s go to the repeated trunks, once for every repetition.
  a.Add(7, trunks, 4);
  EXPECT_EQ(a.Trunks(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(a.Groups(), (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(a.RepeatedTrunks(), (std::vector<int32_t>{1, 1}));
  a.Clear();
  EXPECT_EQ(a.GetGroupOfTrunk(1), -1);
  // The count of 3 must not be believed when the pointer is null.
  a.Add(7, nullptr, 3);  // nothing to read
  EXPECT_TRUE(a.Trunks().empty());
}

TEST(AcpLinkSets, TrunkLinksAreThoseOfItsGroupOnEveryTrunk) {
  TLinkSetHolder holder;
  auto* one = new TLinkSet(1);
  auto* isdn3 = new TISDNLink(1, 16);
  isdn3->Group = 3;
  auto* isdn5 = new TISDNLink(1, 15);
  isdn5->Group = 5;
  one->AddLink(isdn3);
  one->AddLink(isdn5);
  auto* two = new TLinkSet(2);
  auto* ss7 = new TSS7Link(2, 1);
  ss7->AddGroup(3);
  ss7->AddGroup(7);
  two->AddLink(ss7);
  holder.AddLinkSet(one);
  holder.AddLinkSet(two);
  const int32_t g3[] = {10, 11}, g7[] = {12}, g5[] = {13}, twice[] = {13};
  holder.Associations().Add(3, g3, 2);
  holder.Associations().Add(7, g7, 1);
  holder.Associations().Add(5, g5, 1);
  // The second association of trunk 13 names the same group 5 and still makes its group -2.
  holder.Associations().Add(5, twice, 1);

  struct Case {
    int32_t trunk, group;
    std::vector<TCustomLink*> links;
  } cases[] = {
      {10, 3, {isdn3, ss7}}, {11, 3, {isdn3, ss7}}, {12, 7, {ss7}}, {13, -2, {}}, {99, -1, {}},
  };
  for (const Case& c : cases) {
    // Starts with a link that belongs to no expected result, so a call that only appends would
    // fail.
    std::vector<TCustomLink*> result = {isdn5};  // emptied first
    int32_t group = 0;
    // The trunk is turned into its group, and the links of every set serving that group are
    // collected in set order. Trunk 10 has group 3, which gives isdn3 from trunk 1 and ss7 from
    // trunk 2. With -2 or -1 the result stays empty, so trunk 13 does not get isdn5.
    holder.GetTrunkLinks(c.trunk, result, group);
    EXPECT_EQ(group, c.group) << c.trunk;
    EXPECT_EQ(result, c.links) << c.trunk;
  }
  EXPECT_EQ(holder.FindLinkSet(2), two);
  EXPECT_EQ(two->FindLink(1), ss7);
  EXPECT_EQ(two->FindLink(2), nullptr);
  // GetLinkSet takes an index and FindLinkSet a trunk number: trunk 2 exists, but it sits at index
  // 1.
  EXPECT_EQ(holder.GetLinkSet(2), nullptr);
  EXPECT_EQ(one->GetLink(-1), nullptr);

  // The sets and their links are deleted here, so the pointers above must not be used any more.
  // The associations go with them.
  holder.Clear();
  EXPECT_EQ(holder.GetCount(), 0);
  EXPECT_EQ(holder.FindLinkSet(1), nullptr);
  EXPECT_EQ(holder.Associations().GetGroupOfTrunk(10), -1);
}

TEST(AcpLinkSets, Ss7GroupIdsOutsideTheArrayAreMinusOne) {
  TSS7Link link(1, 1);
  EXPECT_EQ(link.GetGroup(0), -1);
  link.AddGroup(3);
  link.AddGroup(7);
  // Valid indexes are 0 and 1; -1 and 2 lie just outside.
  for (auto [index, id] : {std::pair{-1, -1}, {0, 3}, {1, 7}, {2, -1}}) EXPECT_EQ(link.GetGroup(index), id) << index;
  EXPECT_TRUE(link.HasGroup(7));
  // The -1 that GetGroup returns for a bad index does not count as a group the link has.
  EXPECT_FALSE(link.HasGroup(-1));
  link.ClearGroups();
  EXPECT_EQ(link.GetGroupCount(), 0);
  EXPECT_FALSE(link.HasGroup(3));
}

TEST(AcpGroups, FindersMatchOnlyTheirKind) {
  TBXResourceList list;
  FillEveryKind(list);
  // The other groups carry a 3 as well, so a finder that compared numbers without the kind would
  // return one of them.
  EXPECT_EQ(list.FindFXSGroup(3), nullptr);
  EXPECT_EQ(list.FindModemGroup(ModemKindDigital), nullptr);
  EXPECT_EQ(list.FindRTPGroup(0), nullptr);
  EXPECT_EQ(list.FindTrunkGroup(0), nullptr);

  auto* fxs = new TSignallingFXSBXGroupType(3, 8, "v1");
  list.AddGroup(fxs);
  EXPECT_EQ(list.FindFXSGroup(3), fxs);
  EXPECT_EQ(fxs->Kind, gkSignalling);
  // Without a state in the constructor the group starts as inactive.
  EXPECT_EQ(fxs->State, kExtBoardInactive);
  EXPECT_EQ(list.FindRTPGroup(3), list.GetGroup(0));
  EXPECT_EQ(list.FindModemGroup(ModemKindAnalog), list.GetGroup(1));
  EXPECT_EQ(list.FindPlayerGroup(), list.GetGroup(2));
  EXPECT_EQ(list.FindTrunkGroup(3), list.GetGroup(3));
  EXPECT_EQ(list.FindTrunkGroup(3)->Capacity, TrunkCapacity);
  EXPECT_EQ(list.FindTrunkGroup(3)->LinkGroup, -1);
  // Five groups are in the list now, which makes 5 the first index past the end.
  EXPECT_EQ(list.GetGroup(5), nullptr);
  EXPECT_EQ(list.GetGroup(-1), nullptr);
}

// Under the sanitizer a double delete or a leak fails the test.
TEST(AcpGroups, AddAndRemoveKeepOwnershipRight) {
  TBXResourceList list;
  auto* player = new TPlayerBXGroupType(4);
  list.AddGroup(player);
  list.AddGroup(player);  // already there: nothing
  list.AddGroup(nullptr);
  EXPECT_EQ(list.GetCount(), 1);

  // On the stack on purpose: if the list deleted an object it does not hold, this would be an
  // invalid delete.
  TPlayerBXGroupType outside(2);
  list.RemoveGroup(&outside, true);  // not in the list: not deleted
  EXPECT_EQ(list.GetCount(), 1);

  // False hands ownership back, so the pointer stays valid and can be added again. With true
  // below, the list deletes the player and the pointer is dead.
  list.RemoveGroup(player, false);  // taken out, still the caller's
  EXPECT_EQ(list.GetCount(), 0);
  list.AddGroup(player);
  list.RemoveGroup(player, true);
  EXPECT_EQ(list.FindPlayerGroup(), nullptr);

  FillEveryKind(list);
  auto* set = new TLinkSet(1);
  set->AddLink(new TISDNLink(1, 16));
  list.LinkSets().AddLinkSet(set);
  const int32_t trunk = 1;
  list.LinkSets().Associations().Add(2, &trunk, 1);
  // One call has to release the groups, the link set with its link, and the associations.
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.FindTrunkGroup(3), nullptr);
  EXPECT_EQ(list.LinkSets().FindLinkSet(1), nullptr);
  EXPECT_EQ(list.LinkSets().Associations().GetGroupOfTrunk(1), -1);
}
