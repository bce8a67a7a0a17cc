// The port command dispatcher as a table: (state, command) -> the handler it
// reaches, the refusal it sends, or nothing at all.
#include "tests/common/Q584Codes.h"
#include "tests/common/Q584Fixture.h"

namespace {

struct TDispatchCase {
  int state;
  const char* command;                // hex
  std::vector<std::string> calls;     // handlers reached
  std::vector<std::string> messages;  // messages sent, hex
};

// Brings a fresh plug-in to the state, with nothing captured yet.
void EnterState(TRecordingQ584& q, TQ584World& w, int state) {
  if (state == 3) q.SetState(ppsMainProgram);
  else q.SetState(static_cast<TPortProtocolState>(state));
  ASSERT_EQ(q.State(), state);
  q.Calls.clear();
  w.Forget();
}

const std::vector<TDispatchCase>& Cases() {
  static const std::vector<TDispatchCase> cases = {
      // State 0 drops everything silently, even refusals.
      {0, "01 05 00", {}, {}},
      {0, "1B", {}, {}},
      {0, "FF", {}, {}},
      // Commands for the main program are refused in states 1 and 2 with
      // byte 1 as first parameter, or 0 for a 1-byte command.
      {1, "01 05 00", {}, {"1F 01 05 01"}},
      {2, "01 05 00", {}, {"1F 01 05 01"}},
      {1, "10", {}, {"1F 10 00 01"}},
      {1, "18 05 00 09", {}, {"1F 18 05 01"}},
      {1, "1C 05", {}, {"1F 1C 00 01"}},
      {1, "48 05", {}, {"1F 48 00 01"}},
      {2, "4C 01 00 00 00 AA", {}, {"1F 4C 00 01"}},
      // The state is checked before the length.
      {1, "01 05", {}, {"1F 01 05 01"}},
      {2, "16 05", {}, {"1F 16 05 01"}},
      {1, "4E 02", {}, {"1F 4E 00 01"}},
      // Seizure: node range, the last node, short command.
      {3, "01 00 02", {}, {"1F 01 00 06"}},
      {3, "01 FF 01", {"DoSeizure 511"}, {}},
      {3, "01 05", {}, {}},
      {3, "04 07 00", {"DoHold 7"}, {}},
      {3, "08 05 00", {"DoFree 5"}, {}},
      {3, "0C 05 00", {"DoBlocking 5 1"}, {}},
      {3, "0C 58 02", {}, {"1F 0C 58 06"}},
      // Connect: either node out of range refuses with the first one's low byte.
      {3, "02 05 00 06 00", {"DoConnect 5 6 0"}, {}},
      {3, "02 05 00 06 00 01", {"DoConnect 5 6 1"}, {}},
      {3, "02 05 00 58 02", {}, {"1F 02 05 06"}},
      {3, "02 58 02 05 00", {}, {"1F 02 58 06"}},
      {3, "02 05 00 06", {}, {}},
      // Disconnect: release cause 16 unless given.
      {3, "03 05 00", {"DoDisconnect 5 16"}, {}},
      {3, "03 05 00 1F", {"DoDisconnect 5 31"}, {}},
      {3, "03 58 02", {}, {"1F 03 58 06"}},
      // Ignored in every state.
      {1, "05 01 00", {}, {}},
      {3, "05", {}, {}},
      {1, "47 01", {}, {}},
      {3, "47", {}, {}},
      // Store number: the handler tests the node range itself.
      {3, "06 05 00", {"DoStoreNumber 5 []"}, {}},
      {3, "06 58 02 11 12", {"DoStoreNumber 600 [11 12]"}, {}},
      // Lock incoming call: 3 bytes ask for the lock mode.
      {3, "09 05 00", {"SendIncomingCallLocked 5"}, {}},
      {3, "09 05 00 01", {"DoLockIncomingCall 5 1"}, {}},
      {3, "09 58 02 01", {}, {"1F 09 58 06"}},
      // Operator connect: 3 bytes disconnect, 4 bytes are ignored.
      {3, "0A 05 00 06 00", {"DoOperConnect 5 6 0"}, {}},
      {3, "0A 05 00 06 00 02", {"DoOperConnect 5 6 2"}, {}},
      {3, "0A 05 00 06", {}, {}},
      {3, "0A 58 02 06", {}, {}},
      {3, "0A 05 00", {"DoOperDisconnect 5"}, {}},
      {3, "0A 58 02 06 00", {}, {"1F 0A 58 06"}},
      {3, "0A 05 00 58 02", {}, {"1F 0A 05 06"}},
      {3, "0A 58 02", {}, {"1F 0A 58 06"}},
      // Conferences.
      {3, "10", {"DoCreateConference"}, {}},
      {3, "11", {}, {"1F 11 00 06"}},
      {3, "11 03", {"DoDestroyConference 3"}, {}},
      {3, "12 03", {"DoGetConferenceInfo 3"}, {}},
      {3, "13 03 05", {}, {"1F 13 00 06"}},
      {3, "13 03 05 00", {"DoAddNodeToConference 3 5 0"}, {}},
      {3, "14 03 05 00", {"DoAddNodeToConference 3 5 1"}, {}},
      {3, "15 03 05 00", {"DoRemoveNodeFromConference 3 5"}, {}},
      {3, "13 03 58 02", {"DoAddNodeToConference 3 600 0"}, {}},  // the handler checks the node
      {3, "15 03", {}, {"1F 15 00 06"}},
      // Voices.
      {3, "16 05", {}, {"1F 16 00 06"}},
      {3, "16 05 00", {"Q584ConnectVoice 5 -1 []"}, {}},
      {3, "16 05 00 02 01", {"Q584ConnectVoice 5 -1 []"}, {}},
      {3, "16 05 00 02 01 02", {"Q584ConnectVoice 5 2 [01 02]"}, {}},
      {3, "1C", {"SendVoicesInSystem"}, {}},
      {3, "48", {"SendRecorderReady"}, {}},
      {3, "4C 01 00 00 00 AA", {"DoWriteVoice 1 [AA]"}, {}},
      {3, "4C 01 00", {}, {"1F 4C 01 01"}},
      {3, "4D", {"DoAllocateVoice"}, {}},
      {3, "4E 02 01", {"DoEraseVoiceData 258"}, {}},
      {3, "4E 02", {}, {"1F 4E 02 01"}},
      // Node information.
      {3, "18 05 00", {"SendNodeInfo 5"}, {}},
      {3, "18 05 00 09", {"SendNodeInfo 5"}, {}},
      {3, "18 05", {}, {}},
      {3, "18 58 02", {"SendNodeInfo 600"}, {}},
      {3, "19 05 00", {"SendNodeStatus 5"}, {}},
      {3, "19 58 02", {}, {"1F 19 58 06"}},
      {3, "19 05", {}, {}},
      {3, "43 05 00", {"SendNodeParams 5"}, {}},
      {3, "43 05 00 01", {"DoNodeParams 5 [01]"}, {}},
      {3, "43 05", {}, {}},
      {3, "43 58 02", {"SendNodeParams 600"}, {}},
      {3, "53", {"SendHrdInfoEx"}, {}},
      {3, "56 05 00 72 11", {"DoSetNodeType 5 [72 11]"}, {}},
      {3, "56 05 00", {}, {}},
      // Modem: data only from 6 bytes on.
      {3, "20 05 00", {}, {"1F 20 00 06"}},
      {3, "20 05 00 02", {"DoModemOperation 5 2 [] 0"}, {}},
      {3, "20 05 00 02 09", {"DoModemOperation 5 2 [] 0"}, {}},
      {3, "20 05 00 02 09 0A", {"DoModemOperation 5 2 [09 0A] 2"}, {}},
      {3, "20 58 02 02", {"DoModemOperation 600 2 [] 0"}, {}},
      // Handled in every state but 0.
      {1, "1A", {}, {"1A"}},
      {3, "1A 01", {}, {"1A"}},
      {1, "1B", {}, {"1C 05 00 00 00"}},
      {2, "1B", {}, {}},
      {3, "1B", {"SendVoicesInSystem"}, {"1B 05 01 00 00 00 00 00 01"}},
      {1, "1F", {}, {}},
      {3, "1F 02", {}, {}},
  };
  return cases;
}

TEST(Q584Dispatch, EachCommandReachesItsHandlerOrIsRefused) {
  for (const TDispatchCase& c : Cases()) {
    SCOPED_TRACE(std::string("state ") + std::to_string(c.state) + ", command " + c.command);
    TQ584World w;
    auto q = w.Make("");
    EnterState(*q, w, c.state);
    const Bytes command = Hex(c.command);
    q->ProcessPortCommand(command.data(), static_cast<int32_t>(command.size()));
    EXPECT_EQ(q->Calls, c.calls);
    EXPECT_EQ(w.SentHex(), c.messages);
    EXPECT_EQ(q->State(), c.state);
  }
}

// Every code of a command row reaches that row's handler alone in the main
// program (the command long enough for any rule, its nodes 0); every other
// code is refused as not handled, in the loader too, logged with its bytes.
TEST(Q584Dispatch, EveryRowReachesItsOwnHandlerAndEveryOtherCodeIsRefused) {
  const std::vector<uint8_t> notHandled = NotHandledCommandCodes();
  for (const TPortCommandRow& row : kPortCommandRows) {
    if (!row.Handled) continue;
    SCOPED_TRACE(row.Name);
    TQ584World w;
    auto q = w.Make("");
    EnterState(*q, w, 3);
    Bytes command(16, 0);
    command[0] = row.Code;
    q->ProcessPortCommand(command.data(), static_cast<int32_t>(command.size()));
    EXPECT_EQ(q->Reached, std::vector<std::string>{row.Name});
  }
  for (int state : {1, 3}) {
    TQ584World w;
    auto q = w.Make("");
    EnterState(*q, w, state);
    for (uint8_t code : notHandled) {
      SCOPED_TRACE("state " + std::to_string(state) + ", code " + std::to_string(code));
      w.Forget();
      const Bytes one{code};
      const Bytes two{code, 0x09};
      q->ProcessPortCommand(one.data(), 1);
      q->ProcessPortCommand(two.data(), 2);
      EXPECT_EQ(w.sent, (std::vector<Bytes>{{msCommandNotComplete, code, 0, ncrWrongState},
                                            {msCommandNotComplete, code, 0x09, ncrWrongState}}));
      EXPECT_TRUE(
          w.Logged("#Q584 SYSTEM# << command " + std::to_string(code) + " not handled [HEX: " + HexOf(two) + "]"));
    }
    EXPECT_TRUE(q->Reached.empty());
    EXPECT_TRUE(q->Calls.empty());
  }
}

TEST(Q584Dispatch, RefusalIsLoggedWithItsFields) {
  TQ584World w;
  auto q = w.Make("");
  EnterState(*q, w, 3);
  const Bytes command = Hex("01 00 02");
  q->ProcessPortCommand(command.data(), 3);
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msCommandNotComplete <CMD=1,FirstParam=0,Reason=6>"));
}

TEST(Q584Dispatch, DispatcherLogLines) {
  TQ584World w;
  auto q = w.Make("");
  q->LogLevel = 4;
  EnterState(*q, w, 3);
  for (const char* command : {"1A", "1B", "19 07 00", "18 08 00", "43 09 00 01", "56 05 00 72 11",
                              "4C 01 00 00 00 AA BB", "19 58 02", "4E 02"}) {
    const Bytes bytes = Hex(command);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  for (const char* line :
       {"#Q584 SYSTEM# << cmGetReady", "#Q584 SYSTEM# >> msReady", "#Q584 SYSTEM# << cmGetVersion",
        "#Q584 SYSTEM# >> msMainProgramRun <Version=5.1.0,Nodes=0>", "#Q584 SYSTEM# << cmGetNodeStatus <Node=7>",
        "#Q584 SYSTEM# << cmGetNodeInfo <Node8>", "#Q584 SYSTEM# << cmNodeParams <Node9>",
        "#Q584 SYSTEM# << cmSetNodeType <Node5> [HEX: 72 11]",
        "#Q584 SYSTEM# << cmWriteVoice <FrameID=1> [HEX: AA BB]",
        // Logged before the node range and the length refuse them.
        "#Q584 SYSTEM# << cmGetNodeStatus <Node=600>", "#Q584 SYSTEM# << cmEraseVoiceData"}) {
    EXPECT_TRUE(w.Logged(line)) << line;
  }
  // Level 3 keeps the ready exchange out of the log.
  TQ584World w3;
  auto q3 = w3.Make("");
  EnterState(*q3, w3, 3);
  const Bytes ready = Hex("1A");
  q3->ProcessPortCommand(ready.data(), 1);
  EXPECT_EQ(w3.SentHex(), std::vector<std::string>{"1A"});
  EXPECT_TRUE(w3.lines.empty());
}

TEST(Q584Dispatch, BadInputIsDroppedOrRefusedWithALogLine) {
  TQ584World w;
  auto q = w.Make("");
  EnterState(*q, w, 3);
  q->ProcessPortCommand(nullptr, 5);
  const Bytes one = Hex("01");
  q->ProcessPortCommand(one.data(), 0);
  q->ProcessPortCommand(one.data(), -3);
  EXPECT_TRUE(w.sent.empty());
  // A code no row handles is logged with its first 16 bytes and refused.
  const uint8_t code = NotHandledCommandCodes().back();
  Bytes unknown(20, 0x01);
  unknown[0] = code;
  q->ProcessPortCommand(unknown.data(), static_cast<int32_t>(unknown.size()));
  EXPECT_EQ(w.sent, std::vector<Bytes>{Bytes({msCommandNotComplete, code, 0x01, ncrWrongState})});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << command " + std::to_string(code) +
                       " not handled [HEX: " + HexOf(unknown.data(), 16) + " ...]"));
  // Every prefix of every command of the table, in every state, stays within
  // its bytes (the sanitizers watch).
  for (int state : {1, 2, 3}) {
    TQ584World ws;
    auto qs = ws.Make("");
    EnterState(*qs, ws, state);
    for (const TDispatchCase& c : Cases()) {
      const Bytes full = Hex(c.command);
      for (size_t n = 1; n <= full.size(); ++n) {
        Bytes exact(full.begin(), full.begin() + static_cast<long>(n));
        qs->ProcessPortCommand(exact.data(), static_cast<int32_t>(n));
      }
      if (qs->State() != state) EnterState(*qs, ws, state);
    }
  }
}

// In the main program cmGetVersion answers with the version and the prompt
// count only.
TEST(Q584Dispatch, GetVersionInTheMainProgramAnswersVersionAndPromptCount) {
  TQ584World w;
  auto q = w.Make<TQ584SoftSwitch>("");
  q->SetState(ppsLoader);
  q->SetState(ppsReadingControllers);
  q->SetState(ppsMainProgram);
  w.Forget();
  const Bytes version = Hex("1B");
  q->ProcessPortCommand(version.data(), 1);
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"1B 05 01 00 00 00 00 00 01", "13 00 00 00 00"}));
}

}  // namespace
