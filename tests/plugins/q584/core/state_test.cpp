// The port protocol's states, the messages they send, the server's events
// and the ready state's effect on nodes and holders.
#include "tests/common/Q584Fixture.h"

namespace {

void Command(TQ584SoftSwitch& q, const char* hex) {
  const Bytes bytes = Hex(hex);
  q.ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The record a server handler posts for a client that came or went.
Bytes ClientRecord(int32_t client, uint32_t port, const std::string& address) {
  Bytes r(8 + address.size() + 1, 0);
  std::memcpy(r.data(), &client, 4);
  std::memcpy(r.data() + 4, &port, 4);
  std::memcpy(r.data() + 8, address.data(), address.size());
  return r;
}

TEST(Q584State, ControllerLinksDriveLoaderAndNoHardware) {
  TQ584World w;
  auto q = w.Make("");
  EXPECT_EQ(q->State(), ppsNoHardware);
  EXPECT_TRUE(w.sent.empty());
  // A link up while another is down keeps state 0.
  q->ProcessControllerLink(1, true, false);
  EXPECT_EQ(q->State(), ppsNoHardware);
  EXPECT_TRUE(w.sent.empty());
  q->ProcessControllerLink(2, true, true);
  EXPECT_EQ(q->State(), ppsLoader);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1C 05 00 00 00"});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>"));
  w.Forget();
  q->ProcessControllerLink(2, false, false);
  EXPECT_EQ(q->State(), ppsNoHardware);
  EXPECT_TRUE(w.sent.empty());
}

TEST(Q584State, EnterToLoaderAndRestart) {
  TQ584World w;
  auto q = w.Make("");
  q->SetState(ppsLoader);
  w.Forget();
  // In state 1 the loader message again, no change.
  Command(*q, "5F");
  EXPECT_EQ(q->State(), ppsLoader);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1C 05 00 00 00"});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmEnterToLoader"));
  w.Forget();
  // Restart reads controller 1 and sends nothing on entering state 2.
  Command(*q, "5E");
  EXPECT_EQ(q->State(), ppsReadingControllers);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(q->Calls, std::vector<std::string>{"RequestStateFirst 1"});
  EXPECT_EQ(q->ReadController, w.acp.GetController(1));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmRestartProgram"));
  // Version asked in state 2: nothing.
  Command(*q, "1B");
  EXPECT_TRUE(w.sent.empty());
  // The end of the read: main program, then the voices.
  q->Calls.clear();
  q->SetState(ppsMainProgram);
  EXPECT_EQ(q->ReadController, nullptr);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1B 05 01 00 00 00 00 00 01"});
  EXPECT_EQ(q->Calls, std::vector<std::string>{"SendVoicesInSystem"});
  w.Forget();
  Command(*q, "5F");
  EXPECT_EQ(q->State(), ppsLoader);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1C 05 00 00 00"});
}

TEST(Q584State, RestartWithoutControllerOneGoesStraightToMainProgram) {
  TQ584World w(0);
  auto q = w.Make("");
  q->SetState(ppsLoader);
  w.Forget();
  Command(*q, "5E");
  EXPECT_EQ(q->State(), ppsMainProgram);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1B 05 01 00 00 00 00 00 01"});
}

TEST(Q584State, ClientThatConnectsGetsTheVersionOfTheState) {
  TQ584World w;
  auto q = w.Make("");
  const Bytes connected = ClientRecord(4, 5555, "127.0.0.1");
  // State 0: nothing.
  q->ProcessPostedData(pecClientConnected, connected.data(), static_cast<int32_t>(connected.size()));
  EXPECT_TRUE(w.sent.empty());
  q->SetState(ppsLoader);
  w.Forget();
  q->ProcessPostedData(pecClientConnected, connected.data(), static_cast<int32_t>(connected.size()));
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1C 05 00 00 00"});
  w.Forget();
  // A client that goes, a short record, an unknown id: nothing.
  q->ProcessPostedData(pecClientDisconnected, connected.data(), static_cast<int32_t>(connected.size()));
  q->ProcessPostedData(pecClientConnected, connected.data(), 7);
  q->ProcessPostedData(-3, connected.data(), static_cast<int32_t>(connected.size()));
  // An address without its NUL is read up to the record's end.
  Bytes unterminated = connected;
  unterminated.pop_back();
  EXPECT_EQ(w.sent.size(), 0u);
  q->ProcessPostedData(pecClientConnected, unterminated.data(), static_cast<int32_t>(unterminated.size()));
  EXPECT_EQ(w.sent.size(), 1u);
  w.Forget();
  // Data of a client is a command, answered to all.
  const Bytes command = Hex("01 05 00");
  q->ProcessPostedData(4, command.data(), 3);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1F 01 05 01"});
  w.Forget();
  // A client whose connection never reached the plug-in (it came before the
  // router took posts) is taken in with its first command: version first.
  q->ProcessPostedData(2, command.data(), 3);
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"1C 05 00 00 00", "1F 01 05 01"}));
  // State 3: main program and voices.
  q->SetState(ppsMainProgram);
  w.Forget();
  q->Calls.clear();
  q->ProcessPostedData(pecClientConnected, connected.data(), static_cast<int32_t>(connected.size()));
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1B 05 01 00 00 00 00 00 01"});
  EXPECT_EQ(q->Calls, std::vector<std::string>{"SendVoicesInSystem"});
}

TEST(Q584State, ReadyStateReportsConfiguredNodesOfAllowedTypes) {
  TQ584World w;
  // Node 3 an analogue line, node 7 a type not served, node 9 an RTP channel.
  WriteText(w.NodeFile(), NodeRecord(3, 0x1072) + NodeRecord(7, 0x1234) + NodeRecord(9, 0xB001));
  auto q = w.Make("");
  EXPECT_EQ(q->GetNodeCount(), 3);
  q->SetState(ppsMainProgram);
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1B 05 01 00 00 00 03 00 01"});
  EXPECT_EQ(q->Calls, (std::vector<std::string>{"SendVoicesInSystem", "SendNodeStatus 3", "SendNodeStatus 9"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msMainProgramRun <Version=5.1.0,Nodes=3>"));
}

TEST(Q584State, ReadyStateJudgesLinesByTheirControllersBoards) {
  TQ584World w;
  // Slot 2 has 8 lines and is active; slot 4 is reported but inactive.
  w.acp.GetController(1)->SetExtBoard(2, true, 8, "v1");
  w.acp.GetController(1)->SetExtBoard(4, false, 8, "v1");
  WriteText(w.NodeFile(), NodeRecord(1, 0x1072, 1, 2, 3) + NodeRecord(2, 0x1072, 1, 2, 8) +
                              NodeRecord(3, 0x1072, 1, 4, 0) + NodeRecord(4, 0x1072, 2, 2, 0) +
                              NodeRecord(5, 0x1072, 1, 7, 0));
  auto q = w.Make("");
  q->SetState(ppsMainProgram);
  // Line 3 of slot 2 is there; line 8 is past the board, slot 4 is
  // inactive, controller 2 does not exist, slot 7 was never reported.
  EXPECT_EQ(q->Nodes[1].State, nsIdle);
  EXPECT_EQ(q->Nodes[1].StatusCode, NodeStatusAvailable);
  for (int node : {2, 3, 4, 5}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(q->Nodes[node].State, nsOutOfService);
    EXPECT_NE(q->Nodes[node].StatusCode, NodeStatusAvailable);
  }
  EXPECT_EQ(q->Calls.size(), 6u);  // the voices, then every node's status
}

TEST(Q584State, LeavingMainProgramReleasesTerminationsAndContexts) {
  TQ584World w;
  WriteText(w.NodeFile(), NodeRecord(5, 0x1072, 1));
  std::vector<std::string> requests;
  TermRequestSender = [&](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
    requests.push_back("term " + std::to_string(term->Id) + " " + std::to_string(code));
    sent = true;
  };
  ContextRequestSender = [&](TMeltarContext*, TContextRequestCode code, bool& sent) {
    requests.push_back("context " + std::to_string(code));
    sent = true;
  };
  {
    auto q = w.Make("");
    q->SetState(ppsMainProgram);
    q->Nodes[5].State = nsAnswered;
    q->Nodes[5].TermTable = TNodeTermTable::Incoming;
    q->Nodes[5].TermId = 7;
    w.terms.SetIncomingTerm(1, 7, new TSignallingMeltarTermination(7, 1, refIncoming));
    ASSERT_NE(q->GetNodeTerm(5), nullptr);
    TMeltarContext* context = new TMeltarContext(12, 1);
    context->State = csCreated;
    w.contexts.Add(1, 12, context);
    requests.clear();
    Command(*q, "5E");
    EXPECT_EQ(q->State(), ppsReadingControllers);
    EXPECT_EQ(requests.size(), 2u) << (requests.empty() ? "" : requests[0]);
    if (requests.size() == 2) {
      EXPECT_EQ(requests[1], "context 1");
    }
    EXPECT_EQ(w.terms.GetIncomingTerm(1, 7), nullptr);
    EXPECT_EQ(w.contexts.GetCount(), 0);
    // Reloaded from the file: configured, nothing of the call left.
    EXPECT_EQ(q->Nodes[5].NodeId, 5);
    EXPECT_EQ(q->Nodes[5].TermId, -1);
    EXPECT_EQ(q->Nodes[5].State, nsOutOfService);
  }
  TermRequestSender = nullptr;
  ContextRequestSender = nullptr;
}

TEST(Q584State, LinkLossResetsNodeRuntime) {
  TQ584World w;
  WriteText(w.NodeFile(), NodeRecord(5, 0x1072, 1));
  auto q = w.Make("");
  q->SetState(ppsLoader);
  q->Nodes[5].TermId = 9;
  q->Nodes[5].TermTable = TNodeTermTable::Incoming;
  q->Nodes[5].ContextId = 3;
  q->Nodes[5].ConnectionKind = ckNodes;
  q->Nodes[5].WaitList = "abc";
  q->Nodes[5].FaxMode = TFaxMode::Transmit;
  q->Nodes[5].FaxPage = 4;
  q->Nodes[5].FaxFileName = "x";
  q->Nodes[5].State = nsIdle;
  w.terms.SetIncomingTerm(1, 9, new TSignallingMeltarTermination(9, 1, refIncoming));
  q->ProcessControllerLink(1, false, false);
  EXPECT_EQ(q->State(), ppsNoHardware);
  const tNodeTableElement& node = q->Nodes[5];
  EXPECT_EQ(node.TermId, -1);
  EXPECT_EQ(node.TermTable, TNodeTermTable::None);
  EXPECT_EQ(node.ContextId, 0);
  EXPECT_EQ(node.ConnectionKind, ckNone);
  EXPECT_TRUE(node.WaitList.empty());
  EXPECT_EQ(node.FaxMode, TFaxMode::Off);
  EXPECT_EQ(node.FaxPage, 0);
  EXPECT_TRUE(node.FaxFileName.empty());
  EXPECT_EQ(node.State, nsIdle);  // states are left alone
  EXPECT_EQ(w.terms.GetIncomingTerm(1, 9), nullptr);
}

TEST(Q584State, ResourceBlockOperation) {
  TQ584World w(2);
  auto q = w.Make("");
  q->SetState(ppsLoader);
  w.Forget();
  Command(*q, "7A");
  EXPECT_EQ(q->Calls, (std::vector<std::string>{"RequestResourceStatus 1 0", "RequestResourceStatus 2 0",
                                                "RequestResourceStatus 1 1", "RequestResourceStatus 2 1",
                                                "RequestResourceStatus 1 2", "RequestResourceStatus 2 2"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmResourceBlockOperation [All]"));
  q->Calls.clear();
  Command(*q, "7A 05");
  EXPECT_EQ(q->Calls, (std::vector<std::string>{"RequestResourceStatus 1 5", "RequestResourceStatus 2 5"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmResourceBlockOperation [type=5]"));
  q->Calls.clear();
  // Board name up to its NUL, or to the command's end.
  Command(*q, "7A 01 01 42 31 00 58");
  Command(*q, "7A 02 00 43");
  Command(*q, "7A 02 00");
  EXPECT_EQ(q->Calls, (std::vector<std::string>{"RequestResourceBlock 1 1 1 'B1'", "RequestResourceBlock 2 1 1 'B1'",
                                                "RequestResourceBlock 1 2 0 'C'", "RequestResourceBlock 2 2 0 'C'",
                                                "RequestResourceBlock 1 2 0 ''", "RequestResourceBlock 2 2 0 ''"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmResourceBlockOperation [type=1, mode=1, board='B1']"));
  // Neither controller has reported a board: no report answers a status request.
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"1F 7A 00 06", "1F 7A 05 06"}));
}

TEST(Q584State, FixNodesConfigWritesTheNodeFile) {
  TQ584World w;
  WriteText(w.NodeFile(), NodeRecord(5, 0x1072, 1));
  auto q = w.Make("");
  q->SetState(ppsMainProgram);
  w.Forget();
  q->Nodes[5].Descriptor->Bytes[20] = 0x77;
  Command(*q, "57");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"5E 00"});
  const std::string file = ReadText(w.NodeFile());
  ASSERT_EQ(file.size(), 76u);
  EXPECT_EQ(static_cast<uint8_t>(file[8 + 20]), 0x77);
}

}  // namespace
