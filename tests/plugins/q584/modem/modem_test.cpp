// cmModemOperation through the dispatcher on the real model: the data call
// connected and released, the fax set-up and its file names, the refusals,
// and every layout of msModemOperation.
#include <string>
#include <vector>

#include "tests/common/Q584CallsFixture.h"

namespace {

using V = std::vector<std::string>;

// The bytes of a text and its NUL, as hex.
std::string TextHex(const std::string& text) {
  // The NUL is added by hand because the iterators cover the characters only. "A" gives 41 00, and
  // an empty text gives a lone 00.
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return HexOf(bytes);
}

class Q584Modem : public Q584Calls {
 protected:
  // Makes the node online and puts a modem termination under the node's own number in the outgoing
  // table, the state in which connect and release commands are accepted. The termination is
  // returned so that tests can read or fill its fields.
  TModemMeltarTermination* ModemNode(int32_t node) {
    Node(node, NodeTypeModem, nsOnline);
    return Hold<TModemMeltarTermination>(node, TNodeTermTable::Outgoing, node);
  }
};

TEST_F(Q584Modem, ConnectStoresTheNetworkParametersAndActivates) {
  TModemMeltarTermination* modem = ModemNode(3);
  // Four texts end in a NUL, but the MTU digits run to the end of the command, so the last text
  // must also be accepted without one.
  const std::string params = TextHex("10.0.0.2") + " " + TextHex("255.255.255.0") + " " + TextHex("10.0.0.1") + " " +
                             TextHex("10.0.0.9") + " " + HexOf(Bytes{'1', '5', '0', '0'});
  Command("20 03 00 00 " + params);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, trcActivate);
  EXPECT_EQ(requests[0].Activate, activateEmpty);
  EXPECT_EQ(modem->RemoteAddr, "10.0.0.2");
  EXPECT_EQ(modem->Netmask, "255.255.255.0");
  EXPECT_EQ(modem->Gateway, "10.0.0.1");
  EXPECT_EQ(modem->Dns, "10.0.0.9");
  EXPECT_EQ(modem->Mtu, 1500);
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmModemOperation : Node=3, Mode=0, Params= [HEX: " + params + "]"));
  EXPECT_TRUE(w.sent.empty());

  // Empty texts and MTU 0, a non-number, a negative one: all kept. A text
  // past the fifth is not read.
  for (const char* keep : {"00 00 00 00 30", "00 00 00 00 31 35 78", "00 00 00 00 2D 35",
                                  "00 00 00 00 39 39 39 39 39 39 39 39 39 39 39"}) {
    // The four zero bytes are four empty texts, and the rest is the MTU: "0", "15x", "-5" and
    // eleven nines, a number too large for 32 bits.
    Command(std::string("20 03 00 00 ") + keep);
    EXPECT_EQ(modem->RemoteAddr, "10.0.0.2") << keep;
    EXPECT_EQ(modem->Dns, "10.0.0.9") << keep;
    EXPECT_EQ(modem->Mtu, 1500) << keep;
  }
  // An empty address, "A" as netmask, empty gateway and DNS, then "576" with its NUL. The 42 after
  // it is the surplus text. Parameters are thus replaced one by one, not as a set.
  Command("20 03 00 00 00 41 00 00 00 35 37 36 00 42");
  EXPECT_EQ(modem->RemoteAddr, "10.0.0.2");
  EXPECT_EQ(modem->Netmask, "A");
  EXPECT_EQ(modem->Mtu, 576);
  // One request from the first command, four from the loop and one from the last: the modem is
  // activated even when no parameter was usable.
  EXPECT_EQ(requests.size(), 6u);
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Modem, DisconnectReleasesWithTheSelectedCause) {
  struct Case {
    std::string command;
    int32_t cause;
  };
  // The selector takes two bytes, low byte first. 0 gives cause 58, 1 gives 57, and 2 or a missing
  // or incomplete selector gives 16.
  for (const Case& c : {Case{"20 03 00 01", 16}, Case{"20 03 00 01 00", 16},  // too short to carry the selector
                        Case{"20 03 00 01 00 00", 58}, Case{"20 03 00 01 01 00", 57},
                        Case{"20 03 00 01 02 00", 16}}) {
    // Emptied in each round so that the size check counts this command alone, and the modem node
    // is set up anew because the previous round released it.
    requests.clear();
    ModemNode(3);
    Command(c.command);
    ASSERT_EQ(requests.size(), 1u) << c.command;
    EXPECT_EQ(requests[0].Code, trcRelease) << c.command;
    EXPECT_EQ(requests[0].Cause, c.cause) << c.command;
  }
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Modem, RefusalsNameTheCommandNodeAndReason) {
  ModemNode(3);
  Node(4, NodeTypeModem, nsIdle);               // modem node, no termination
  Node(5, NodeTypeAnalogLine, nsIdle);          // not a modem node
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(6, TNodeTermTable::Outgoing, 6);                                // a termination, not a modem one
  struct Case {
    std::string command;
    std::string refusal;
  };
  // A refusal holds 1F, the command 20, the low byte of the node and the reason, which is why node
  // 512 is reported as 00.
  for (const Case& c : {
           Case{"20 00 02 02 01 00 00 00 00", "1F 20 00 06"},  // node 512
           Case{"20 07 00 02 01 00 00 00 00", "1F 20 07 06"},  // not configured
           Case{"20 03 00 02 01 00 00 00 00", "1F 20 03 07"},  // fax set-up on a running modem
           Case{"20 03 00 03", "1F 20 03 01"},                 // no such mode
           Case{"20 04 00 00 31 00", "1F 20 04 06"},           // connect without modem
           Case{"20 04 00 01", "1F 20 04 06"},                 // release without modem
           Case{"20 05 00 02 01 00 00 00 00", "1F 20 05 02"},  // fax on a line
           Case{"20 06 00 00 31 00", "1F 20 06 06"},           // connect on a line's termination
           Case{"20 06 00 02 01 00 00 00 00", "1F 20 06 02"},
       }) {
    w.Forget();
    Command(c.command);
    EXPECT_EQ(Sent(), V{c.refusal}) << c.command;
  }
  // Checked once after all cases: no refused command may have passed a request on to a
  // termination.
  EXPECT_TRUE(requests.empty());
  // A refused set-up must also leave the node's fax data alone, because a later seizure would hand
  // it to the modem.
  EXPECT_TRUE(q->Nodes[4].FaxFileName.empty());
  EXPECT_EQ(q->Nodes[3].FaxMode, TFaxMode::Off);
}

// The descriptor's ten digits cut 1+3+3+3, at the limits of its range.
TEST_F(Q584Modem, FaxSetUpStoresAndReportsTheFileName) {
  // The reference stays on the same element through the whole test, so each set-up has to
  // overwrite what the one before it stored.
  tNodeTableElement& e = Node(4, NodeTypeModem, nsIdle);
  struct Case {
    std::string params;
    uint8_t mode;
    std::string file;
    std::string log;
  };
  // In the first case, the bytes after the mode, 87 D6 12 00, are 1234567 low byte first. Padded
  // to ten digits that is 0001234567, cut into 0, 001, 234 and 567.
  const std::string path = "/usr/local/fileserver/";
  for (const Case& c : {
           Case{"01 87 D6 12 00", 1, path + "0/001/234/567.fsf", "receive[File="},
           Case{"02 00 00 00 00", 2, path + "0/000/000/000.fsf", "transmit[File="},
           Case{"FF FF FF FF 7F", 0xFF, path + "2/147/483/647.fsf", "transmit[File="},
           Case{"00 01 00 00 00", 0, path + "0/000/000/001.fsf", "OFF[Error="},
       }) {
    w.Forget();
    Command("20 04 00 02 " + c.params);
    // The mode byte is stored as it came, even FF, which has no name of its own and is logged as a
    // transmission. Mode 0 keeps its file name too, though the log prints it in the error form.
    EXPECT_EQ(Underlying(e.FaxMode), c.mode) << c.params;
    EXPECT_EQ(e.FaxFileName, c.file) << c.params;
    EXPECT_EQ(Sent(), V{"20 04 00 03 " + HexOf(Bytes{c.mode}) + " " + TextHex(c.file)}) << c.params;
    EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=4,FaxMode=" + c.log + c.file + "]>")) << c.params;
  }

  // Fewer than five parameter bytes: the mode without a file.
  w.Forget();
  // Only one of the four descriptor bytes is there. The mode is taken, and the file name of the
  // previous set-up is cleared instead of being kept beside the new mode.
  Command("20 04 00 02 01 87");
  EXPECT_EQ(e.FaxMode, TFaxMode::Receive);
  EXPECT_EQ(e.FaxFileName, "");
  EXPECT_EQ(Sent(), V{"20 04 00 03 01"});
  // No parameters at all: nothing changes, the current mode is reported.
  w.Forget();
  // The lone byte after the operation is not taken as a fax mode. Receive from the step before
  // stays, and the reply carries 01, not 07.
  Command("20 04 00 02 07");
  EXPECT_EQ(e.FaxMode, TFaxMode::Receive);
  EXPECT_EQ(Sent(), V{"20 04 00 03 01"});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=4,FaxMode=receive[File=]>"));
}

TEST_F(Q584Modem, NegativeFaxDescriptorIsReportedAndLeavesNoFile) {
  tNodeTableElement& e = Node(4, NodeTypeModem, nsIdle);
  // The descriptor is a signed 32-bit number, low byte first: FF FF FF FF is -1, and 00 00 00 80
  // is the smallest value there is.
  for (const auto& [params, text] : std::vector<std::pair<std::string, std::string>>{
           {"01 FF FF FF FF", "wrong file descriptor <-1>"},
           {"02 00 00 00 80", "wrong file descriptor <-2147483648>"}}) {
    w.Forget();
    Command("20 04 00 02 " + params);
    EXPECT_EQ(e.FaxMode, TFaxMode::Off);
    EXPECT_EQ(e.FaxFileName, "");
    // The error text travels where the file name would be. Mode 00 in front of it tells the two
    // apart, although the command asked for 1 or 2.
    EXPECT_EQ(Sent(), V{"20 04 00 03 00 " + TextHex(text)});
    EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=4,FaxMode=OFF[Error=" + text + "]>"));
  }
}

TEST(Q584FaxFile, SplitsTheDescriptorDigits) {
  std::string parts[4];
  // The largest descriptor has exactly ten digits, so the first part is never longer than one
  // digit. Smaller numbers are padded with zeros on the left.
  ASSERT_TRUE(SplitFaxFileDescriptor(2147483647, parts));
  EXPECT_EQ(parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + parts[3], "2|147|483|647");
  ASSERT_TRUE(SplitFaxFileDescriptor(0, parts));
  EXPECT_EQ(parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + parts[3], "0|000|000|000");
  EXPECT_FALSE(SplitFaxFileDescriptor(-1, parts));
  // The caller is told of a negative descriptor by an empty name, not by a path made from its
  // digits.
  EXPECT_EQ(FaxFileNameOf(-5), "");
  EXPECT_EQ(FaxFileNameOf(1234567), "/usr/local/fileserver/0/001/234/567.fsf");
}

// The seizure hands the node's fax data to the modem termination; any mode
// but 0 and 1 is a transmission there too.
TEST_F(Q584Modem, SeizureTakesTheFaxModeAndFile) {
  struct Case {
    std::string params;
    int8_t direction;
  };
  for (const Case& c : {Case{"01 87 D6 12 00", 1}, Case{"02 87 D6 12 00", 2}, Case{"FF 87 D6 12 00", 2},
                        Case{"00 87 D6 12 00", 0}}) {
    requests.clear();
    // Gives the node back its default values, so that neither the fax data nor the call state of
    // the previous case can reach the next seizure.
    q->Nodes[4] = tNodeTableElement();
    Node(4, NodeTypeModem, nsIdle);
    Command("20 04 00 02 " + c.params);
    Command("01 04 00");
    ASSERT_EQ(requests.size(), 1u) << c.params;
    EXPECT_EQ(requests[0].Code, trcCreate);
    // The request refers to the termination by a general type. The cast yields null for anything
    // but a modem, and the assertion stops the test before the fields are read.
    auto* modem = dynamic_cast<TModemMeltarTermination*>(requests[0].Term);
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(Underlying(modem->FaxDirection), c.direction) << c.params;
    // With mode 0 the node does hold a file name, but the termination gets none, so the name is
    // handed over only together with a direction.
    EXPECT_EQ(modem->FaxFile, c.direction != 0 ? "/usr/local/fileserver/0/001/234/567.fsf" : "") << c.params;
    // Takes the termination out of its place on controller 1, so that the next case seizes a node
    // without one. The pointer above must not be used after this.
    w.terms.SetOutgoingTerm(1, 4, nullptr);
  }
}

// ---------------------------------------------------------------- messages

TEST_F(Q584Modem, AuthorisationGoesOutWithThePasswordMaskedInTheLog) {
  // A number above 255 puts something in both node bytes: 0x105 goes out as 05 01 and is logged as
  // 261.
  TModemMeltarTermination* modem = ModemNode(0x105);
  modem->UserName = "user";
  modem->Password = "s3cret";
  q->SendModemOperation(0x105, TModemMessageMode::AuthorisationRequest, modem);
  EXPECT_EQ(Sent(), V{"20 05 01 00 " + TextHex("user") + " " + TextHex("s3cret")});
  // Eight asterisks stand for a password of six characters, so the mask does not give away its
  // length.
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=261,Mode=0,AthorID=user,AthorPassword=********>"));
  // The search covers all recorded lines, not just the expected one, since the password could also
  // slip out through another message.
  for (const std::string& line : w.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(Q584Modem, NetworkParametersAndAccounting) {
  TModemMeltarTermination* modem = ModemNode(3);
  modem->RemoteAddr = "10.0.0.2";
  modem->Netmask = "255.0.0.0";
  // An empty text still goes out as its NUL. The receiver finds the texts by counting them, so
  // leaving one out would shift the DNS and the MTU.
  modem->Gateway = "";
  modem->Dns = "10.0.0.9";
  modem->Mtu = 1500;
  q->SendModemOperation(3, TModemMessageMode::NetworkParameters, modem);
  EXPECT_EQ(Sent(), V{"20 03 00 01 " + TextHex("10.0.0.2") + " " + TextHex("255.0.0.0") + " 00 " +
                      TextHex("10.0.0.9") + " " + TextHex("1500")});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=3,Mode=1,RemoteAddr=10.0.0.2,Netmask=255.0.0.0,"
                       "Gateway=,DNS=10.0.0.9,MTU=1500>"));

  w.Forget();
  // Beyond the range of 32 bits, so the counter must stay 64 bits wide up to the text. The -1
  // below shows that values are sent signed, as they stand.
  modem->OctetsOut = 9000000000LL;
  modem->OctetsIn = -1;
  modem->PacketsOut = 7;
  modem->PacketsIn = 0;
  modem->AcctTime = 61;
  q->SendModemOperation(3, TModemMessageMode::Accounting, modem);
  EXPECT_EQ(Sent(), V{"20 03 00 02 " + TextHex("9000000000") + " " + TextHex("-1") + " " + TextHex("7") + " " +
                      TextHex("0") + " " + TextHex("61")});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=3,Mode=2,OctetsOut=9000000000,OctetsIn=-1,"
                       "PacketsOut=7,PacketsIn=0,Time=61>"));
}

// On a fax node the accounting is the page count, sent as fax progress.
TEST_F(Q584Modem, FaxProgressInPlaceOfAccounting) {
  TModemMeltarTermination* modem = ModemNode(3);
  tNodeTableElement& e = q->Nodes[3];
  // More than 16 bits: the message has two bytes for the page, so 0x10002 goes out as 02 00.
  modem->OctetsIn = 0x10002;
  modem->OctetsOut = 5;
  struct Case {
    TFaxMode faxMode;
    TContextKind kind;
    TNodeState state;
    std::string sent;
  };
  // The last byte follows the node: 01 while it is connected to another node, 02 when it is idle
  // without a connection, 00 when it is online without one. The fax mode selects the counter.
  for (const Case& c : {Case{TFaxMode::Receive, ckNodes, nsOnline, "20 03 00 04 02 00 01"},  // octets in
                        Case{TFaxMode::Transmit, ckNone, nsIdle, "20 03 00 04 05 00 02"},    // octets out
                        Case{TFaxMode::Transmit, ckNone, nsOnline, "20 03 00 04 05 00 00"}}) {
    w.Forget();
    e.FaxMode = c.faxMode;
    e.ConnectionKind = c.kind;
    e.State = c.state;
    q->SendModemOperation(3, TModemMessageMode::Accounting, modem);
    EXPECT_EQ(Sent(), V{c.sent}) << c.sent;
  }
  // The log is emptied in each round, so this line can only come from the last case: state 0, five
  // pages.
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msModemOperation <Node=3,FaxProcess [Mode=0,Page=5]>"));
  // Mode 4 on its own reads only the node.
  w.Forget();
  // The stored page is sent, not one taken from a termination, so null is accepted here. The final
  // 00 comes from the connection and state the last case left on the node.
  e.FaxPage = 0x1234;
  q->SendModemOperation(3, TModemMessageMode::FaxProgress, nullptr);
  EXPECT_EQ(Sent(), V{"20 03 00 04 34 12 00"});
}

TEST_F(Q584Modem, MessagesWithoutWhatTheyNeedAreNotSent) {
  Node(3, NodeTypeModem, nsIdle);
  auto* line = Hold(3, TNodeTermTable::Outgoing, 3);  // not a modem termination
  q->SendModemOperation(3, TModemMessageMode::AuthorisationRequest, nullptr);
  q->SendModemOperation(3, TModemMessageMode::NetworkParameters, line);
  q->SendModemOperation(3, TModemMessageMode::Accounting, nullptr);
  q->SendModemOperation(3, TModemMessageMode::FaxProgress, nullptr);  // fax mode 0: no progress
  // The cast makes a value outside the named modes, which must fall through without sending even a
  // message header.
  q->SendModemOperation(3, static_cast<TModemMessageMode>(5), nullptr);  // a mode without a layout
  // 512 and -1 lie just outside the node range 0 to 511 on either side. The mode itself needs no
  // termination, so the node number alone stops these two.
  q->SendModemOperation(512, TModemMessageMode::FaxMode, nullptr);
  q->SendModemOperation(-1, TModemMessageMode::FaxMode, nullptr);
  EXPECT_TRUE(w.sent.empty());
}

}  // namespace
