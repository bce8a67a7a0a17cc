// msConferenceInfo and msVoiceOperation: layouts by context and mode, and the
// members the model no longer backs.
#include "Q584StatusFixture.h"

namespace {

// Pins down the octets and log lines of the conference and voice messages. Tests put terminations
// and contexts into the fixture's holders, call a sender through Env(), then compare what the
// capture recorded. Voice messages without a context run from a table, one row per mode, while
// those with a context use a pair of members, a node and a player. Since ExpectNothing compares
// the complete log, a refusal must write exactly the listed lines, and Reset has to separate two
// calls checked in one test.
const char* const ConfInfo = "SendConfInfoByContext";
const char* const Voice = "SendVoiceOperationByContext";

// With no context the conference number goes out with bit 7 set: 5 + 128 = 133. The log shows the
// combined octet, not the plain number.
TEST_F(Q584StatusTest, ConferenceWithoutContextSetsBit7) {
  Q584Status::SendConfInfoByContext(Env(), nullptr, 5);
  ExpectSent({16, 133}, "#Q584 SYSTEM# >> msConferenceInfo <ConfID=133,Nodes=[]>");
}

// An incoming member is listed by its PluginTag (7, not termination id 100), an outgoing one by
// its termination id. Node numbers take two octets, low one first, so 300 = 0x012C becomes 0x2C,
// 0x01. The number sent is the argument 4, not the context's id 5.
TEST_F(Q584StatusTest, ConferenceListsTheMembersNodesInOrder) {
  TMeltarContext* context = Context(5, ckConference);
  context->AddTermination(Incoming(100, 7, streamBoth));
  Member(context, 101, refIncoming);  // termination gone: 0xFFFF
  context->AddTermination(Outgoing(300, streamBoth));
  Q584Status::SendConfInfoByContext(Env(), context, 4);
  ExpectSent({16, 4, 7, 0, 0xFF, 0xFF, 0x2C, 0x01},
             "#Q584 SYSTEM# >> msConferenceInfo <ConfID=4,Nodes=[7,-1,300]>");
  // ExpectSent looks at the last line alone, so the error logged earlier for the vanished member
  // needs its own check.
  EXPECT_EQ(cap.lines.front(), Critical(ConfInfo, "msConferenceInfo - NO 'node'", 0));

  // An empty conference still reports its number.
  Reset();
  // 127 is the highest number that leaves bit 7 clear.
  Q584Status::SendConfInfoByContext(Env(), Context(6, ckConference), 127);
  ExpectSent({16, 127}, "#Q584 SYSTEM# >> msConferenceInfo <ConfID=127,Nodes=[]>");
}

TEST_F(Q584StatusTest, ConferenceNeverCarriesANodeAbove511) {
  TMeltarContext* context = Context(5, ckConference);
  context->AddTermination(Incoming(100, 600, streamBoth));
  // No termination 700 exists, yet the expected error is a bad value and not a missing node: for
  // an outgoing member the id itself serves as the node. Both rejected members keep their place in
  // the list as 0xFFFF, so the position of 511 does not shift.
  Member(context, 700, refOutgoing);
  context->AddTermination(Outgoing(511, streamBoth));
  Q584Status::SendConfInfoByContext(Env(), context, 0);
  ExpectSent({16, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
             "#Q584 SYSTEM# >> msConferenceInfo <ConfID=0,Nodes=[-1,-1,511]>");
  EXPECT_EQ(cap.lines[0], Critical(ConfInfo, "BAD VALUE 'node'", 1));
  EXPECT_EQ(cap.lines[1], Critical(ConfInfo, "BAD VALUE 'node'", 1));
}

// 128 already has bit 7 set and would read as conference 0 without a context, so the number is
// refused whether or not a context is given.
TEST_F(Q584StatusTest, ConferenceNumberThatCannotBeToldFromTheFlagIsRefused) {
  Q584Status::SendConfInfoByContext(Env(), nullptr, 128);
  Q584Status::SendConfInfoByContext(Env(), Context(5, ckConference), -1);
  ExpectNothing({Critical(ConfInfo, "BAD VALUE 'conference'", 2), Critical(ConfInfo, "BAD VALUE 'conference'", 2)});
}

// A mode by its octet: the kinds the plug-in has no name for.
constexpr TVoiceOperationMode Unnamed(uint8_t octet) { return static_cast<TVoiceOperationMode>(octet); }

using enum TVoiceOperationMode;

struct VoiceCase {
  const char* name;
  TVoiceOperationMode mode;
  // A node for the connect and stop kinds, a plain number for others, and left out of the message
  // by kinds that send the mode octet alone.
  int32_t value;
  Bytes bytes;       // empty: nothing sent
  std::string line;  // the only or last line
};

class VoiceWithoutContext : public Q584StatusTest, public ::testing::WithParamInterface<VoiceCase> {};

// For a row with octets the line need only be the last one logged; for a refused row it must be
// the entire log.
TEST_P(VoiceWithoutContext, LayoutFollowsTheKind) {
  const VoiceCase& c = GetParam();
  Q584Status::SendVoiceOperationByContext(Env(), nullptr, c.value, c.mode);
  if (c.bytes.empty()) {
    ExpectNothing({c.line});
  } else {
    ExpectSent(c.bytes, c.line);
  }
}

std::string VoiceLine(const std::string& fields) { return "#Q584 SYSTEM# >> msVoiceOperation" + fields; }

// Rows cover four layouts: mode plus two octets, mode alone, mode plus one octet (kind 13 sends
// 0x105 as 5 but logs 261), and refusal. Failed adds 128 to the mode, as in 12 + 128 = 140,
// without changing the layout. The limit of 511 holds for connect and stop, while kinds 7 and 11
// accept 1000 and 4660. NodeWrapping uses 65541, which would turn into the valid node 5 if it were
// cut to 16 bits before the range check.
INSTANTIATE_TEST_SUITE_P(
    Modes, VoiceWithoutContext,
    ::testing::Values(
        VoiceCase{"Connected", VoiceConnect, 300, {18, 0, 0x2C, 0x01}, VoiceLine(" <Mode=0,Node=300>")},
        VoiceCase{"ConnectFailed", Failed(VoiceConnect), 5, {18, 0x80, 5, 0}, VoiceLine(" <Mode=128,Node=5>")},
        VoiceCase{"Stopped", VoiceStopped, 511, {18, 2, 0xFF, 0x01}, VoiceLine(" <Mode=2,Node=511>")},
        VoiceCase{"Kind7", Unnamed(7), 1000, {18, 7, 0xE8, 0x03}, VoiceLine(" <Mode=7,Node=1000>")},
        VoiceCase{"Allocated", PromptAllocated, 0x1234, {18, 11, 0x34, 0x12}, VoiceLine(" <Mode=11,Node=4660>")},
        VoiceCase{"RecorderSetup", RecorderReady, -1, {18, 4}, VoiceLine(" <Mode=4>")},
        VoiceCase{"Kind5", Unnamed(5), 9, {18, 5}, VoiceLine(" <Mode=5>")},
        VoiceCase{"Kind6", Unnamed(6), 9, {18, 6}, VoiceLine(" <Mode=6>")},
        VoiceCase{"Erased", PromptsErased, 0, {18, 8}, VoiceLine(" <Mode=8>")},
        VoiceCase{"Kind10", Unnamed(10), 0, {18, 10}, VoiceLine(" <Mode=10>")},
        VoiceCase{"WriteFailed", Failed(PromptDataWritten), 0, {18, 140}, VoiceLine(" <Mode=140>")},
        VoiceCase{"Kind13", Unnamed(13), 0x105, {18, 13, 5}, VoiceLine(" <Mode=13,Node=261>")},
        VoiceCase{"Kind1", Unnamed(1), 5, {}, Critical(Voice, "msVoiceConnected - unknown mode=1", 3)},
        VoiceCase{"Kind3Failed", Failed(Unnamed(3)), 5, {}, Critical(Voice, "msVoiceConnected - unknown mode=131", 3)},
        VoiceCase{"Kind9", Unnamed(9), 5, {}, Critical(Voice, "msVoiceConnected - unknown mode=9", 3)},
        VoiceCase{"Kind14", Unnamed(14), 5, {}, Critical(Voice, "msVoiceConnected - unknown mode=14", 3)},
        VoiceCase{"Kind127", Unnamed(127), 5, {}, Critical(Voice, "msVoiceConnected - unknown mode=127", 3)},
        // The node kinds never carry a number that is not a node.
        VoiceCase{"NodeAbove511", VoiceConnect, 512, {}, Critical(Voice, "BAD VALUE 'node'", 4)},
        VoiceCase{"NodeWrapping", Failed(VoiceStopped), 65536 + 5, {}, Critical(Voice, "BAD VALUE 'node'", 4)},
        VoiceCase{"NoNode", Failed(VoiceConnect), -1, {}, Critical(Voice, "BAD VALUE 'node'", 4)}),
    [](const ::testing::TestParamInfo<VoiceCase>& info) { return std::string(info.param.name); });

// Node 5 (incoming termination 100) and the player of voice reference 600.
class VoiceContextTest : public Q584StatusTest {
 protected:
  // The order of the AddTermination calls fixes the member order, which decides the error point
  // reported when a termination is missing.
  TMeltarContext* Build(bool playerFirst) {
    auto* player = new TCustomMeltarTermination(600, Ctl, refOutgoing);
    player->Kind = termKindPlayer;
    player->MediaStream = streamOutput;
    terms.SetOutgoingTerm(Ctl, 600, player);
    TMeltarContext* context = Context(30, ckVoice);
    if (playerFirst) context->AddTermination(player);
    context->AddTermination(Incoming(100, 5, streamBoth));
    if (!playerFirst) context->AddTermination(player);
    return context;
  }
};

TEST_F(VoiceContextTest, ConnectAndStopAreSentForTwoMembers) {
  for (bool playerFirst : {false, true}) {
    // Build adds context 30 again in each round, so the previous one is removed first.
    contexts.Clear();
    Reset();
    TMeltarContext* context = Build(playerFirst);
    Q584Status::SendVoiceOperationByContext(Env(), context, 5, VoiceConnect);
    ExpectSent({18, 0, 5, 0}, VoiceLine(" <Mode=0,Node=5>"));
    Reset();
    Q584Status::SendVoiceOperationByContext(Env(), context, 5, Failed(VoiceStopped));
    ExpectSent({18, 0x82, 5, 0}, VoiceLine(" <Mode=130,Node=5>"));
  }
}

// The same mode is sent as four octets when there is no context; here the context alone makes it
// unknown.
TEST_F(VoiceContextTest, OtherKindsHaveNoLayoutWithAContext) {
  Q584Status::SendVoiceOperationByContext(Env(), Build(false), 5, PromptAllocated);
  ExpectNothing({Critical(Voice, "msVoiceConnected - unknown mode=11", 3)});
}

TEST_F(VoiceContextTest, MissingTerminationsAreNeverSent) {
  // The node's termination first, and gone.
  TMeltarContext* context = Build(false);
  // The holder loses the termination while the context keeps its member. The argument 5 does not
  // stand in for the lost node. Point 0 marks the first member, point 1 below the second.
  terms.SetIncomingTerm(Ctl, 100, nullptr);
  Q584Status::SendVoiceOperationByContext(Env(), context, 5, VoiceConnect);
  ExpectNothing({Critical(Voice, "msVoiceOperation - NO 'node'", 0)});

  // The player first, the node's termination gone.
  Reset();
  contexts.Clear();
  context = Build(true);
  terms.SetIncomingTerm(Ctl, 100, nullptr);
  Q584Status::SendVoiceOperationByContext(Env(), context, 5, VoiceConnect);
  ExpectNothing({Critical(Voice, "msVoiceOperation - NO 'node'", 1)});

  Reset();
  // Termination 100 is still missing, but the log holds just the complaint about the third member,
  // so the member count takes precedence.
  Member(context, 101, refOutgoing);
  Q584Status::SendVoiceOperationByContext(Env(), context, 5, VoiceConnect);
  ExpectNothing({Critical(Voice, "msVoiceConnected - too much terminations", 2)});

  Reset();
  TMeltarContext* single = Context(31, ckVoice);
  // A context with a single member is passed over silently, without a log line.
  Member(single, 600, refOutgoing);
  Q584Status::SendVoiceOperationByContext(Env(), single, 5, VoiceConnect);
  ExpectNothing();
}

}  // namespace
