// Log helpers of the Q584 plug-in and the framing of port packets.
#include <gtest/gtest.h>

#include <climits>

#include "tests/common/Q584Capture.h"
#include "plugins/q584/Ouprot84.h"
#include "router/Urouting.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Q584Log, LevelFilterFollowsTheLevelItWasGiven) {
  TQ584Capture c;
  const uint8_t bytes[] = {0x01, 0xAB};
  c.log.Log(3, "three");
  c.log.Log(4, "four");
  c.log.LogHex(4, "dump", bytes, 2);
  c.log.LogSent(4, msReady, "");
  c.log.LogReceived(4, "cmGetReady");
  // Only the level 3 line passes; the calls at level 4 leave nothing, whichever helper makes them.
  EXPECT_EQ(c.lines, (std::vector<std::string>{"three"}));

  // The log reads the level at each call, so changing the variable takes effect on the existing
  // log object.
  c.level = 4;
  c.log.LogReceived(4, "cmGetReady");
  c.log.LogSent(4, msReady, "");
  c.log.LogHex(4, "#Q584 SYSTEM# << cmSetNodeType <Node5>", bytes, 2);
  // The bracket is written even for zero bytes, so an empty dump can still be recognised in the
  // log.
  c.log.LogHex(4, "empty", bytes, 0);
  EXPECT_EQ(c.lines, (std::vector<std::string>{"three", "#Q584 SYSTEM# << cmGetReady",
                                              "#Q584 SYSTEM# >> msReady",
                                              "#Q584 SYSTEM# << cmSetNodeType <Node5> [HEX: 01 AB]",
                                              "empty [HEX: ]"}));
}

TEST(Q584Log, CriticalErrorsPassAtLevelZero) {
  TQ584Capture c;
  // At level 0 even a level 1 line is dropped, which leaves the critical error as the only line.
  c.level = 0;
  c.log.LogCriticalError("LOST RESOURCE CONTEXT 17", "ProcessContextState", 0);
  c.log.Log(1, "filtered");
  EXPECT_EQ(c.lines, (std::vector<std::string>{
                         "CRITICAL ERROR HAPPENED [Method 'ProcessContextState', MSG 'LOST RESOURCE "
                         "CONTEXT 17', ErrPoint 0]"}));
}

TEST(Q584Log, SentLinesNameTheMessage) {
  TQ584Capture c;
  // The text is appended directly after the name, so the caller supplies the space in front of it.
  // With code 13 the name is empty and two spaces remain after the arrows.
  c.log.LogSent(3, msCommandNotComplete, " <CMD=1,FirstParam=0,Reason=6>");
  c.log.LogSent(3, 13, " <X=1>");  // not a message code: no name, still no crash
  EXPECT_EQ(c.lines, (std::vector<std::string>{
                         "#Q584 SYSTEM# >> msCommandNotComplete <CMD=1,FirstParam=0,Reason=6>",
                         "#Q584 SYSTEM# >>  <X=1>"}));
}

// CollectPublished is a plain function without an object of its own, so the lines it gathers live
// outside the test.
std::vector<std::string> published;
void CollectPublished(const std::string& text) { published.push_back(text); }

TEST(Q584Log, PublishedSinkWritesOnlyWhileTheLogProcedureIsSet) {
  int32_t level = 3;
  TQ584Log log(TQ584Log::PublishedLog, level);
  LogProc = nullptr;
  // Level 0 passes the filter, so this line is lost only because no procedure is set. It is not
  // kept for later either: the procedure set next receives just its own line.
  log.Log(0, "lost");
  LogProc = CollectPublished;
  log.Log(3, "kept");
  // The procedure is global to the process; clearing it keeps later tests from writing into the
  // list.
  LogProc = nullptr;
  EXPECT_EQ(published, (std::vector<std::string>{"kept"}));
}

TEST(PortFraming, FieldsAreReadLittleEndianOnlyWhereTheCommandHoldsThem) {
  const uint8_t cmd[] = {1, 0x34, 0x12, 0x78, 0x56};
  // The starting values differ from the data, so a failed read that still writes its output is
  // noticed.
  uint16_t word = 0xEEEE;
  uint32_t dword = 0xEEEEEEEE;
  uint8_t byte = 0xEE;
  // The word fills bytes 1 and 2 and so just fits in length 3; the double word below ends exactly
  // at length 5.
  EXPECT_TRUE(PortReadWord(cmd, 3, 1, word));
  EXPECT_EQ(word, 0x1234);
  EXPECT_TRUE(PortReadDWord(cmd, 5, 1, dword));
  EXPECT_EQ(dword, 0x56781234u);
  EXPECT_TRUE(PortReadByte(cmd, 5, 4, byte));
  EXPECT_EQ(byte, 0x56);

  struct Case {
    int32_t length, offset;
  };
  // The last two cases guard the range check itself: INT32_MAX plus a field size and INT32_MIN
  // minus an offset would both overflow 32 bits.
  for (const Case& k : {Case{2, 1}, Case{3, 2}, Case{0, 0}, Case{-1, 0}, Case{5, -1},
                        Case{5, INT32_MAX}, Case{INT32_MIN, 1}}) {
    word = 0xEEEE;
    dword = 0xEEEEEEEE;
    EXPECT_FALSE(PortReadWord(cmd, k.length, k.offset, word)) << k.length << "/" << k.offset;
    EXPECT_FALSE(PortReadDWord(cmd, k.length, k.offset, dword)) << k.length << "/" << k.offset;
    EXPECT_EQ(word, 0xEEEE);
    EXPECT_EQ(dword, 0xEEEEEEEEu);
  }
  EXPECT_FALSE(PortReadByte(cmd, 5, 5, byte));
  EXPECT_FALSE(PortReadByte(nullptr, 5, 0, byte));
}

TEST(PortFraming, MessagesAreBuiltLittleEndianAndSentToAllThenLogged) {
  TQ584Capture c;
  const uint8_t tail[] = {9, 8};
  TPortMessage m(msCommandNotComplete);
  // After the code byte 31, 0x0201 is stored as 1, 2 and 0x06050403 as 3, 4, 5, 6. A null source
  // adds nothing, even with a count of 4.
  m.AddByte(1).AddWord(0x0201).AddDWord(0x06050403).AddBytes(tail, 2).AddBytes(nullptr, 4);
  EXPECT_EQ(m.At(1), 1);
  EXPECT_EQ(m.At(99), 0);
  EXPECT_EQ(m.At(-1), 0);
  SendPortMessage(c.send, c.log, m, " <Fields>");
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_EQ(c.sent[0], (Bytes{31, 1, 1, 2, 3, 4, 5, 6, 9, 8}));
  EXPECT_EQ(c.lines, (std::vector<std::string>{"#Q584 SYSTEM# >> msCommandNotComplete <Fields>"}));

  // msReady is logged at level 4: sent whatever the level, logged only at 4.
  SendPortMessage(c.send, c.log, TPortMessage(msReady), "", 4);
  EXPECT_EQ(c.sent.size(), 2u);
  EXPECT_EQ(c.lines.size(), 1u);
}

}  // namespace
