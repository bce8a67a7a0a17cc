// cmConnectVoice: stopping and playing prompts to a node, and cmEraseVoiceData
// stopping every player first.
#include "app/Icommontransport.h"
#include "tests/common/DescriptorLimit.h"
#include "tests/plugins/q584/voice/VoiceFixture.h"

namespace {

// Node 5: an analogue line (0x1072) with a termination; node 6: a line
// without one; node 7: a permanent node (0xB001) without one.
struct TConnectWorld : TVoiceWorld {
  std::vector<std::string> termRequests;
  std::vector<std::string> contextRequests;
  bool termSent = true;
  bool contextSent = true;

  TConnectWorld() {
    // A player that serves its stream needs the server library.
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      termRequests.push_back(std::to_string(term->Id) + ":" + std::to_string(code));
      sent = termSent;
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      contextRequests.push_back(std::to_string(context->ContextId) + ":" + std::to_string(code));
      sent = contextSent;
    };
  }
  ~TConnectWorld() {
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
    TermEventNotifier = nullptr;
    ContextEventNotifier = nullptr;
  }

  // The model's replies reach the plug-in as the termination manager hands
  // them on.
  void Notify(TQ584SoftSwitch& q) {
    TermEventNotifier = [&q](TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
      q.DispatchTermEvent(term, code, flag);
    };
    ContextEventNotifier = [&q](TMeltarContext* context, TContextEventCode code, bool flag) {
      q.DispatchContextEvent(context, code, flag);
    };
  }

  std::unique_ptr<TVoiceQ584> Make(int32_t holdMode = -1) {
    auto q = MakeSwitch(holdMode, NodeRecord(5, 0x1072) + NodeRecord(6, 0x1072) + NodeRecord(7, 0xB001));
    auto* term = new TSignallingMeltarTermination(5, 1, refIncoming);
    terms.SetIncomingTerm(1, 5, term);
    q->Nodes[5].TermTable = TNodeTermTable::Incoming;
    q->Nodes[5].TermId = 5;
    termRequests.clear();
    contextRequests.clear();
    q->Calls.clear();
    return q;
  }
  TPlayerMeltarTermination* Player(int32_t ref, int32_t controller = 1) {
    return dynamic_cast<TPlayerMeltarTermination*>(terms.GetOutgoingTerm(controller, ref));
  }
};

}  // namespace

TEST(ConnectVoice, StopAndRefusals) {
  TConnectWorld w;
  auto q = w.Make();
  struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"16 05 00", "12020500"},           // termination, no context: stopped at once
      {"16 06 00", "12820600"},           // no termination: stop failed
      {"16 06 00 01 10 00", "12800600"},  // no termination: play failed
      {"16 09 00", "1F160906"},           // no node
      {"16 05 02", "1F160506"},           // node 517
      {"16 05", "1F160006"},              // too short for a node
  };
  for (const auto& c : cases) {
    w.Forget();
    w.Send(*q, c.command);
    EXPECT_EQ(w.SentHex(), std::vector<std::string>{c.answer}) << c.command;
  }
  w.Send(*q, "16 06 00 01 10 00 11 00");
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmConnectVoice <Node=6>,<mode=1>,<Voices=16,17>"));
  EXPECT_TRUE(w.Logged(
      "#Q584 SYSTEM# :: [ERROR~Q584ConnectVoice] Termination not found for <Node=6>,<mode=1>,<Voices=16,17>"));
  EXPECT_TRUE(w.termRequests.empty());
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
}

TEST(ConnectVoice, StopWithAContextLeavesItToTheRelease) {
  TConnectWorld w;
  auto q = w.Make();
  auto* context = new TMeltarContext(9, 1);
  SetContextKind(*context, ckNodes);
  context->State = csCreated;
  w.contexts.Add(1, 9, context);
  q->Nodes[5].ContextId = 9;
  w.Send(*q, "16 05 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{});
  EXPECT_EQ(w.contextRequests, std::vector<std::string>{"9:1"});

  // A conference the node waits for is left through the conference unit.
  w.contexts.Add(1, 5, new TMeltarContext(5, 1));
  q->AddWaitConnectionElement(5, tWaitEntry{5, ckConference});
  w.contextRequests.clear();
  w.Send(*q, "16 05 00");
  EXPECT_EQ(q->Calls, std::vector<std::string>{"RemoveNodeFromConf 4 5"});
  EXPECT_TRUE(w.contextRequests.empty());
}

TEST(ConnectVoice, PlayMakesPlayerAndVoiceContext) {
  TConnectWorld w;
  WriteText(w.Prompt("0010.g711"), "tone");
  auto q = w.Make();
  w.Send(*q, "16 05 00 01 10 00");

  TPlayerMeltarTermination* player = w.Player(512);
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(player->IsRemote());
  EXPECT_EQ(player->RepeatLimit, 1);
  EXPECT_EQ(player->PluginValue, 5);
  EXPECT_EQ(player->Host.Port, 33279);
  EXPECT_EQ(player->Host.Address, q->VoiceStore->ServerIP);
  EXPECT_EQ(player->FileNames(), std::vector<std::string>{w.Prompt("0010.g711")});
  EXPECT_EQ(w.termRequests, std::vector<std::string>{"512:0"});

  TMeltarContext* context = w.contexts.Find(1, 129);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ContextKindOf(*context), ckVoice);
  EXPECT_EQ(context->Player, player);
  EXPECT_EQ(context->GetMemberCount(), 0);  // back when the reports name it
  EXPECT_EQ(w.contextRequests, std::vector<std::string>{"129:0"});
  // The node waits for the voice connection.
  tWaitEntry entry;
  ASSERT_TRUE(q->GetLastWaitConnectionElement(5, entry));
  EXPECT_EQ(entry, (tWaitEntry{129, ckVoice}));
  EXPECT_EQ(WaitListCount(q->Nodes[5].WaitList), 1);
  // The connect is reported once the terminations confirm the context.
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{});
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 1);

  // The player's release gives its reference back.
  q->ReleasePlayer(player);
  EXPECT_EQ(w.Player(512), nullptr);
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
  EXPECT_TRUE(w.Logged("FREE VOICE REF=512, PORT=33279 - OK"));
}

TEST(ConnectVoice, ContextCreateNotSentReportsTheNode) {
  TConnectWorld w;
  WriteText(w.Prompt("0010.g711"), "tone");
  auto q = w.Make();
  w.contextSent = false;
  w.Send(*q, "16 05 00 00 10 00");
  EXPECT_EQ(w.contexts.Find(1, 129), nullptr);
  EXPECT_FALSE(q->ContextIDs.InUse(129));
  EXPECT_EQ(q->Calls, std::vector<std::string>{"SendNodeStatus 5"});
  EXPECT_EQ(WaitListCount(q->Nodes[5].WaitList), 0);
  // The player stays; its release reply gives the reference back.
  EXPECT_NE(w.Player(512), nullptr);
}

TEST(ConnectVoice, NoContextIdReleasesThePlayer) {
  TConnectWorld w;
  WriteText(w.Prompt("0010.g711"), "tone");
  auto q = w.Make();
  while (q->ContextIDs.AllocateContextID() > 0) {
  }
  w.Send(*q, "16 05 00 01 10 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"12800500"});
  EXPECT_EQ(w.termRequests, (std::vector<std::string>{"512:0", "512:1"}));
  EXPECT_TRUE(w.LoggedPart("NO CONNECT RESOURCES"));
  EXPECT_EQ(w.contexts.GetCount(), 0);
}

TEST(ConnectVoice, PlayerNotSentIsDropped) {
  TConnectWorld w;
  auto q = w.Make();
  // Local placement without the prompt file: the player has nothing to serve.
  w.Send(*q, "16 05 00 01 10 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"12800500"});
  EXPECT_EQ(w.Player(512), nullptr);
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
  EXPECT_TRUE(w.Logged("FREE VOICE REF=512, PORT=33279 - OK"));
}

// A play of voice 16 to node 5 on its way, the board playing by name: its
// player and voice context made, the model's events reaching the plug-in.
class ConnectVoicePlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    q = w.Make(2);
    w.Notify(*q);
    w.Send(*q, "16 05 00 01 10 00");
    player = w.Player(512);
    ASSERT_NE(player, nullptr);
    context = w.contexts.Find(1, 129);
    ASSERT_NE(context, nullptr);
  }
  TConnectWorld w;
  std::unique_ptr<TVoiceQ584> q;
  TPlayerMeltarTermination* player = nullptr;
  TMeltarContext* context = nullptr;
};

// A controller that refuses the player refuses the voice context naming it
// too. The player is gone by the context's reply, which must not reach it.
TEST_F(ConnectVoicePlaying, ContextFailingAfterItsPlayerWasRefused) {
  w.termRequests.clear();

  player->OnCreateReply(tTermReplyResult{0, 1});
  EXPECT_EQ(w.Player(512), nullptr);
  context->OnCreateReply(tMediaReplyResult{});

  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"12800500", "1F160507"}));
  EXPECT_TRUE(w.termRequests.empty());  // nothing is asked of the deleted player
  EXPECT_EQ(w.contexts.GetCount(), 0);
  EXPECT_FALSE(q->ContextIDs.InUse(129));
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
  EXPECT_EQ(WaitListCount(q->Nodes[5].WaitList), 0);
}

// A play stopped before its context was answered, whose player then ends by
// itself (the controller aborts it): the context was asked to go once, and
// its create reply does not make it ask again.
TEST_F(ConnectVoicePlaying, APlayEndingByItselfAsItsStopArrivesDestroysItsContextOnce) {
  w.Send(*q, "16 05 00");  // the stop
  tMediaReplyResult created;
  created.Success = 1;
  context->OnCreateReply(created);
  player->ContextRef = 129;  // its report of the context
  player->OnAbort(tTermAbortInfo{1, 0, 16});
  EXPECT_EQ(w.contextRequests, (std::vector<std::string>{"129:0", "129:1"}));
  EXPECT_EQ(w.Player(512), nullptr);
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
}

TEST(ConnectVoice, ExternalPlacementPlaysByName) {
  TConnectWorld w;
  auto q = w.Make(2);
  w.Send(*q, "16 05 00 03 10 00 A1 00");
  TPlayerMeltarTermination* player = w.Player(512);
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->IsRemote());
  EXPECT_EQ(player->RepeatLimit, 3);
  EXPECT_EQ(player->FileNames(), (std::vector<std::string>{"0010.g711", "00A1.g711"}));
}

// Every voice reference in flight: the play is refused as a player that
// cannot be made, so the control program is not left waiting.
TEST(ConnectVoice, NoFreeReferenceIsRefused) {
  TConnectWorld w;
  auto q = w.Make(2);
  int32_t port = 0;
  for (int i = 0; i < 512; ++i) q->VoiceStore->CatchVoicePort(port);
  w.Forget();
  w.Send(*q, "16 05 00 01 10 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"12800500"});
  EXPECT_TRUE(w.LoggedPart("CATCH VOICE REF=-1, PORT=-1"));
  EXPECT_TRUE(w.termRequests.empty());
  EXPECT_TRUE(w.contextRequests.empty());
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 512);
}

// A player that serves its file (one descriptor) from a stream server of its
// own: played while it leaves the reserve free, refused (as a player that
// cannot be made, nothing taken or sent) once it would dig into it, logged
// once for the shortage. A player of the board's files needs no descriptor.
TEST(ConnectVoice, APlayIsRefusedWhileItsPlayerWouldTakeTheDescriptorReserve) {
  constexpr int kNeed = 1 + TPlayerMeltarTermination::StreamDescriptors;
  struct {
    int32_t holdMode;
    int free;
    bool played;
  } cases[] = {
      {0, Q584PlayDescriptorReserve + kNeed - 1, false},
      {2, Q584PlayDescriptorReserve + kNeed - 1, true},
      {0, Q584PlayDescriptorReserve + kNeed, true},
  };
  const std::string logged = "#Q584 SYSTEM# :: plays are refused while a player would leave fewer than " +
                             std::to_string(Q584PlayDescriptorReserve) + " descriptors free";
  for (const auto& c : cases) {
    SCOPED_TRACE("VoiceHoldMode " + std::to_string(c.holdMode) + ", " + std::to_string(c.free) + " free");
    TConnectWorld w;
    WriteText(w.Prompt("0010.g711"), "tone");
    auto q = w.Make(c.holdMode);
    {
      TDescriptorLimit limit(c.free);
      ASSERT_TRUE(limit.Set());
      w.Send(*q, "16 05 00 01 10 00");
      w.Send(*q, "16 05 00 01 10 00");
    }
    EXPECT_EQ(w.Player(512) != nullptr, c.played);
    if (c.played) continue;
    EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"12800500", "12800500"}));
    EXPECT_TRUE(w.termRequests.empty());
    EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
    EXPECT_FALSE(w.LoggedPart("CATCH VOICE REF="));
    EXPECT_EQ(std::count_if(w.lines.begin(), w.lines.end(),
                            [&](const std::string& l) { return l.find(logged) != std::string::npos; }),
              1);
  }
}

TEST(ConnectVoice, EraseStopsEveryPlayerFirst) {
  TConnectWorld w;
  WriteText(w.Prompt("0010.g711"), "tone");
  auto q = w.Make(2);
  w.Send(*q, "16 05 00 01 10 00");
  w.Send(*q, "16 05 00 01 10 00");
  ASSERT_EQ(q->VoiceStore->GetUsedRefCount(), 2);
  TMeltarContext* context = w.contexts.Find(1, 129);
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->Player, nullptr);
  w.Forget();
  w.termRequests.clear();

  w.Send(*q, "4E 20 00");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"12020500", "12020500", "1208"}));
  EXPECT_EQ(w.termRequests, (std::vector<std::string>{"512:1", "513:1"}));
  EXPECT_EQ(w.Player(512), nullptr);
  EXPECT_EQ(w.Player(513), nullptr);
  EXPECT_EQ(q->VoiceStore->GetUsedRefCount(), 0);
  // The contexts that still exist forget the deleted players.
  EXPECT_EQ(w.contexts.Find(1, 129)->Player, nullptr);
  EXPECT_EQ(w.contexts.Find(1, 130)->Player, nullptr);
  EXPECT_FALSE(std::filesystem::exists(w.Prompt("0010.g711")));
}
