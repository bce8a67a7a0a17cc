// What the controllers report about their resources reaches the Q584
// plug-in through the real controller model and the plug-in base's resource
// dispatcher: node availability, the controller read, resource answers.
#include <set>

#include "tests/common/Q584Fixture.h"

namespace {

// Records what goes to the handlers of other units; everything else is the
// real plug-in, node status messages included.
class TResQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  std::vector<std::string> Calls;
  bool RealDisconnect = false;  // the call unit's own, after the record
  void DoDisconnect(int32_t node, uint8_t cause) override {
    Calls.push_back("DoDisconnect " + std::to_string(node) + " " + std::to_string(cause));
    if (RealDisconnect) TQ584SoftSwitch::DoDisconnect(node, cause);
  }
  void SendHrdInfoEx() override { Calls.push_back("SendHrdInfoEx"); }
  void SendVoicesInSystem() override { Calls.push_back("SendVoicesInSystem"); }
  void NotifySoftwareRUN() override { Calls.push_back("NotifySoftwareRUN"); }
};

class Q584Resources : public ::testing::Test {
 protected:
  void TearDown() override {
    AcpRequestSender = nullptr;
    ResourceEventNotifier = nullptr;
  }

  // The plug-in on a world of that many controllers, its events raised by
  // the model, its requests recorded as "controller code".
  TResQ584& Make(int32_t controllers, const std::string& nodeFile = "") {
    world = std::make_unique<TQ584World>(controllers);
    if (!nodeFile.empty()) WriteText(world->NodeFile(), nodeFile);
    q = world->Make<TResQ584>("");
    ResourceEventNotifier = [this](tMELTARAcpCNT* c, TResourceEventCode code, bool flag) {
      q->DispatchResourceEvent(c, code, flag);
    };
    // Each command goes, as through a link that takes it, unless its
    // controller's link is one that takes nothing.
    AcpRequestSender = [this](tMELTARAcpCNT* c, TAcpRequestCode code, bool& sent) {
      requests.push_back(std::to_string(c->Number) + " " + std::to_string(code));
      sent = !refusing.contains(c->Number);
    };
    return *q;
  }
  tMELTARAcpCNT& Ctl(int32_t number) { return *world->acp.GetController(number); }
  // The plug-in in the main program, with nothing recorded yet.
  void MainProgram() {
    q->SetState(ppsMainProgram);
    Forget();
  }
  void Forget() {
    world->Forget();
    q->Calls.clear();
    requests.clear();
  }
  std::vector<std::string> Sent() const { return world->SentHex(); }

  std::unique_ptr<TQ584World> world;
  std::unique_ptr<TResQ584> q;
  std::vector<std::string> requests;
  std::set<int32_t> refusing;  // controllers whose links take no command
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- trunks

TEST_F(Q584Resources, TrunkAndIsdnLinkSignalsRetestTheNodesOfThatTrunkOnly) {
  // Node 10 on trunk 3 of controller 1; node 11 on trunk 4; node 12 on
  // trunk 3 of controller 2; node 13 a line.
  Make(2, NodeRecord(10, NodeTypeTrunk, 1, 3, 1) + NodeRecord(11, NodeTypeTrunk, 1, 4, 1) +
              NodeRecord(12, NodeTypeTrunk, 2, 3, 1) + NodeRecord(13, NodeTypeAnalogLine, 1, 3, 1));
  MainProgram();
  for (int n : {10, 11, 12, 13}) EXPECT_EQ(q->Nodes[n].State, nsOutOfService) << n;

  // Trunk 3 up without links: still out, now with the trunk's status.
  Ctl(1).SetTrunkState(3, TTrunkState{0});
  EXPECT_EQ(q->Calls, (Strings{"DoDisconnect 10 16", "SendHrdInfoEx"}));
  EXPECT_EQ(q->Nodes[10].StatusCode, NodeStatusTrunkBase);
  EXPECT_EQ(q->Nodes[11].StatusCode, NodeStatusNotReady);
  EXPECT_EQ(q->Nodes[12].StatusCode, NodeStatusNotReady);
  EXPECT_TRUE(Sent().empty());
  Forget();

  // Its D-channel established: the node comes back idle.
  Ctl(1).SetIsdnLink(3, TLapdState{6}, 16, 5);
  EXPECT_EQ(Sent(), Strings{"00 0A 00"});
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msOffline <Node=10>"));
  EXPECT_EQ(q->Calls, Strings{"SendHrdInfoEx"});
  EXPECT_EQ(q->Nodes[10].State, nsIdle);
  EXPECT_EQ(q->Nodes[10].StatusCode, NodeStatusAvailable);
  EXPECT_EQ(q->Nodes[10].SignallingGroup, 5);
  Forget();

  // Still available, and answered meanwhile: the node keeps its state.
  q->Nodes[10].State = nsAnswered;
  Ctl(1).SetIsdnLink(3, TLapdState{7}, 16, 5);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(q->Nodes[10].State, nsAnswered);
  EXPECT_EQ(q->Calls, Strings{"SendHrdInfoEx"});
  Forget();

  // The link goes down: out of service with the link's state, call dropped.
  Ctl(1).SetIsdnLink(3, TLapdState{1}, 16, 5);
  EXPECT_EQ(q->Calls, (Strings{"DoDisconnect 10 16", "SendHrdInfoEx"}));
  EXPECT_EQ(q->Nodes[10].State, nsOutOfService);
  EXPECT_EQ(q->Nodes[10].StatusCode, NodeStatusLapdBase + 1);
  Forget();
  // The same again: left alone; another state: reported again.
  Ctl(1).SetIsdnLink(3, TLapdState{1}, 16, 5);
  EXPECT_EQ(q->Calls, Strings{"SendHrdInfoEx"});
  Forget();
  Ctl(1).SetIsdnLink(3, TLapdState{2}, 16, 5);
  EXPECT_EQ(q->Calls, (Strings{"DoDisconnect 10 16", "SendHrdInfoEx"}));
  EXPECT_EQ(q->Nodes[10].StatusCode, NodeStatusLapdBase + 2);
  Forget();

  // A trunk no node uses: the hardware report all the same, once.
  Ctl(1).SetTrunkState(9, TTrunkState{0});
  EXPECT_EQ(q->Calls, Strings{"SendHrdInfoEx"});
  EXPECT_TRUE(Sent().empty());
  for (int n : {11, 12, 13}) EXPECT_EQ(q->Nodes[n].StatusCode, NodeStatusNotReady) << n;
}

TEST_F(Q584Resources, NodeWhoseTrunkGoesIsReportedWithTheTrunksStatus) {
  Make(1, NodeRecord(10, NodeTypeTrunk, 1, 3, 1));
  q->RealDisconnect = true;
  Ctl(1).SetTrunkState(3, TTrunkState{0});
  Ctl(1).SetIsdnLink(3, TLapdState{6}, 16, 5);
  MainProgram();
  ASSERT_EQ(q->Nodes[10].State, nsIdle);
  Ctl(1).SetTrunkState(3, TTrunkState{2});  // loss of carrier
  EXPECT_EQ(Sent(), Strings{"0F 0A 00 E2"});
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msLineError <Node=10,Error=226>"));
  EXPECT_EQ(q->Nodes[10].State, nsOutOfService);
}

TEST_F(Q584Resources, Ss7LinkSignalRetestsEveryTrunkOfTheController) {
  Make(1, NodeRecord(20, NodeTypeTrunk, 1, 1, 1) + NodeRecord(21, NodeTypeTrunkDtmf, 1, 2, 1));
  Ctl(1).SetTrunkState(1, TTrunkState{0});
  Ctl(1).SetTrunkState(2, TTrunkState{0});
  const int32_t trunks[] = {1, 2};
  Ctl(1).AddGroupAssociation(7, trunks, 2);
  MainProgram();
  EXPECT_EQ(q->Nodes[20].StatusCode, NodeStatusTrunkBase);  // no link yet

  // One SS7 link on trunk 1 serves group 7, so trunk 2 as well.
  const int32_t groups[] = {7};
  Ctl(1).SetSs7Link(1, TSs7State{5}, 1, groups, 1);
  EXPECT_EQ(Sent(), (Strings{"00 14 00", "00 15 00"}));
  EXPECT_EQ(q->Calls, Strings{"SendHrdInfoEx"});
  EXPECT_EQ(q->Nodes[21].SignallingGroup, 7);
  Forget();
  Ctl(1).SetSs7Link(1, TSs7State{2}, 1, groups, 1);
  EXPECT_EQ(q->Calls, (Strings{"DoDisconnect 20 16", "DoDisconnect 21 16", "SendHrdInfoEx"}));
  EXPECT_EQ(q->Nodes[21].StatusCode, NodeStatusSs7Base + 2);
}

// ---------------------------------------------------------------- boards

TEST_F(Q584Resources, ExtensionBoardBringsItsLinesInAndOutOfService) {
  // Slot 2 of controller 1: an analogue line, a BRI operator channel
  // (permanent), a line past the board's 8; a line of an unreported slot; a
  // line of slot 2 on controller 2.
  Make(2, NodeRecord(1, NodeTypeAnalogLine, 1, 2, 3) + NodeRecord(2, NodeTypeBriOperator, 1, 2, 0) +
              NodeRecord(3, NodeTypeAnalogLineDtmf, 1, 2, 8) + NodeRecord(4, NodeTypeAnalogLine, 1, 5, 0) +
              NodeRecord(5, NodeTypeAnalogLine, 2, 2, 0));
  MainProgram();
  Ctl(1).SetExtBoard(2, true, 8, "fxs");
  EXPECT_EQ(Sent(), (Strings{"00 01 00", "02 02 00"}));
  EXPECT_EQ(q->Nodes[1].State, nsIdle);
  EXPECT_EQ(q->Nodes[2].State, nsOnline);
  EXPECT_EQ(q->Nodes[1].StatusCode, NodeStatusAvailable);
  for (int n : {3, 4, 5}) EXPECT_EQ(q->Nodes[n].State, nsOutOfService) << n;
  Forget();

  // Reported active again: nothing new.
  Ctl(1).SetExtBoard(2, true, 8, "fxs");
  EXPECT_TRUE(Sent().empty());

  // Inactive: the lines are not ready; no call is released.
  q->Nodes[1].State = nsAnswered;
  Ctl(1).SetExtBoard(2, false, 8, "fxs");
  EXPECT_EQ(Sent(), (Strings{"0F 01 00 C6", "0F 02 00 C6"}));
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msLineError <Node=1,Error=198>"));
  EXPECT_TRUE(q->Calls.empty());
  EXPECT_EQ(q->Nodes[1].State, nsOutOfService);
  Forget();
  Ctl(1).SetExtBoard(2, false, 8, "fxs");
  EXPECT_TRUE(Sent().empty());
}

// ---------------------------------------------------------------- states

TEST_F(Q584Resources, OutsideTheMainProgramNothingIsReportedOrChanged) {
  Make(1, NodeRecord(1, NodeTypeAnalogLine, 1, 2, 0) + NodeRecord(10, NodeTypeTrunk, 1, 3, 1));
  for (TPortProtocolState state : {ppsLoader, ppsReadingControllers}) {
    SCOPED_TRACE(static_cast<int>(state));
    q->SetState(state);
    Forget();
    Ctl(1).SetExtBoard(2, true, 8, "fxs");
    Ctl(1).SetTrunkState(3, TTrunkState{0});
    Ctl(1).SetIsdnLink(3, TLapdState{6}, 16, 5);
    const int32_t groups[] = {5};
    Ctl(1).SetSs7Link(3, TSs7State{5}, 1, groups, 1);
    Ctl(1).SetResourceStatus(TResourceType{1}, 1, 2, "B1");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(q->Calls.empty());
    EXPECT_EQ(q->Nodes[1].State, nsOutOfService);
    EXPECT_EQ(q->Nodes[10].StatusCode, NodeStatusNotReady);
  }
}

TEST_F(Q584Resources, ReadRunsFromControllerToControllerAndEndsOnTheLastOnesVersion) {
  Make(2);
  q->SetState(ppsLoader);
  Forget();
  const Bytes restart = Hex("5E");
  q->ProcessPortCommand(restart.data(), 1);
  EXPECT_EQ(requests, Strings{"1 1"});  // state1_first to controller 1
  EXPECT_EQ(q->ReadController, &Ctl(1));
  requests.clear();

  // Progress from either controller asks the one being read for more.
  Ctl(2).OnStateProgress();
  Ctl(1).OnStateProgress();
  EXPECT_EQ(requests, (Strings{"1 2", "1 2"}));
  requests.clear();
  // The end of a controller not being read changes nothing.
  Ctl(2).OnStateEnd();
  EXPECT_TRUE(requests.empty());
  Ctl(1).OnStateEnd();
  EXPECT_EQ(requests, Strings{"2 1"});
  EXPECT_EQ(q->ReadController, &Ctl(2));
  requests.clear();
  // No version is awaited yet.
  Ctl(2).SetVersion(9, "T9", "T9");
  EXPECT_EQ(q->State(), ppsReadingControllers);
  Ctl(2).OnStateEnd();
  EXPECT_EQ(requests, Strings{"2 0"});  // version to the last controller
  EXPECT_EQ(q->AwaitedController, &Ctl(2));
  EXPECT_EQ(q->ReadController, nullptr);
  // Progress after the read asks nothing; another controller's version is
  // not the one awaited.
  requests.clear();
  Ctl(2).OnStateProgress();
  Ctl(1).SetVersion(5, "T5", "T5");
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(q->State(), ppsReadingControllers);
  EXPECT_TRUE(Sent().empty());

  Ctl(2).SetVersion(0x14D, "Tv", "Td");
  EXPECT_EQ(q->State(), ppsMainProgram);
  EXPECT_EQ(q->AwaitedController, nullptr);
  EXPECT_EQ(Sent(), Strings{"1B 05 03 4D 01 00 00 00 01"});
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msMainProgramRun <Version=5.3.333,Nodes=0>"));
  EXPECT_EQ(q->Calls, (Strings{"NotifySoftwareRUN", "SendVoicesInSystem"}));
  Forget();
  // Later answers to the router's polls change nothing.
  Ctl(2).SetVersion(0x14E, "Tv", "Td");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(q->VersionBuild, 0x14D);
}

TEST_F(Q584Resources, VersionAwaitedByAnInterruptedReadDoesNotEndTheNextOne) {
  Make(1);
  q->SetState(ppsLoader);
  q->SetState(ppsReadingControllers);
  Ctl(1).OnStateEnd();
  EXPECT_EQ(q->AwaitedController, &Ctl(1));
  // The link goes before the answer, comes back, the read starts again.
  q->ProcessControllerLink(1, false, false);
  q->ProcessControllerLink(1, true, true);
  Forget();
  q->SetState(ppsReadingControllers);
  EXPECT_EQ(requests, Strings{"1 1"});
  // The router's poll is answered while controller 1 is being read.
  Ctl(1).SetVersion(3, "Tv", "Td");
  EXPECT_EQ(q->State(), ppsReadingControllers);
  Ctl(1).OnStateEnd();
  Ctl(1).SetVersion(3, "Tv", "Td");
  EXPECT_EQ(q->State(), ppsMainProgram);
  EXPECT_EQ(Sent(), Strings{"1B 05 03 03 00 00 00 00 01"});
}

// ---------------------------------------------------------------- resource status

TEST_F(Q584Resources, ResourceStatusIsReportedAsResourceBlockOperation) {
  Make(1);
  MainProgram();
  Ctl(1).SetResourceStatus(TResourceType{1}, 1, 3, "B1");
  Ctl(1).SetResourceStatus(TResourceType{2}, 0, -1, "");
  EXPECT_EQ(Sent(), (Strings{"7A 01 01 03 00 00 00 42 31 00", "7A 02 00 FF FF FF FF 00"}));
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msResourceBlockOperation <r_type=1,r_mode=1,r_count=3,r_board_name='B1'>"));
  EXPECT_TRUE(world->Logged("#Q584 SYSTEM# >> msResourceBlockOperation <r_type=2,r_mode=0,r_count=-1,r_board_name=''>"));
}

// The answers to the main program's requests are reported whatever state
// the plug-in has moved on to since, a restart (cmRestartProgram) or the
// loader (cmEnterToLoader) right behind them, as many as were asked for, in
// order; a report nobody asked for is not, outside the main program, and the
// loss of a link takes what was owed with it.
TEST_F(Q584Resources, AnswersOwedToTheMainProgramAreReportedAfterItIsLeft) {
  Make(1);
  TBXBoardInfo board;
  board.Name = "B1";
  Ctl(1).SetBoardInfo(board);
  for (const char* leave : {"5E", "5F"}) {
    SCOPED_TRACE(leave);
    MainProgram();
    for (const char* command : {"7A 00", "7A 01 01 42 31", "7A 02"}) {
      const Bytes bytes = Hex(command);
      q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    const Bytes away = Hex(leave);
    q->ProcessPortCommand(away.data(), 1);
    ASSERT_NE(q->State(), ppsMainProgram);
    Forget();
    Ctl(1).SetResourceStatus(TResourceType{0}, 0, 0, "B1");
    Ctl(1).SetResourceStatus(TResourceType{1}, 1, 0, "B1");
    Ctl(1).SetResourceStatus(TResourceType{2}, 0, 4, "B1");
    Ctl(1).SetResourceStatus(TResourceType{2}, 0, 4, "B1");  // asked by nobody
    EXPECT_EQ(Sent(), (Strings{"7A 00 00 00 00 00 00 42 31 00", "7A 01 01 00 00 00 00 42 31 00",
                               "7A 02 00 04 00 00 00 42 31 00"}));
  }
  MainProgram();
  const Bytes status = Hex("7A 00");
  q->ProcessPortCommand(status.data(), 2);
  q->ProcessControllerLink(1, false, false);
  q->ProcessControllerLink(1, true, true);
  Forget();
  Ctl(1).SetResourceStatus(TResourceType{0}, 0, 0, "B1");
  EXPECT_TRUE(Sent().empty());
}

// A restart's read ends with the last controller's version answer; a
// request made after the read asked for it is answered later. The refusal
// of a command after the request waits for that report: it does not go with
// the main program's first messages.
TEST_F(Q584Resources, AtTheEndOfTheReadRefusalsWaitForTheReportsOwedBeforeThem) {
  Make(1);
  TBXBoardInfo board;
  board.Name = "B1";
  Ctl(1).SetBoardInfo(board);
  MainProgram();
  auto command = [&](const char* hex) {
    const Bytes bytes = Hex(hex);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  command("5E");
  Ctl(1).OnStateEnd();
  ASSERT_EQ(q->AwaitedController, &Ctl(1));
  command("7A 00");
  command("7B");
  Forget();
  Ctl(1).SetVersion(1, "Tv", "Td");
  ASSERT_EQ(q->State(), ppsMainProgram);
  EXPECT_EQ(Sent(), Strings{"1B 05 03 01 00 00 00 00 01"});
  Forget();
  Ctl(1).SetResourceStatus(TResourceType{0}, 0, 0, "B1");
  EXPECT_EQ(Sent(), (Strings{"7A 00 00 00 00 00 00 42 31 00", "1F 7B 00 01"}));
}

// A resource request that does not go to a controller owes nothing; one a
// controller leaves unanswered is given up when the bound has passed since
// it was asked, and named in the log. Either way the command is refused
// after the reports of it that came, and the answers after it go on.
TEST_F(Q584Resources, RequestsNotTakenOrLeftUnansweredAreRefusedAfterTheReportsThatCame) {
  Make(2);
  TBXBoardInfo board;
  board.Name = "B1";
  Ctl(1).SetBoardInfo(board);
  Ctl(2).SetBoardInfo(board);
  MainProgram();
  auto command = [&](const char* hex) {
    const Bytes bytes = Hex(hex);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  // Controller 2's link takes nothing: controller 1's report, then the refusal.
  refusing = {2};
  command("7A 00");
  EXPECT_TRUE(Sent().empty());
  Ctl(1).SetResourceStatus(TResourceType{0}, 0, 0, "B1");
  EXPECT_EQ(Sent(), (Strings{"7A 00 00 00 00 00 00 42 31 00", "1F 7A 00 06"}));
  Forget();
  // Neither takes a block request: refused at once.
  refusing = {1, 2};
  command("7A 01 01 58");
  EXPECT_EQ(Sent(), Strings{"1F 7A 01 06"});
  Forget();

  // Controller 1 leaves its status request unanswered; the refusal of 7B
  // waits for it.
  refusing.clear();
  world->tick = 1000;
  command("7A 02");
  command("7B");
  Ctl(2).SetResourceStatus(TResourceType{2}, 0, 0, "B1");
  world->tick = 1000 + Q584ReportBoundMs - 1;
  q->ProcessTimer(100);
  EXPECT_EQ(Sent(), Strings{"7A 02 00 00 00 00 00 42 31 00"});
  world->tick = 1000 + Q584ReportBoundMs;
  q->ProcessTimer(100);
  EXPECT_EQ(Sent(), (Strings{"7A 02 00 00 00 00 00 42 31 00", "1F 7A 02 07", "1F 7B 00 01"}));
  EXPECT_TRUE(
      world->Logged("#Q584 SYSTEM# No report from controller 1 on resource type 2, board 'B1' for 10.0 s: "
                    "cmResourceBlockOperation refused"));
  Forget();
  // Its report, late, answers nobody: as any such report, sent in the main program only.
  Ctl(1).SetResourceStatus(TResourceType{2}, 0, 0, "B1");
  EXPECT_EQ(Sent(), Strings{"7A 02 00 00 00 00 00 42 31 00"});
}

TEST(Q584BoardLineTypes, ExtensionBoardLinesAndChannels) {
  for (uint32_t code : {0x1072u, 0x1172u, 0xE031u, 0xE131u}) EXPECT_TRUE(TQ584SoftSwitch::IsBoardLineNodeType(code));
  for (uint32_t code : {0x0u, 0xE075u, 0xE175u, 0x1073u, 0xB001u, 0x11072u})
    EXPECT_FALSE(TQ584SoftSwitch::IsBoardLineNodeType(code)) << code;
}

}  // namespace
