// Controller-management PDUs as the router decodes them, handed to the
// controller object; and the controller commands the router builds.
#include <functional>

#include "router/Urouting.h"
#include "tests/common/AcpMessages.h"
#include "tests/router/model/acpmodel/Fixture.h"

namespace {
using acpmsg::Msg;

// Encodes the message as a controller would send it, decodes it as the router
// does and routes the decoded PDU. Returns RouteAcpPDU's result.
bool Route(Msg& sent, tMELTARAcpCNT& controller) {
  // Going through the coder means the PDU has the form the router receives, such as texts with
  // their leading marker, and not just what the test filled in.
  const acpmsg::Bytes bytes = acpmsg::Encode(sent.m);
  // EXPECT and not ASSERT, as the fatal form returns without a value and cannot be used in a
  // function that returns bool.
  EXPECT_FALSE(bytes.empty());
  Message received{};
  EXPECT_EQ(acpmsg::Decode(bytes, received), 0);
  // The handlers read from the decoded message, so the routing has to be finished before the
  // message is freed.
  const bool version = RouteAcpPDU(received.body.acp, controller);
  Message_Free(&received);
  return version;
}
}  // namespace

TEST_F(AcpFixture, EveryAlternativeReachesItsHandler) {
  InstallNotifier();
  struct Case {
    const char* what;
    std::function<void(Msg&)> build;
    // The events in the order they are raised; an empty list means the PDU must pass without one.
    std::vector<int32_t> events;
    // Null where the event itself is all there is to check.
    std::function<void(const tMELTARAcpCNT&)> check;
  } cases[] = {
      {"trunk", [](Msg& m) { acpmsg::Trunk(m, 4, 3); }, {recTrunk},
       [](const tMELTARAcpCNT& c) { EXPECT_EQ(c.Resources.FindTrunkGroup(4)->TrunkState, TTrunkState{3}); }},
      {"isdn link, first group", [](Msg& m) { acpmsg::IsdnLink(m, 1, 16, {8, 9}, 6); }, {recLinkIsdn},
       [](const tMELTARAcpCNT& c) {
         // The cast gives null if the signal created a link of the other kind.
         auto* l = dynamic_cast<TISDNLink*>(c.Resources.LinkSets().FindLinkSet(1)->FindLink(16));
         ASSERT_NE(l, nullptr);
         // An ISDN link holds a single group, so of {8, 9} only the 8 is used, for the link and
         // for the trunk's association.
         EXPECT_EQ(l->Group, 8);
         EXPECT_EQ(l->LapdState, TLapdState{6});
         EXPECT_EQ(c.Resources.LinkSets().Associations().GetGroupOfTrunk(1), 8);
       }},
      {"isdn link, no group", [](Msg& m) { acpmsg::IsdnLink(m, 1, 16, {}, 0); }, {recLinkIsdn},
       [](const tMELTARAcpCNT& c) {
         // An empty group list is passed on as group -1.
         EXPECT_EQ(dynamic_cast<TISDNLink*>(c.Resources.LinkSets().FindLinkSet(1)->FindLink(16))->Group, -1);
       }},
      {"ss7 link", [](Msg& m) { acpmsg::Ss7Link(m, 2, 1, {3, 7, 9}, 4); }, {recLinkSs7},
       [](const tMELTARAcpCNT& c) {
         auto* l = dynamic_cast<TSS7Link*>(c.Resources.LinkSets().FindLinkSet(2)->FindLink(1));
         ASSERT_NE(l, nullptr);
         // An SS7 link takes the whole list, in its order: index 2 is the 9 of {3, 7, 9}.
         EXPECT_EQ(l->GetGroupCount(), 3);
         EXPECT_EQ(l->GetGroup(2), 9);
         EXPECT_EQ(l->SS7State, TSs7State{4});
       }},
      {"gatekeeper", [](Msg& m) { m.Signal(AcpSignal_gatekeeper).gatekeeper.state1 = static_cast<H323GatekeeperStatus>(1); }, {recGatekeeper}, nullptr},
      {"endpoint", [](Msg& m) { m.Signal(AcpSignal_endpoint).endpoint.group = 6; }, {recEndpoint},
       [](const tMELTARAcpCNT& c) { EXPECT_EQ(c.EndpointGroup, 6); }},
      {"ext board", [](Msg& m) { acpmsg::ExtBoard(m, 3, true, 16, "fxs 2.0"); }, {recExtBoard},
       [](const tMELTARAcpCNT& c) {
         const TSignallingFXSBXGroupType* g = c.Resources.FindFXSGroup(3);
         ASSERT_NE(g, nullptr);
         EXPECT_EQ(g->Version, "fxs 2.0");
         // The true of the message becomes the active state; the controller test covers false.
         EXPECT_EQ(g->State, kExtBoardActive);
         EXPECT_EQ(g->Capacity, 16);
       }},
      {"state progress", [](Msg& m) { m.Signal(AcpSignal_state1_progress); }, {recStateProgress}, nullptr},
      {"state end", [](Msg& m) { m.Signal(AcpSignal_state1_end); }, {recStateEnd},
       [](const tMELTARAcpCNT&) { EXPECT_EQ(gAcpLog.back(), " ACPDebug: End ACP read [Controller 1]."); }},
      {"association", [](Msg& m) { acpmsg::Association(m, 5, {1, 2}); }, {recGroupAssociation},
       [](const tMELTARAcpCNT& c) { EXPECT_EQ(c.Resources.LinkSets().Associations().GetGroupOfTrunk(2), 5); }},
      {"association, no trunk", [](Msg& m) { acpmsg::Association(m, 5, {}); }, {},
       [](const tMELTARAcpCNT& c) { EXPECT_TRUE(c.Resources.LinkSets().Associations().Trunks().empty()); }},
      {"board", [](Msg& m) { acpmsg::Board(m, "B1", "10.1.1.1", {30, 8, 4, 2, 3, 10, 6}); },
       {recBoard, recMediaGroups},
       [](const tMELTARAcpCNT& c) {
         ASSERT_EQ(c.GetBoardInfoCount(), 1);
         const TBXBoardInfo& b = *c.GetBoardInfo(0);
         EXPECT_EQ(b.Name, "B1");
         EXPECT_EQ(b.Host, "10.1.1.1");
         // Values absent from the call above, such as this state, the 29 used and the 7 for T38,
         // are filled in by the message helper. They differ from one another, so a mixed-up field
         // would show.
         EXPECT_EQ(b.State, TBoardState{2});
         EXPECT_EQ(b.G711.Used, 29);
         EXPECT_EQ(b.G723.Available, 8);
         EXPECT_EQ(b.T38.Available, 7);
         EXPECT_EQ(b.Bri.Available, 5);
         EXPECT_EQ(b.Recorder.Available, 6);
         EXPECT_EQ(b.BoardVersion.Used, 3);
         EXPECT_EQ(b.BoardVersion.Available, 4);
         EXPECT_EQ(b.DriverVersion.BuildType, TBuildType{2});
         EXPECT_EQ(b.DriverVersion.Version, "drv 1.2");
         EXPECT_EQ(b.DriverVersion.Date, "2026-02-03");
         EXPECT_EQ(b.DriverVersion.Revision, 77);
         // With a single board each total equals that board's available count. The fourth,
         // G711mccTotal, stays 0.
         EXPECT_EQ((std::vector<int32_t>{c.G711Total, c.G723Total, c.G729Total, c.G711mccTotal, c.V90Total,
                                         c.HdlcTotal, c.PlayerTotal, c.RecorderTotal}),
                   (std::vector<int32_t>{30, 8, 4, 0, 2, 3, 10, 6}));
         EXPECT_EQ(c.Resources.GetCount(), 7);  // RTP 0 1 2 3, two modems, player
       }},
      {"resource status", [](Msg& m) { acpmsg::Status(m, "G1", 1, 2, 1); }, {recResourceStatus},
       [](const tMELTARAcpCNT& c) {
         EXPECT_EQ(c.ResourceName, "G1");
         EXPECT_EQ(c.ResourceType, TResourceType{1});
         EXPECT_EQ(c.ResourceUsed, 2);
         EXPECT_EQ(c.ResourceFlag, 1);
       }},
      {"abort", [](Msg& m) { acpmsg::Abort(m); }, {recAbort}, nullptr},
      {"command from a controller", [](Msg& m) { m.Acp().index = AcpPDU_command; }, {}, nullptr},
      {"other response", [](Msg& m) {
         // Only the version response has a handler; this other alternative must pass without an
         // event and with a false result.
         m.Acp().index = AcpPDU_response;
         m.Acp().response.index = AcpResponse_channel1_block1;
       },
       {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new controller for each case, so no link or association of an earlier case can change the
    // result.
    tMELTARAcpCNT controller(1);
    events.clear();
    Msg m;
    c.build(m);
    // The result is true for a version response only, and none of these cases is one.
    EXPECT_FALSE(Route(m, controller));
    EXPECT_EQ(EventCodes(), c.events);
    if (c.check) c.check(controller);
  }
}

TEST_F(AcpFixture, VersionResponseIsStoredWithoutMarkersAndReported) {
  InstallNotifier();
  tMELTARAcpCNT controller(2);
  Msg m;
  acpmsg::Version(m, 12, "BX 4.1", "2026-12-01");
  // True tells the caller that this PDU was the version response.
  EXPECT_TRUE(Route(m, controller));
  EXPECT_EQ(controller.Revision, 12);
  // Texts travel with a leading marker character, which must not end up in the stored fields.
  EXPECT_EQ(controller.Version, "BX 4.1");
  EXPECT_EQ(controller.VersionDate, "2026-12-01");
  EXPECT_EQ(events, (std::vector<tAcpEvent>{{2, recVersion, true}}));
  // A null text and a text of nothing but its marker both end as an empty string.
  controller.SetVersion(1, nullptr, "T");
  EXPECT_EQ(controller.Version, "");
  EXPECT_EQ(controller.VersionDate, "");
}

// The handler of an event may send a command, which takes over the router's
// one message: the dispatcher must have read everything before. Here the
// notifier wipes the received message at every event.
TEST_F(AcpFixture, HandlersNeedNothingOfTheMessageOnceTheyRaiseTheirEvent) {
  Message received{};
  Msg m;
  acpmsg::Board(m, "B1", "h", {30, 0, 0, 0, 0, 2, 0});
  ASSERT_EQ(acpmsg::Decode(acpmsg::Encode(m.m), received), 0);
  ResourceEventNotifier = [&](tMELTARAcpCNT*, TResourceEventCode code, bool) {
    // The controller number is a plain 0, as this test compares only the codes.
    events.push_back({0, code, true});
    // The first wipe comes at recBoard, while RouteAcpPDU still has the media groups to rebuild.
    Message_Free(&received);
  };
  tMELTARAcpCNT controller(1);
  RouteAcpPDU(received.body.acp, controller);
  EXPECT_EQ(EventCodes(), (std::vector<int32_t>{recBoard, recMediaGroups}));
  // The player count of 2 was read before the wipe; otherwise this group would be absent.
  EXPECT_NE(controller.Resources.FindPlayerGroup(), nullptr);
  // The notifier has already freed the message twice, so Message_Free has to accept one it has
  // emptied.
  Message_Free(&received);
}

TEST_F(AcpFixture, ControllerCommandsCarryTheResourceOfTheController) {
  tMELTARAcpCNT controller(1);
  // The command takes name, type and flag from these fields and not from arguments, so they must
  // be set before FillAcpCommand.
  controller.ResourceName = "BRD-7";
  controller.ResourceType = TResourceType{2};
  struct Case {
    int32_t code;
    uint8_t flag;
    AcpCommand_Alternative index;
  } cases[] = {
      {acpReqVersion, 0, AcpCommand_version},
      {acpReqStateFirst, 0, AcpCommand_state1_first},
      {acpReqStateNext, 0, AcpCommand_state1_next},
      {acpReqResourceStatus, 0, AcpCommand_resource_status},
      {acpReqResourceBlock, 1, AcpCommand_resource_block1},
      {acpReqResourceBlock, 0, AcpCommand_resource_unblock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Block and unblock share one request code; the flag picks between them, 1 for block and 0 for
    // unblock.
    controller.ResourceFlag = c.flag;
    Msg m;
    m.Acp().index = AcpPDU_command;
    ASSERT_TRUE(FillAcpCommand(m.Acp().command, controller, c.code));
    Message decoded{};
    ASSERT_EQ(acpmsg::Decode(acpmsg::Encode(m.m), decoded), 0);
    const AcpCommand& command = decoded.body.acp.command;
    EXPECT_EQ(command.index, c.index);
    // This goes by the order of the enumeration: alternatives from resource_block1 upwards are
    // taken to carry a name and a type.
    if (c.index >= AcpCommand_resource_block1) {
      // resource_block1, resource_unblock and resource_status share a layout.
      EXPECT_STREQ(command.resource_status.name + 1, "BRD-7");
      EXPECT_EQ(static_cast<int32_t>(command.resource_status.type1), 2);
    }
    Message_Free(&decoded);
  }
  AcpCommand command{};
  // Codes 5 and -1 name no request, and the false result is how the caller learns that no command
  // was built.
  EXPECT_FALSE(FillAcpCommand(command, controller, 5));
  EXPECT_FALSE(FillAcpCommand(command, controller, -1));

  Charstring text = MakeCoderText("");
  // Even an empty text gets its marker, so the coder text is one character long.
  EXPECT_EQ(text[0], 'T');
  EXPECT_EQ(text[1], '\0');
  Value_Free(&text);
}
