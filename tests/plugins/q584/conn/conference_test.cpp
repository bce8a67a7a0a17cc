// Conferences: created on controller 1, reported, destroyed, nodes added and
// removed with one-member add requests.
#include "Q584ConnFixture.h"

namespace {

TEST_F(Q584Conn, CreateConference) {
  Command("10");
  EXPECT_EQ(contextRequests, V{"0 1 tag 3"});
  ASSERT_NE(w.contexts.Find(1, 1), nullptr);
  EXPECT_TRUE(Sent().empty());  // answered with the create reply
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmCreateConference"));
  for (int i = 1; i < 128; ++i) Command("10");
  EXPECT_EQ(w.contexts.GetCount(), 128);
  Command("10");  // none free
  EXPECT_EQ(Sent(), V{"10 FF"});
  EXPECT_EQ(contextRequests.size(), 128u);
}

TEST_F(Q584Conn, CreateConferenceNotSentFreesItsId) {
  contextSent = false;
  Command("10");
  EXPECT_EQ(Sent(), V{"10 FF"});
  EXPECT_EQ(w.contexts.GetCount(), 0);
  EXPECT_EQ(q->ContextIDs.AllocateConferenceID(), 1);
}

TEST_F(Q584Conn, ConferenceInfoAndDestroy) {
  Context(4, ckConference);  // conference 3
  ASSERT_EQ(q->ContextIDs.AllocateConferenceID(), 1);
  Command("12 03");  // no members
  Command("12 02");  // absent
  Command("12 80");
  Command("11 80");
  Command("11 02");
  EXPECT_EQ(Sent(), (V{"10 03", "10 82", "1F 12 80 04", "1F 11 80 04", "10 82"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmGetConferenceInfo <ConfID=3>"));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmDestroyConf <ConfID=128>"));

  w.Forget();
  Command("11 03");
  EXPECT_EQ(contextRequests, V{"1 4 tag 3"});
  EXPECT_TRUE(Sent().empty());  // answered with the destroy reply
  ASSERT_NE(w.contexts.Find(1, 4), nullptr);

  // A destroy that does not go out answers at once and forgets the context.
  Context(1, ckConference);
  contextSent = false;
  Command("11 00");
  EXPECT_EQ(Sent(), V{"10 80"});
  EXPECT_EQ(w.contexts.Find(1, 1), nullptr);
  EXPECT_FALSE(q->ContextIDs.InUse(1));
}

TEST_F(Q584Conn, AddNodeToConference) {
  TMeltarContext* conf = Context(4, ckConference);  // conference 3
  Node(5, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Node(6, NodeTypeAnalogLine, nsAnswered);
  Hold(6, 41);
  conf->AddTermination(w.terms.GetOutgoingTerm(1, 41));  // already a member, stream 0
  Command("13 03 05 00");
  Command("14 03 06 00");
  // Each add names its new member alone; the in form listens only.
  EXPECT_EQ(contextRequests, (V{"3 4 tag 3 [40 s3]", "3 4 tag 3 [41 s1]"}));
  EXPECT_EQ(Waits(5), "04 00 03");
  EXPECT_EQ(Waits(6), "04 00 03");
  ASSERT_EQ(conf->GetMemberCount(), 1);  // the held member, its stream updated
  EXPECT_EQ(conf->GetMember(0)->Stream, streamInput);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmAddNodeToConf <ConfID=3>,<Node=6>"));
}

// A node in the conference already, or joining it, is answered with the
// conference as it stands; where the command asks for another mode than the
// last add did, a one-member add changes it, answered or not. No second wait
// entry is queued.
TEST_F(Q584Conn, ARepeatedAddIsAnsweredWithTheConferenceAndChangesTheModeAskedFor) {
  struct Case {
    const char* what;
    bool joined;    // a member already; else its add is on the way
    TMediaStream media;  // the stream its termination last reported
    const char* earlier;  // an add sent before, not yet answered
    const char* command;
    V requests;
    V answers;
  };
  const char* const member = "10 03 05 00";
  const Case cases[] = {
      {"speaking, added again", true, streamBoth, nullptr, "13 03 05 00", {}, {member}},
      {"speaking, added to listen", true, streamBoth, nullptr, "14 03 05 00", {"3 4 tag 3 [5 s1]"}, {member}},
      {"listening, added to speak", true, streamInput, nullptr, "13 03 05 00", {"3 4 tag 3 [5 s3]"}, {member}},
      {"listening, added to listen", true, streamInput, nullptr, "14 03 05 00", {}, {member}},
      {"a mode change on its way", true, streamBoth, "14 03 05 00", "13 03 05 00",
       {"3 4 tag 3 [5 s1]", "3 4 tag 3 [5 s3]"}, {member, member}},
      {"the same mode change twice", true, streamBoth, "14 03 05 00", "14 03 05 00", {"3 4 tag 3 [5 s1]"},
       {member, member}},
      {"joining, added again", false, streamBoth, nullptr, "13 03 05 00", {"3 4 tag 3 [5 s3]"}, {"10 03"}},
      {"joining, added to listen", false, streamBoth, nullptr, "14 03 05 00", {"3 4 tag 3 [5 s1]"}, {"10 03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    TMeltarContext* conf = Context(4, ckConference);  // conference 3
    Node(5, NodeTypeAnalogLine, nsOnline);
    TCustomMeltarTermination* term = Hold(5, 5);
    term->MediaStream = c.media;
    if (c.joined) {
      conf->AddTermination(term);
      q->Nodes[5].ConnectionKind = ckConference;
      q->Nodes[5].ContextId = 4;
    } else {
      q->AddWaitConnectionElement(5, {4, ckConference});
    }
    const std::string waits = Waits(5);
    if (c.earlier != nullptr) Command(c.earlier);
    Command(c.command);
    EXPECT_EQ(Sent(), c.answers);
    EXPECT_EQ(contextRequests, c.requests);
    EXPECT_EQ(Waits(5), waits);
    EXPECT_EQ(conf->GetMemberCount(), c.joined ? 1 : 0);
  }
}

// A node asked into the conference twice joins in the mode of the second
// add, whatever its first report says.
TEST_F(Q584Conn, ANodeJoinsInTheModeItsLastAddAskedFor) {
  TMeltarContext* conf = Context(4, ckConference);  // conference 3
  Node(5, NodeTypeAnalogLine, nsOnline);
  TCustomMeltarTermination* term = Hold(5, 5);
  Command("13 03 05 00");
  Command("14 03 05 00");
  term->MediaStream = streamBoth;  // the report of the first add
  q->ProcessContextState(term, 5, 4);
  ASSERT_NE(conf->FindMember(5, term->RefKind), nullptr);
  contextRequests.clear();
  Command("13 03 05 00");  // back to speaking: the controller has it listening
  EXPECT_EQ(contextRequests, V{"3 4 tag 3 [5 s3]"});
}

// The controller answers a conference's adds in the order they went out. A
// refused one leaves its member in the mode the controller reported, unless
// a later add for that member is on its way; so the next command goes out
// when the controller has the member in another mode than it asks for.
TEST_F(Q584Conn, ARefusedAddLeavesTheModeTheControllerReported) {
  struct Case {
    const char* what;
    V commands;                 // nodes 5 and 6 both speaking before them
    std::vector<bool> answers;  // to the adds, in order
    TMediaStream reported;      // node 5's stream as reported with the answers
    const char* next;
    bool sent;                  // whether next goes out
  };
  const Case cases[] = {
      {"listen refused, asked again", {"14 03 05 00"}, {false}, streamBoth, "14 03 05 00", true},
      {"listen refused, then speak", {"14 03 05 00"}, {false}, streamBoth, "13 03 05 00", false},
      {"listen taken, speak refused, then listen", {"14 03 05 00", "13 03 05 00"}, {true, false}, streamInput,
       "14 03 05 00", false},
      {"listen, speak and listen on their way, the first refused", {"14 03 05 00", "13 03 05 00", "14 03 05 00"},
       {false}, streamBoth, "13 03 05 00", true},
      {"node 6's add refused while node 5's is on its way", {"14 03 06 00", "14 03 05 00"}, {false}, streamBoth,
       "14 03 05 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    TMeltarContext* conf = Context(4, ckConference);  // conference 3
    TCustomMeltarTermination* five = nullptr;
    for (int32_t node : {5, 6}) {
      Node(node, NodeTypeAnalogLine, nsOnline);
      TCustomMeltarTermination* term = Hold(node, node);
      term->MediaStream = streamBoth;
      conf->AddTermination(term);
      q->Nodes[node].ConnectionKind = ckConference;
      q->Nodes[node].ContextId = 4;
      if (node == 5) five = term;
    }
    for (const std::string& command : c.commands) Command(command);
    five->MediaStream = c.reported;
    for (bool taken : c.answers) q->ProcessContext_add(conf, taken);
    contextRequests.clear();
    Command(c.next);
    EXPECT_EQ(!contextRequests.empty(), c.sent);
  }
}

TEST_F(Q584Conn, AddNodeLeavesItsConnectionFirst) {
  Context(4, ckConference);
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Hold(6, 41);
  Context(129, ckNodes);
  for (int n : {5, 6}) {
    q->Nodes[n].ConnectionKind = ckNodes;
    q->Nodes[n].ContextId = 129;
  }
  Command("13 03 05 00");
  EXPECT_EQ(contextRequests, (V{"1 129 tag 2", "3 4 tag 3 [40 s3]"}));
  EXPECT_EQ(Waits(5).substr(0, 8), "00 00 00");
  EXPECT_EQ(Waits(5).substr(Waits(5).size() - 8), "04 00 03");
}

TEST_F(Q584Conn, AddNodeMovesItFromAnotherConference) {
  Context(4, ckConference);
  TMeltarContext* other = Context(2, ckConference);  // conference 1
  Node(5, NodeTypeAnalogLine, nsOnline);
  TCustomMeltarTermination* term = Hold(5, 40);
  other->AddTermination(term);
  q->Nodes[5].ConnectionKind = ckConference;
  q->Nodes[5].ContextId = 2;
  Command("14 03 05 00");
  EXPECT_EQ(contextRequests, (V{"3 0 tag 3 [40 s0]", "3 4 tag 3 [40 s1]"}));
  EXPECT_EQ(Waits(5), "04 00 03");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Q584Conn, AddNodeRefusals) {
  Context(1, ckConference);
  Node(5, NodeTypeAnalogLine, nsIdle);
  Hold(5, 40);
  Node(6, NodeTypeAnalogLine, nsOnline, 2);  // conferences live on controller 1
  Node(7, NodeTypeAnalogLine, nsOnline);     // online, termination lost
  Command("13 00 00 02");  // node 512
  Command("14 00 09 00");  // no descriptor
  Command("13 00 05 00");  // idle
  Command("14 00 05 00");
  Command("13 00 06 00");
  Command("13 02 05 00");  // no such conference
  Command("13 00 07 00");
  // Beyond the conference numbers: refused; no connection context is touched.
  Command("13 C8 05 00");
  Command("14 80 05 00");
  EXPECT_EQ(Sent(), (V{"1F 13 00 06", "1F 14 09 04", "1F 13 05 07", "1F 14 05 07", "10 80", "10 82", "1F 13 C8 04",
                       "1F 14 80 04"}));
  EXPECT_TRUE(w.Logged(
      "CRITICAL ERROR HAPPENED [Method 'Q584AddNodeToConf', MSG 'LOST RESOURCE NODE №7', ErrPoint 0]"));
  EXPECT_TRUE(contextRequests.empty());
}

TEST_F(Q584Conn, RemoveNodeFromConference) {
  TMeltarContext* conf = Context(4, ckConference);
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Hold(6, 41);
  conf->AddTermination(w.terms.GetOutgoingTerm(1, 40));
  Command("15 03 05 00");
  EXPECT_EQ(contextRequests, V{"3 0 tag 3 [40 s0]"});  // the detach: an add under context 0
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmRemoveNodeFrormConf <ConfID=3>,<Node=5>"));

  // Not a member, no such conference, node 512, no descriptor, a number
  // beyond the conferences.
  Command("15 03 06 00");
  Command("15 02 05 00");
  Command("15 03 00 02");
  Command("15 03 09 00");
  Command("15 80 05 00");
  ASSERT_EQ(Sent().size(), 5u);
  EXPECT_EQ(Sent()[0].substr(0, 5), "10 03");
  EXPECT_EQ(Sent()[1], "10 82");
  EXPECT_EQ(Sent()[2], "1F 15 00 06");
  EXPECT_EQ(Sent()[3], "1F 15 09 04");
  EXPECT_EQ(Sent()[4], "1F 15 80 04");
  EXPECT_EQ(contextRequests, V{"3 0 tag 3 [40 s0]"});
}

// Conference 128 would be context 129, where a connection of two nodes may
// live: the number is refused before any context is looked up.
TEST_F(Q584Conn, RemoveNodeBeyondTheConferencesLeavesItsConnection) {
  TMeltarContext* connection = Context(129, ckNodes);
  Node(5, NodeTypeAnalogLine, nsAnswered);
  connection->AddTermination(Hold(5, 40));
  q->Nodes[5].ConnectionKind = ckNodes;
  q->Nodes[5].ContextId = 129;
  Command("15 80 05 00");
  EXPECT_EQ(Sent(), V{"1F 15 80 04"});
  EXPECT_TRUE(contextRequests.empty());
  EXPECT_EQ(connection->GetMemberCount(), 1);
}

}  // namespace
