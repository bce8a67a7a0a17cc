// Node status messages: one message per state, the line error of nodes
// without a usable descriptor, the lock message and the node number limits.
#include "Q584StatusFixture.h"

namespace {

// Expected result for one node state. An empty bytes vector means that the state sends no message,
// and line is then not compared. Node 300 is 0x012C, so both bytes of the number are nonzero and
// differ, and a swapped or lost byte would show.
struct StatusCase {
  const char* name;
  TNodeState state;
  uint16_t type;
  // Reaches the wire only in the out of service rows with a real type, where it is the fourth
  // byte; type 0 puts 197 there instead.
  int32_t status;
  Bytes bytes;  // node 300 = 2C 01
  std::string line;
};

class NodeStatusTable : public Q584StatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NodeStatusTable, SendsTheMessageOfTheState) {
  const StatusCase& c = GetParam();
  Configure(300, c.state, c.type);
  nodes[300].StatusCode = c.status;
  Q584Status::SendNodeStatus(Env(), 300);
  // The two silent rows, the release request and the value outside the named states, need their
  // own branch because ExpectSent would demand a message.
  if (c.bytes.empty()) {
    ExpectNothing();
  } else {
    ExpectSent(c.bytes, "#Q584 SYSTEM# >> " + c.line);
  }
}

const uint16_t Line = NodeTypeAnalogLine;

// Each byte list holds the message number, then the node with its low byte first; message 15 adds
// the error as a fourth byte. The lambda turns the name field into the test name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    States, NodeStatusTable,
    ::testing::Values(
        StatusCase{"OutOfService", nsOutOfService, Line, 161, {15, 0x2C, 0x01, 161}, "msLineError <Node=300,Error=161>"},
        StatusCase{"NotReady", nsOutOfService, Line, 198, {15, 0x2C, 0x01, 198}, "msLineError <Node=300,Error=198>"},
        StatusCase{"Idle", nsIdle, Line, 0, {0, 0x2C, 0x01}, "msOffline <Node=300>"},
        StatusCase{"Answered", nsAnswered, Line, 0, {5, 0x2C, 0x01}, "msAnswer <Node=300>"},
        StatusCase{"Online", nsOnline, Line, 0, {2, 0x2C, 0x01}, "msOnline <Node=300>"},
        StatusCase{"IncomingCall", nsIncomingCall, Line, 0, {3, 0x2C, 0x01}, "msCall <Node=300>"},
        StatusCase{"Busy", nsBusy, Line, 0, {6, 0x2C, 0x01}, "msBusy <Node=300>"},
        StatusCase{"Free", nsFree, Line, 0, {4, 0x2C, 0x01}, "msFree <Node=300>"},
        StatusCase{"ReadyForNumber", nsReadyForNumber, Line, 0, {8, 0x2C, 0x01}, "msReadyForNum <Node=300>"},
        StatusCase{"Blocked", nsBlocked, Line, 0, {12, 0x2C, 0x01}, "msBlocking <Node=300>"},
        StatusCase{"ReleaseRequested", nsReleaseRequested, Line, 0, {}, ""},
        StatusCase{"UnknownState", static_cast<TNodeState>(10), Line, 0, {}, ""},
        // Type 0 reports 197 whatever the state and stored status.
        StatusCase{"TypeZeroIdle", nsIdle, 0, 0, {15, 0x2C, 0x01, 197}, "msLineError <Node=300,Error=197>"},
        StatusCase{"TypeZeroOutOfService", nsOutOfService, 0, 161, {15, 0x2C, 0x01, 197},
                   "msLineError <Node=300,Error=197>"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(Q584StatusTest, NodeWithoutDescriptorReportsError197) {
  nodes[7].State = nsIdle;  // no descriptor
  Q584Status::SendNodeStatus(Env(), 7);
  ExpectSent({15, 7, 0, 197}, "#Q584 SYSTEM# >> msLineError <Node=7,Error=197>");
}

// 512 is the first number past the table. 65536 + 5 would turn into node 5 if cut to 16 bits, and
// -1 into 65535, so the range check has to come before any narrowing.
TEST_F(Q584StatusTest, NodeNumbersOutsideTheTableNeverReachTheWire) {
  Configure(511, nsIdle);
  for (int32_t node : {512, 600, 65536 + 5, -1}) {
    Q584Status::SendNodeStatus(Env(), node);
    Q584Status::SendIncomingCallLocked(Env(), node);
    EXPECT_EQ(Q584Status::GetConnectedContext(Env(), node), nullptr);
  }
  ExpectNothing();

  // The last valid node still works: 511 is 0x01FF, sent as FF 01.
  Q584Status::SendNodeStatus(Env(), 511);
  ExpectSent({0, 0xFF, 0x01}, "#Q584 SYSTEM# >> msOffline <Node=511>");
}

// The lock mode is the fourth byte. The first half expects 2 without setting it, the second
// changes the field and expects the new value.
TEST_F(Q584StatusTest, IncomingCallLockedCarriesTheLockMode) {
  Configure(300, nsIdle);
  Q584Status::SendIncomingCallLocked(Env(), 300);
  ExpectSent({21, 0x2C, 0x01, 2}, "#Q584 SYSTEM# >> msIncomingCallLocked <Node=300,Mode=2>");
  Reset();
  nodes[300].LockMode = static_cast<TLockMode>(1);
  Q584Status::SendIncomingCallLocked(Env(), 300);
  ExpectSent({21, 0x2C, 0x01, 1}, "#Q584 SYSTEM# >> msIncomingCallLocked <Node=300,Mode=1>");
}

TEST_F(Q584StatusTest, MessagesAreLoggedAtLevel3) {
  Configure(4, nsBusy);
  // One level below the message lines: the bytes must still go out while the log stays empty.
  cap.level = 2;
  Q584Status::SendNodeStatus(Env(), 4);
  ASSERT_EQ(cap.sent.size(), 1u);
  EXPECT_TRUE(cap.lines.empty());
  // Critical lines are level 0.
  Q584Status::SendConnectedByContext(Env(), nullptr);
  // With the level still at 2 the critical line appears, and it is the sole line, so the earlier
  // status message left none.
  EXPECT_EQ(cap.lines, std::vector<std::string>{Critical("SendConnectedByContext", "msConnected - NO object", 0)});
}

}  // namespace
