// cmRestartProgram drops every context, player and voice reference: what the
// nodes kept of them must go too, or a later connection waits for ever.
#include "router/model/Umeltarplayer.h"
#include "tests/plugins/q584/ctx/Q584CtxFixture.h"

namespace {

using Sends = std::vector<Bytes>;

class Q584Restart : public Q584CtxTest {
 protected:
  void SetUp() override {
    Q584CtxTest::SetUp();
    // Permanent RTP nodes: online as soon as the main program runs.
    WriteText(world.NodeFile(), NodeRecord(5, NodeTypeRtpB001) + NodeRecord(6, NodeTypeRtpB001) +
                                    NodeRecord(7, NodeTypeRtpB001));
    q->SetState(ppsLoader);
    q->SetState(ppsMainProgram);
    // The board plays the prompts by name: no stream server of our own.
    q->VoiceStore->HoldMode = vhmExternal;
  }

  // The nodes' terminations, as a connection's seizure would make them.
  void HoldTerms() {
    for (int32_t n : {5, 6, 7}) Term(n);
  }
  void Command(const std::string& hex) {
    const Bytes bytes = Hex(hex);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  TCustomMeltarTermination* Player(int32_t ref) { return world.terms.GetOutgoingTerm(Ctl, ref); }

  // The player's and node 5's reports of the voice context.
  void ReportVoice(int32_t voiceId) {
    TCustomMeltarTermination* player = Player(512);
    ASSERT_NE(player, nullptr);
    player->ContextRef = voiceId;
    player->MediaStream = streamOutput;
    q->ProcessTerm_info(player, true);
    q->ProcessContextState(q->GetNodeTerm(5), 5, voiceId);
  }

  // The player's and node 5's reports of the voice context, then those of
  // nodes 6 and 7 of their connection.
  void Report(int32_t voiceId, int32_t connectionId) {
    ReportVoice(voiceId);
    q->ProcessContextState(q->GetNodeTerm(6), 6, connectionId);
    q->ProcessContextState(q->GetNodeTerm(7), 7, connectionId);
  }
};

TEST_F(Q584Restart, SameIdsAndNoStaleWaitAfterRestart) {
  // Before the restart: nodes 6 and 7 connected in 129, a prompt for node 5
  // in 130 still waiting for its reports.
  HoldTerms();
  Command("02 06 00 07 00 00");
  q->ProcessContextState(q->GetNodeTerm(6), 6, 129);
  q->ProcessContextState(q->GetNodeTerm(7), 7, 129);
  ASSERT_EQ(Node(6).ConnectionKind, ckNodes);
  Command("16 05 00 01 10 00");
  ASSERT_NE(Player(512), nullptr);
  ASSERT_TRUE(Held(130));

  // The controller holds the player as it holds the nodes' terminations: it
  // is released too, so that its reference can be created again.
  const TCustomMeltarTermination* player = Player(512);
  termRequests.clear();
  world.Forget();
  Command("5E");
  ASSERT_EQ(q->State(), ppsReadingControllers);
  // The prompt's command is refused, as it would be now; the connection made
  // is not.
  EXPECT_EQ(Sent(), Sends{Hex("1F 16 05 01")});
  size_t playerReleases = 0;
  for (const TTermRequest& r : termRequests)
    if (r.term == player && r.code == trcRelease && r.cause == 0) ++playerReleases;
  EXPECT_EQ(playerReleases, 1u);
  EXPECT_EQ(world.contexts.GetCount(), 0);
  EXPECT_EQ(Player(512), nullptr);
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
  for (int32_t n : {5, 6, 7}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Node(n).NodeId, n);  // the node table file's nodes stay
    EXPECT_NE(Node(n).Descriptor, nullptr);
    EXPECT_TRUE(Node(n).WaitList.empty());
    EXPECT_EQ(Node(n).ConnectionKind, ckNone);
    EXPECT_EQ(Node(n).ContextId, 0);
    EXPECT_EQ(Node(n).TermTable, TNodeTermTable::None);
  }

  // The controller read ends; the same commands the other way round.
  q->SetState(ppsMainProgram);
  HoldTerms();
  world.Forget();
  Command("16 05 00 01 10 00");
  ASSERT_NE(Player(512), nullptr) << "the lowest voice reference again";
  ASSERT_TRUE(Held(129));
  EXPECT_EQ(ContextKindOf(*world.contexts.Find(Ctl, 129)), ckVoice);
  Command("02 06 00 07 00 00");
  ASSERT_TRUE(Held(130));
  EXPECT_EQ(ContextKindOf(*world.contexts.Find(Ctl, 130)), ckNodes);
  EXPECT_EQ(Node(5).WaitList, std::string("\x81\x00\x04", 3));
  EXPECT_EQ(Node(6).WaitList, std::string("\x82\x00\x02", 3));
  EXPECT_EQ(Node(7).WaitList, std::string("\x82\x00\x02", 3));

  Report(129, 130);
  EXPECT_EQ(Sent(), (Sends{Hex("12 00 05 00"), Hex("09 06 00 07 00")}));
  // Node 6 reported first, alone in the context: its entry waits for its
  // next report.
  EXPECT_TRUE(Node(5).WaitList.empty());
  EXPECT_TRUE(Node(7).WaitList.empty());
}

// A prompt's stop whose context has not yet reported it gone is refused
// when the main program is left (cmRestartProgram, cmEnterToLoader), as
// leaving takes the context down before it can.
TEST_F(Q584Restart, AStopWaitingForThePromptToGoIsRefused) {
  // The refusal comes before the new state's version message, if it has one.
  const struct {
    const char* leave;
    Sends sent;
  } cases[] = {{"5E", {Hex("1F 16 05 01")}}, {"5F", {Hex("1F 16 05 01"), Hex("1C 05 00 00 00")}}};
  for (const auto& [leave, sent] : cases) {
    SCOPED_TRACE(leave);
    q->SetState(ppsMainProgram);
    HoldTerms();
    Command("16 05 00 01 10 00");
    ReportVoice(129);
    world.Forget();
    Command("16 05 00");  // the stop: the context's destroy goes out
    ASSERT_TRUE(Sent().empty());
    Command(leave);
    ASSERT_NE(q->State(), ppsMainProgram);
    EXPECT_EQ(Sent(), sent);
  }
}

// A node taken out of the table keeps its termination at the controller
// until it is released: leaving the main program releases it with the
// others, so that the node, back from the file, can be seized again.
TEST_F(Q584Restart, ATerminationOfANodeTakenOutOfTheTableIsReleasedWithTheOthers) {
  HoldTerms();
  const std::vector<const TCustomMeltarTermination*> held = {q->GetNodeTerm(5), q->GetNodeTerm(6),
                                                             q->GetNodeTerm(7)};
  Command("56 07 00 72 10");  // a descriptor too short: node 7 leaves the table
  ASSERT_EQ(Node(7).Descriptor, nullptr);
  termRequests.clear();
  Command("5F");  // cmEnterToLoader
  ASSERT_EQ(q->State(), ppsLoader);
  std::vector<const TCustomMeltarTermination*> released;
  for (const TTermRequest& r : termRequests)
    if (r.code == trcRelease) released.push_back(r.term);
  EXPECT_EQ(released, held);
  EXPECT_NE(Node(7).Descriptor, nullptr);  // read again from the file
}

}  // namespace
