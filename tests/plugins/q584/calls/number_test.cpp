// cmStoreNumber: the numbers, categories and number types kept for the next
// seizure, the digits dialled on a call in progress, and its refusals.
#include "tests/common/Q584CallsFixture.h"

namespace {

TEST_F(Q584Calls, StoreNumberKeepsNumbersAndCategoryAndSendsNothing) {
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsIdle);
  e.CalledCategory = 3;
  Command("06 05 00 02 04 A1 A2 52 53");
  EXPECT_STREQ(e.CalledNumber, "24");
  EXPECT_STREQ(e.CallingNumber, "12");
  EXPECT_EQ(e.CallerCategory, 0x23);
  EXPECT_EQ(e.CalledCategory, -1);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmStoreNumber <Node=5>,<Number=~02|04|A1|A2|52|53~>"));

  // A new command starts over; hexadecimal digits and a skipped parameter.
  Command("06 05 00 0A 0F 25 05 AB");
  EXPECT_STREQ(e.CalledNumber, "AF");
  EXPECT_STREQ(e.CallingNumber, "B");
  EXPECT_EQ(e.CallerCategory, -1);

  Command("06 05 00");
  EXPECT_STREQ(e.CalledNumber, "");
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmStoreNumber <Node=5>,<Number=~~>"));
}

// msNumber carries the category as two nibbles: a longer run of category
// codes keeps the last two, whatever a client sends.
TEST_F(Q584Calls, StoreNumberKeepsTheCategoryWithinTwoNibbles) {
  struct Case {
    const char* codes;
    int32_t category;
  };
  const Case cases[] = {
      {"5A", 0x0A},
      {"52 53 54", 0x34},
      {"51 51 51 51 51 51 51 51 51 51", 0x11},
      {"5F 5F 5F 5F 5F 5F 5F 5F 5F", 0xFF},
  };
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsIdle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    Command(std::string("06 05 00 ") + c.codes);
    EXPECT_EQ(e.CallerCategory, c.category);
  }
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Calls, StoreNumberKeepsTheFirst40Digits) {
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsIdle);
  std::string command = "06 05 00";
  for (int i = 0; i < 45; ++i) command += i < 40 ? " 01" : " 09";
  Command(command);
  EXPECT_EQ(std::string(e.CalledNumber, NodeCalledNumberSize), std::string(40, '1'));
}

TEST_F(Q584Calls, StoreNumberParameterCodesSetTheNumberTypes) {
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsIdle);
  // A trailing 0x28 has no parameter: no record is made.
  Command("06 05 00 01 28");
  EXPECT_EQ(e.CalledNumberType, nullptr);
  EXPECT_STREQ(e.CalledNumber, "1");

  Command("06 05 00 28 3C 29 21");
  ASSERT_NE(e.CalledNumberType, nullptr);
  ASSERT_NE(e.CallerNumberType, nullptr);
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CalledNumberType.get()), 7), "02 00 00 00 03 0C 00");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CallerNumberType.get()), 7), "02 00 00 00 02 01 00");

  // 0x94 makes both SS7, the caller with nature 1.
  Command("06 05 00 94");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CalledNumberType.get()), 7), "01 04 00 01 03 0C 00");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CallerNumberType.get()), 7), "01 01 00 01 02 01 00");

  // The first 0x30 finds the kind reset to 0: only the screening byte, then
  // SS7 with the SS7 values it had; the second sets the SS7 values.
  Command("06 05 00 30 FF");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CalledNumberType.get()), 7), "01 04 00 01 03 0C 83");
  EXPECT_EQ(e.CallerNumberType->Kind, numberKindNone);  // reset, not touched
  Command("06 05 00 31 5A 31 5A");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CallerNumberType.get()), 7), "01 05 01 02 02 01 02");

  // The controller's type of number has three bits: a type above 7 is named
  // and leaves the record as the command's other codes set it.
  Command("06 05 00 28 71 29 F1");
  EXPECT_EQ(HexOf(reinterpret_cast<const uint8_t*>(e.CalledNumberType.get()), 7), "02 04 00 01 07 01 83");
  EXPECT_EQ(e.CallerNumberType->Kind, numberKindNone);
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# cmStoreNumber <Node=5>: ISDN type of number 15 is none the controller takes: "
                       "the calling number goes without its type"));
}

TEST_F(Q584Calls, StoreNumberOnACallDialsTheDigits) {
  for (TNodeState state : {nsAnswered, nsOnline}) {
    requests.clear();
    tNodeTableElement& e = Node(8, NodeTypeAnalogLine, state);
    std::memcpy(e.CalledNumber, "99", 2);
    auto* term = Hold(8, TNodeTermTable::Outgoing, 8);
    term->ToneDuration = 50;
    Command("06 08 00 11 1A 1B 1C 0A");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Code, trcModify);
    EXPECT_EQ(requests[0].Modify, modifyTone);
    EXPECT_EQ(requests[0].Tone, "10*#");
    EXPECT_EQ(term->ToneDuration, 0);
    EXPECT_STREQ(e.CalledNumber, "99");
  }
  // No termination: nothing at all.
  requests.clear();
  Node(9, NodeTypeAnalogLine, nsOnline);
  Command("06 09 00 11");
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Calls, StoreNumberRefusals) {
  Command("06 58 02 01");  // node 600
  Command("06 05 00 01");  // not configured
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1F 06 58 06", "1F 06 05 06"}));
  // Out of service: the node's status, numbers untouched.
  w.Forget();
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsOutOfService);
  e.StatusCode = 198;
  Command("06 05 00 01");
  EXPECT_EQ(Sent(), std::vector<std::string>{"0F 05 00 C6"});
  EXPECT_STREQ(e.CalledNumber, "");
}

}  // namespace
