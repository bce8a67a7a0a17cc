// msHrdInfoEx: the hardware picture of every controller, built from what
// each controller reported, for cmGetHrdInfo.
#include <string>
#include <vector>

#include "tests/common/Q584Fixture.h"

namespace {

using Lines = std::vector<std::string>;

void Command(TQ584SoftSwitch& q, const std::string& hex) {
  const Bytes bytes = Hex(hex);
  q.ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::unique_ptr<TQ584SoftSwitch> MainProgram(TQ584World& w) {
  auto q = w.Make<TQ584SoftSwitch>("");
  q->SetState(ppsMainProgram);
  w.Forget();
  return q;
}

TEST(Q584HardwareInfo, ControllerWithoutTrunksOrBoards) {
  TQ584World w(1);
  tMELTARAcpCNT* c = w.acp.GetController(1);
  c->G711Total = 1;
  c->G723Total = 2;
  c->G729Total = 3;
  c->G711mccTotal = 4;
  c->V90Total = 5;
  c->HdlcTotal = 6;
  c->PlayerTotal = 7;
  c->RecorderTotal = 8;
  auto q = MainProgram(w);
  Command(*q, "53");
  const std::string body =
      "28 00 01 00 06 00 "
      "22 00 08 00 0C 00 10 00 04 00 00 00 04 00 00 00 "
      "12 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00";
  EXPECT_EQ(w.SentHex(), Lines{"50 " + body});
  EXPECT_EQ(w.lines, (Lines{"#Q584 SYSTEM# << cmGetHrdInfo", "#Q584 SYSTEM# >> msHrdInfoEx  [HEX: " + body + "]"}));
}

TEST(Q584HardwareInfo, NoControllers) {
  TQ584World w(0);
  auto q = MainProgram(w);
  Command(*q, "53 01 02");
  EXPECT_EQ(w.SentHex(), Lines{"50 06 00 00 00 06 00"});
}

TEST(Q584HardwareInfo, TrunksLinksAndBoards) {
  TQ584World w(2);
  tMELTARAcpCNT* c = w.acp.GetController(1);
  c->SetExtBoard(2, true, 8, "v1");
  // Trunk 0: its own ISDN link in LAPD state 7; an ISDN link of trunk 5 in
  // the same group does not speak for trunk 0.
  c->SetTrunkState(0, TTrunkState{0});
  c->SetIsdnLink(0, TLapdState{7}, 16, 3);
  c->SetIsdnLink(5, TLapdState{6}, 16, 3);
  // Trunk 1: in two signalling groups.
  c->SetTrunkState(1, TTrunkState{2});
  const int32_t one = 1;
  c->AddGroupAssociation(4, &one, 1);
  c->AddGroupAssociation(5, &one, 1);
  // Trunk 2: SS7 links of group 6, the first one in service; a later link
  // in another state does not hide it.
  c->SetTrunkState(2, TTrunkState{0});
  const int32_t two = 2;
  const int32_t six = 6;
  c->AddGroupAssociation(6, &two, 1);
  c->SetSs7Link(2, TSs7State{5}, 16, &six, 1);
  c->SetSs7Link(3, TSs7State{2}, 1, &six, 1);
  // Trunk 4: never associated.
  c->SetTrunkState(4, TTrunkState{1});
  c->Resources.AddGroup(new TRTPBXGroupType(0, 10));  // not listed
  c->Resources.AddGroup(new TPlayerBXGroupType(3));
  c->SetExtBoard(5, false, 8, "ABCDEFGHIJKLM");  // version cut to 10 characters
  c->G711Total = 70000;                           // cut to 16 bits
  c->G723Total = 2;
  c->RecorderTotal = 7;
  auto q = MainProgram(w);
  Command(*q, "53");
  const std::string expected =
      "50 92 00 02 00 06 00 "
      // controller 1: 106 bytes, lists at 8, 48, 88
      "6A 00 08 00 30 00 58 00 "
      "04 00 04 00 "
      "09 00 00 00 00 00 07 1E 00 "
      "09 00 01 00 FF FF 00 20 00 "
      "09 00 02 00 00 01 05 1E 00 "
      "09 00 04 00 01 FF 00 20 00 "
      "04 00 02 00 "
      "12 00 02 00 01 08 00 76 31 00 00 00 00 00 00 00 00 00 "
      "12 00 05 00 00 08 00 41 42 43 44 45 46 47 48 49 4A 00 "
      "12 00 70 11 02 00 00 00 00 00 00 00 00 00 00 00 07 00 "
      // controller 2: empty
      "22 00 08 00 0C 00 10 00 04 00 00 00 04 00 00 00 "
      "12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(w.SentHex(), Lines{expected});
}

TEST(Q584HardwareInfo, PictureTooLargeForItsLengthFieldIsNotSent) {
  TQ584World w(1);
  // 6 + 34 + 9 x 7278 = 65542 bytes after the code.
  for (int32_t trunk = 0; trunk < 7278; ++trunk)
    w.acp.GetController(1)->Resources.AddGroup(new TTrunkBXGroupType(trunk, kTrunkStateNormal));
  auto q = MainProgram(w);
  Command(*q, "53");
  EXPECT_TRUE(w.sent.empty());
  ASSERT_FALSE(w.lines.empty());
  EXPECT_NE(w.lines.back().find("CRITICAL ERROR HAPPENED [Method 'SendHrdInfoEx'"), std::string::npos) << w.lines.back();
  // One trunk fewer fits: 65533 bytes.
  w.acp.GetController(1)->Resources.RemoveGroup(w.acp.GetController(1)->Resources.GetGroup(0), true);
  w.Forget();
  Command(*q, "53");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].size(), 65534u);
  EXPECT_EQ(w.sent[0][1] | (w.sent[0][2] << 8), 65533);
}

TEST(Q584HardwareInfo, RefusedOutsideTheMainProgram) {
  TQ584World w(1);
  auto q = w.Make<TQ584SoftSwitch>("");
  q->SetState(ppsLoader);
  w.Forget();
  Command(*q, "53 07");
  EXPECT_EQ(w.SentHex(), Lines{"1F 53 00 01"});
}

}  // namespace
