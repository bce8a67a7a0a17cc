// The controller object: what each handler stores and raises, the board
// records and the media groups built from them, the requests and the dump.
#include <climits>

#include "tests/router/model/acpmodel/Fixture.h"

namespace {
// Builds a record in which only the Available counts are set, so fields not named here keep their
// defaults. Host follows from the name, "A" giving "10.0.0.A"; the address test overwrites it.
TBXBoardInfo BoardOf(const std::string& name, int32_t g711, int32_t g723 = 0, int32_t g729 = 0, int32_t v90 = 0,
                     int32_t hdlc = 0, int32_t player = 0, int32_t recorder = 0) {
  TBXBoardInfo b;
  b.Name = name;
  b.Host = "10.0.0." + name;
  b.G711.Available = g711;
  b.G723.Available = g723;
  b.G729.Available = g729;
  b.ModemV90.Available = v90;
  b.ModemHdlc.Available = hdlc;
  b.Player.Available = player;
  b.Recorder.Available = recorder;
  return b;
}

// The record has to be stored first, because the media groups are built from the totals over all
// stored boards.
void Board(tMELTARAcpCNT& c, const TBXBoardInfo& b) {
  c.SetBoardInfo(b);
  c.RebuildMediaGroups();
}

// The groups as "kind:number:capacity", number being the slot, payload,
// modem kind or trunk id (0 for the player).
std::vector<std::string> Groups(const tMELTARAcpCNT& c) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < c.Resources.GetCount(); ++i) {
    const TCustomBXGroupType* g = c.Resources.GetGroup(i);
    int32_t number = 0;
    // A cast to the wrong type gives null and leaves number alone, so a player group, which
    // matches none of the four, keeps 0.
    if (auto* f = dynamic_cast<const TSignallingFXSBXGroupType*>(g)) number = f->Slot;
    if (auto* r = dynamic_cast<const TRTPBXGroupType*>(g)) number = r->Payload;
    if (auto* m = dynamic_cast<const TModemBXGroupType*>(g)) number = m->ModemKind;
    if (auto* t = dynamic_cast<const TTrunkBXGroupType*>(g)) number = t->TrunkId;
    out.push_back(std::to_string(g->Kind) + ":" + std::to_string(number) + ":" + std::to_string(g->Capacity));
  }
  return out;
}

using Strings = std::vector<std::string>;
}  // namespace

TEST_F(AcpFixture, BoardsAreKeptByNameAndTheMediaGroupsFollowTheTotals) {
  InstallNotifier();
  tMELTARAcpCNT c(2);
  c.SetTrunkState(1, TTrunkState{0});
  c.SetExtBoard(4, true, 16, "x");
  Board(c, BoardOf("A", 30, 8, 0, 2, 0, 10, 6));
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recTrunk, recExtBoard, recBoard, recMediaGroups}));
  // Whatever handler raised it, the event carries the number of its controller, 2, and a true
  // flag.
  for (const tAcpEvent& e : events) EXPECT_TRUE(e.flag && e.controller == 2);
  // G711 gives two groups of the same capacity, payloads 0 and 1 with 30 each, and G723 gives
  // payload 2 with 8. G729 and HDLC are zero and get no group, and the 6 recorders get none
  // either.
  EXPECT_EQ(Groups(c), (Strings{"5:1:32", "0:4:16", "2:0:30", "2:1:30", "2:2:8", "1:1:2", "3:0:10"}));

  // A second board adds; the groups are built again after the others.
  Board(c, BoardOf("B", 30, 0, 4, 0, 3));
  EXPECT_EQ(c.GetBoardInfoCount(), 2);
  // Capacities are sums over both boards: G711 is 30 + 30 = 60, G723 8 + 0 and G729 0 + 4. Payload
  // 3 and the digital modem group appear now because their totals are no longer zero.
  EXPECT_EQ(Groups(c), (Strings{"5:1:32", "0:4:16", "2:0:60", "2:1:60", "2:2:8", "2:3:4", "1:1:2", "1:0:3", "3:0:10"}));
  // The recorders are summed like the rest although no group shows them.
  EXPECT_EQ(c.RecorderTotal, 6);
  EXPECT_EQ(c.G711mccTotal, 0);

  // The same name replaces the record in place.
  Board(c, BoardOf("A", 0));
  // The count stays at 2 and "A" keeps index 0, so replacing a record does not move the boards
  // behind it.
  ASSERT_EQ(c.GetBoardInfoCount(), 2);
  EXPECT_EQ(c.GetBoardInfo(0)->Name, "A");
  // The whole record is exchanged, not merged: the 10 players of the first "A" are gone.
  EXPECT_EQ(c.GetBoardInfo(0)->Player.Available, 0);
  EXPECT_EQ(c.GetBoardInfo(1)->Name, "B");
  // Indexes on both sides of the valid range, 2 being the first past the end, give null.
  EXPECT_EQ(c.GetBoardInfo(2), nullptr);
  EXPECT_EQ(c.GetBoardInfo(-1), nullptr);
  // Only B's counts are left in the totals: 30 for G711, 4 for G729 and 3 for HDLC. The G723,
  // analog modem and player groups disappear with A's share.
  EXPECT_EQ(Groups(c), (Strings{"5:1:32", "0:4:16", "2:0:30", "2:1:30", "2:3:4", "1:0:3"}));

  // All zero: only trunk and FXS groups stay.
  Board(c, BoardOf("B", 0));
  EXPECT_EQ(Groups(c), (Strings{"5:1:32", "0:4:16"}));
}

TEST_F(AcpFixture, BoardTotalsStayWithin32Bits) {
  tMELTARAcpCNT c(1);
  // Each count is already at its limit, so adding the second board would overflow a plain 32-bit
  // sum in both directions.
  Board(c, BoardOf("A", INT_MAX, INT_MIN));
  Board(c, BoardOf("B", INT_MAX, INT_MIN));
  // The sums stop at the limits: 2147483647 twice stays 2147483647 instead of wrapping round to
  // -2.
  EXPECT_EQ(c.G711Total, INT_MAX);
  EXPECT_EQ(c.G723Total, INT_MIN);
  // The total at INT_MIN yields no group, so a negative total is treated like zero.
  EXPECT_EQ(Groups(c), (Strings{"2:0:2147483647", "2:1:2147483647"}));
}

// Where the boards connect from, for the players' admission: every board's
// address once, or none (any client) while one board has no usable one.
TEST_F(AcpFixture, BoardAddressesAreEveryBoardsOwnOrNoneWhileOneIsUnknown) {
  struct TCase {
    const char* name;
    Strings hosts;
    Strings addresses;
  };
  const TCase cases[] = {
      {"no board", {}, {}},
      {"each once, in order", {"10.0.0.2", "10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}},
      {"a board by name", {"10.0.0.1", "board.example"}, {}},
      {"a board without one", {"", "10.0.0.1"}, {}},
      {"a board at every address", {"10.0.0.1", "0.0.0.0"}, {}},
      {"an address with more to it", {"10.0.0.1,ALLOW=0.0.0.0/0"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tMELTARAcpCNT controller(1);
    // The counter gives each board its own name. Under one name a later record would replace the
    // earlier one, and the repeated host of the second case would never meet its duplicate.
    int board = 0;
    for (const std::string& host : c.hosts) {
      TBXBoardInfo b = BoardOf(std::to_string(++board), 1);
      // Replaces the host BoardOf made from the name, so the case alone decides the address.
      b.Host = host;
      controller.SetBoardInfo(b);
    }
    // The comparison covers the order too: hosts .2, .1, .2 give .2, .1, the place of the first
    // occurrence.
    EXPECT_EQ(controller.BoardAddresses(), c.addresses);
  }
}

TEST_F(AcpFixture, IsdnLinksAssociateTheirTrunkOnceEachNewLink) {
  InstallNotifier();
  tMELTARAcpCNT c(1);
  // A reference into the controller's own model, so it shows the effect of each later signal.
  TGroupsAssosiations& a = c.Resources.LinkSets().Associations();
  c.SetIsdnLink(1, TLapdState{6}, 16, -1);  // no group reported
  EXPECT_EQ(a.GetGroupOfTrunk(1), -1);
  // GetGroupOfTrunk also answers -1 for a trunk never associated; only the trunk list shows that
  // an association with group -1 was stored.
  EXPECT_EQ(a.Trunks(), (std::vector<int32_t>{1}));
  // Trunk and timeslot identify the link. Both match the first call, so its group and state change
  // while the set still holds one link.
  c.SetIsdnLink(1, TLapdState{3}, 16, 4);  // same link: updated, no association
  const TLinkSet* set = c.Resources.LinkSets().FindLinkSet(1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetCount(), 1);
  const auto* link = dynamic_cast<const TISDNLink*>(set->GetLink(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Group, 4);
  EXPECT_EQ(link->LapdState, TLapdState{3});
  // The association keeps the -1 of the first signal although the link itself now has group 4.
  EXPECT_EQ(a.GetGroupOfTrunk(1), -1);
  c.SetIsdnLink(1, TLapdState{6}, 15, 4);  // another timeslot: second link, trunk again
  EXPECT_EQ(set->GetCount(), 2);
  // Trunk 1 has now been associated twice, and -2 is the answer for a repeated trunk, whatever
  // groups were given.
  EXPECT_EQ(a.GetGroupOfTrunk(1), -2);
  // The Last fields hold the values of the most recent signal, here the one for timeslot 15.
  EXPECT_EQ(c.LastTrunk, 1);
  EXPECT_EQ(c.LastLapdState, TLapdState{6});
  // An update of a known link raises the event just as a new link does.
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recLinkIsdn, recLinkIsdn, recLinkIsdn}));
}

TEST_F(AcpFixture, Ss7LinkGroupsAreReplacedAndAddNoAssociation) {
  tMELTARAcpCNT c(1);
  const int32_t first[] = {3, 7}, second[] = {9};
  c.SetSs7Link(2, TSs7State{4}, 1, first, 2);
  // Same trunk and timeslot as before, so this must find the existing link. Its list {9} takes the
  // place of {3, 7}; appending would give a count of 3.
  c.SetSs7Link(2, TSs7State{5}, 1, second, 1);
  const auto* link = dynamic_cast<const TSS7Link*>(c.Resources.LinkSets().FindLinkSet(2)->FindLink(1));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetGroupCount(), 1);
  EXPECT_EQ(link->GetGroup(0), 9);
  EXPECT_EQ(link->SS7State, TSs7State{5});
  EXPECT_EQ(c.LastSs7State, TSs7State{5});
  // Unlike an ISDN link, a new SS7 link leaves the trunk associations untouched.
  EXPECT_TRUE(c.Resources.LinkSets().Associations().Trunks().empty());
}

// A timeslot reported first as one kind of link and then as the other keeps
// its first link; the signal is logged and raises nothing.
TEST_F(AcpFixture, LinkSignalOfTheOtherKindIsDropped) {
  InstallNotifier();
  tMELTARAcpCNT c(1);
  const int32_t groups[] = {5};
  // Trunk 2 is reported as SS7 and then ISDN, trunk 3 the other way round, so both directions of
  // the conflict are covered.
  c.SetSs7Link(2, TSs7State{1}, 16, groups, 1);
  c.SetIsdnLink(2, TLapdState{6}, 16, 5);
  c.SetIsdnLink(3, TLapdState{6}, 16, 5);
  c.SetSs7Link(3, TSs7State{1}, 16, groups, 1);
  // Four signals, two events: only the first signal of each trunk gets through.
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recLinkSs7, recLinkIsdn}));
  EXPECT_EQ(gAcpLog, (Strings{" ACPDebug: ISDN link signal for the SS7 link [Controller 1, Trunk 2, TS 16] dropped",
                              " ACPDebug: SS7 link signal for the ISDN link [Controller 1, Trunk 3, TS 16] dropped"}));
  EXPECT_NE(dynamic_cast<TSS7Link*>(c.Resources.LinkSets().FindLinkSet(2)->FindLink(16)), nullptr);
  // The association comes from the accepted ISDN signal, and the dropped SS7 signal does not
  // disturb it.
  EXPECT_EQ(c.Resources.LinkSets().Associations().GetGroupOfTrunk(3), 5);
}

TEST_F(AcpFixture, KnownSlotsAndTrunksAreUpdatedInPlace) {
  tMELTARAcpCNT c(1);
  c.SetExtBoard(2, true, 16, "v1");
  c.SetExtBoard(2, false, 24, "v2");
  c.SetTrunkState(7, TTrunkState{1});
  c.SetTrunkState(7, TTrunkState{6});
  // Four signals leave two groups, as slot 2 and trunk 7 are each found again.
  ASSERT_EQ(c.Resources.GetCount(), 2);
  const TSignallingFXSBXGroupType* fxs = c.Resources.FindFXSGroup(2);
  ASSERT_NE(fxs, nullptr);
  // The capacity stays at the first report's 16, not the 24 of the second; state and version do
  // follow the second.
  EXPECT_EQ(fxs->Capacity, 16);
  EXPECT_EQ(fxs->State, kExtBoardInactive);
  EXPECT_EQ(fxs->Version, "v2");
  EXPECT_EQ(c.LastExtBoardState, kExtBoardInactive);
  EXPECT_EQ(c.LastExtBoardSlot, 2);
  EXPECT_EQ(c.Resources.FindTrunkGroup(7)->TrunkState, TTrunkState{6});
  EXPECT_EQ(c.LastTrunkState, TTrunkState{6});
}

// Every handler updates the model without a notifier, except the resource
// status, which then changes nothing.
TEST_F(AcpFixture, ResourceStatusIsKeptOnlyWithANotifier) {
  tMELTARAcpCNT c(1);
  // No notifier has been installed in this test yet, so the call must leave the resource fields at
  // their defaults. The same call is repeated below with one.
  c.SetResourceStatus(TResourceType{1}, 1, 5, "G1");
  EXPECT_EQ(c.ResourceName, "");
  EXPECT_EQ(c.ResourceFlag, 0);
  InstallNotifier();
  c.SetResourceStatus(TResourceType{1}, 1, 5, "G1");
  EXPECT_EQ(c.ResourceType, TResourceType{1});
  EXPECT_EQ(c.ResourceFlag, 1);
  EXPECT_EQ(c.ResourceUsed, 5);
  EXPECT_EQ(c.ResourceName, "G1");
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recResourceStatus}));
}

TEST_F(AcpFixture, RequestsReachTheSenderWithTheResourceFields) {
  tMELTARAcpCNT c(3);
  c.SetBoardInfo(BoardOf("A", 1));
  c.SetTrunkState(1, TTrunkState{0});
  // Starts as true so that a false afterwards proves that the request wrote to it.
  bool sent = true;

  // No sender: nothing sent or stored, but the read still starts afresh.
  c.RequestResourceBlock(TResourceType{2}, 1, "X", sent);
  EXPECT_FALSE(sent);
  // The name "X" was not kept, so a request that cannot go out does not alter the resource fields.
  EXPECT_EQ(c.ResourceName, "");
  c.RequestResourceStatus(TResourceType{1}, sent);
  EXPECT_EQ(c.ResourceType, TResourceType{0});
  sent = true;
  c.RequestStateFirst(sent);
  EXPECT_FALSE(sent);
  // Starting a read empties the resource list, here the group of trunk 1, even though no command
  // left.
  EXPECT_EQ(c.Resources.GetCount(), 0);
  EXPECT_EQ(gAcpLog, (Strings{" ACPDebug: Begin ACP read [Controller 3].."}));

  InstallSender();
  // Board "A" from the top is still there, since starting a read clears the groups but not the
  // board records. The status step below therefore expects one request for each of A and B.
  c.SetBoardInfo(BoardOf("B", 1));
  struct Step {
    std::function<void(bool&)> request;
    // The expected records hold controller number, request code, resource type, flag and name, in
    // that order.
    std::vector<tAcpRequest> sent;
  } steps[] = {
      {[&](bool& s) { c.RequestVersion(s); }, {{3, acpReqVersion, 0, 0, ""}}},
      {[&](bool& s) { c.RequestStateFirst(s); }, {{3, acpReqStateFirst, 0, 0, ""}}},
      {[&](bool& s) { c.RequestStateNext(s); }, {{3, acpReqStateNext, 0, 0, ""}}},
      {[&](bool& s) { c.RequestResourceStatus(TResourceType{1}, s); },
       {{3, acpReqResourceStatus, 1, 0, "A"}, {3, acpReqResourceStatus, 1, 0, "B"}}},
      {[&](bool& s) { c.RequestResourceBlock(TResourceType{2}, 1, "G7", s); }, {{3, acpReqResourceBlock, 2, 1, "G7"}}},
      {[&](bool& s) { c.RequestResourceBlock(TResourceType{0}, 0, "G8", s); }, {{3, acpReqResourceBlock, 0, 0, "G8"}}},
  };
  for (Step& step : steps) {
    // Emptied before each step, so the comparison below sees the requests of that step alone.
    requests.clear();
    sent = true;
    step.request(sent);
    // The result is false here too although the request was recorded, so it does not tell whether
    // a sender was called.
    EXPECT_FALSE(sent);
    // The first code names the failing step, which needs at least one expected request in each
    // step.
    EXPECT_EQ(requests, step.sent) << step.sent[0].code;
  }

  tMELTARAcpCNT bare(1);  // no boards: no status request
  bare.RequestResourceStatus(TResourceType{1}, sent);
  // The one request is the unblock of "G8" left from the last step, as the list was not cleared. A
  // size still at 1 means the controller without boards added nothing.
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(AcpFixture, StateEndDumpsTheResourcesThenClosesTheRead) {
  InstallNotifier();
  tMELTARAcpCNT c(2);
  c.SetTrunkState(3, TTrunkState{2});
  c.SetExtBoard(5, true, 16, "v");
  c.SetIsdnLink(3, TLapdState{6}, 16, 4);
  // State 9 here and 200 below have no name in the dump, which prints the number instead.
  c.SetIsdnLink(3, TLapdState{9}, 15, 4);
  const int32_t groups[] = {3, 7};
  c.SetSs7Link(12, TSs7State{5}, 1, groups, 2);
  // A null group list goes with a count of 0 and shows up as an empty GROUPIDList.
  c.SetSs7Link(12, TSs7State{200}, 2, nullptr, 0);
  Board(c, BoardOf("A", 30, 0, 0, 2, 120, 4));
  // The set-up has raised events and may have logged, so both records are emptied to leave only
  // what OnStateEnd produces.
  events.clear();
  gAcpLog.clear();
  c.OnStateEnd();
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recStateEnd}));
  // Groups come in list order, then the link sets in the order they were reported, then the
  // closing line. The literals with \xB9 are split before the digits, because a hex escape would
  // otherwise take in the 9 or the 200 that follows.
  const Strings expected = {
      " ACPDebug: Trunk info [Controller 2, TrunkID 3 , TrunkState 2, Capacity 32 ]",
      " ACPDebug: FXS info [Controller 2, SlotID 5 , State 1, Capacity 16 ]",
      " ACPDebug: RTP info [Controller 2, Payload 0, Capacity 30 ]",
      " ACPDebug: RTP info [Controller 2, Payload 1, Capacity 30 ]",
      " ACPDebug: Analog modem info [Controller 2, Capacity 2  ]",
      " ACPDebug: Digital modem info [Controller 2, Capacity 120]",
      " ACPDebug: Player info [Controller 2, Capacity 4  ]",
      " ACPDebug: -----Links info-----",
      " ACPDebug: --Linkset info--",
      " ACPDebug: --Trunk 3 consists of 2 links",
      " ACPDebug: --ISDN LINK {STATE='isdn_multiple_frame_established', GROUPID=4, TS=16}",
      " ACPDebug: --ISDN LINK {STATE='Unknown isdn state code \xB9" "9', GROUPID=4, TS=15}",
      " ACPDebug: ----------------",
      " ACPDebug: --Linkset info--",
      " ACPDebug: --Trunk 12 consists of 2 links",
      " ACPDebug: --SS7 LINK {STATE='ss7_worked', GROUPIDList='3|7', TS=1}",
      " ACPDebug: --SS7 LINK {STATE='Unknown ss7 state code \xB9" "200', GROUPIDList='', TS=2}",
      " ACPDebug: ----------------",
      " ACPDebug: End ACP read [Controller 2].",
  };
  EXPECT_EQ(gAcpLog, expected);

  LogProc = nullptr;  // no log procedure: the lines are dropped
  // The lines of the first dump must go, or the check below would find them.
  gAcpLog.clear();
  c.OnStateEnd();
  EXPECT_TRUE(gAcpLog.empty());
}

TEST_F(AcpFixture, HolderNumbersItsControllersFromOne) {
  TAcpHolder holder(3);
  ASSERT_EQ(holder.GetCount(), 3);
  // Numbers start at 1, so 0 is as invalid as 4, the first above a holder of three.
  for (int32_t n : {0, 4, -1, INT_MIN}) EXPECT_EQ(holder.GetController(n), nullptr) << n;
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(holder.GetController(n)->Number, n);
  // Before any endpoint signal the group is -1, the value for none.
  EXPECT_EQ(holder.GetController(1)->EndpointGroup, -1);
  EXPECT_EQ(TAcpHolder(0).GetCount(), 0);
}
