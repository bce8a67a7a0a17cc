// Incoming calls: which node takes a call the controller created, what the
// control program hears of it, and the refusal of a call nobody takes.
#include <functional>

#include "tests/plugins/q584/term/Q584TermFixture.h"

namespace {

// One search for a node: nodes fills the table, then call creates the termination that looks for
// its place in it.
struct tMatchCase {
  const char* name;
  std::function<void(Q584TermTest&)> nodes;
  std::function<TSignallingMeltarTermination*(Q584TermTest&)> call;
  int32_t node;  // -1: no node takes it
};

using Q584Incoming = Q584TermTest;

// The id 40 is free of meaning for the match; kind, remote address and group decide.
TSignallingMeltarTermination* IpCall(Q584TermTest& t, TExtendedKind kind, const std::string& remote, int32_t group) {
  TSignallingMeltarTermination* term = t.IncomingCall(40, kind);
  term->Remote.Address = remote;
  term->Group = group;
  return term;
}

// All cases share one plug-in, so each starts from an emptied table and holder. Slot and channel
// of a line, or trunk and timeslot, are compared with the two extended parameters of the call.
TEST_F(Q584Incoming, NodeOfAnIncomingCall) {
  const std::vector<tMatchCase> cases = {
      {"line: the lower of two equal line nodes, though it has a termination",
       [](Q584TermTest& t) {
         auto& s = t;
         s.Line(7, 1, 2);
         // Marks the node as occupied. For a line this does not matter, and node 7 still wins over
         // the free node 9; the trunk case further down expects the opposite.
         s.Node(7).TermId = 99;
         s.Node(7).TermTable = TNodeTermTable::Outgoing;
         s.Line(9, 1, 2);
       },
       [](Q584TermTest& t) { return t.IncomingCall(30, extFXS, 1, 2); }, 7},
      {"line: another channel matches nothing",
       [](Q584TermTest& t) { t.Line(7, 1, 2); },
       [](Q584TermTest& t) { return t.IncomingCall(30, extFXS, 1, 3); }, -1},
      {"line: lock mode other than 2 passes the node over",
       [](Q584TermTest& t) {
         auto& s = t;
         s.Line(7, 1, 2);
         s.Node(7).LockMode = static_cast<TLockMode>(1);
         s.Line(9, 1, 2);
       },
       [](Q584TermTest& t) { return t.IncomingCall(30, extFXS, 1, 2); }, 9},
      {"line: an outgoing reference never matches",
       [](Q584TermTest& t) { t.Line(7, 1, 2); },
       [](Q584TermTest& t) {
         // Built by hand because IncomingCall would make an incoming reference. Kind and
         // parameters fit node 7 exactly, so the reference kind is the one thing that can prevent
         // the match.
         auto* term = new TSignallingMeltarTermination(30, 1, refOutgoing);
         term->ExtendedKind = extFXS;
         term->ExtendedParam1 = 1;
         term->ExtendedParam2 = 2;
         t.terms.SetOutgoingTerm(1, 30, term);
         return term;
       },
       -1},
      {"trunk: timeslot field 0 takes any timeslot",
       [](Q584TermTest& t) { t.Trunk(20, 4, 0); },
       [](Q584TermTest& t) { return t.IncomingCall(31, extTrunk, 4, 17); }, 20},
      {"trunk: field n takes timeslot n - 1 only",
       [](Q584TermTest& t) {
         auto& s = t;
         // Field 5 stands for timeslot 4 and field 6 for timeslot 5. The call asks for timeslot 5,
         // so comparing the field directly would wrongly pick node 20.
         s.Trunk(20, 4, 5);
         s.Trunk(21, 4, 6);
       },
       [](Q584TermTest& t) { return t.IncomingCall(31, extTrunk, 4, 5); }, 21},
      {"trunk: a node with a termination is passed over",
       [](Q584TermTest& t) {
         auto& s = t;
         s.Trunk(20, 4, 0);
         // Setting the id is enough to count as occupied here; the table field keeps its default.
         s.Node(20).TermId = 3;
         s.Trunk(22, 4, 0);
       },
       [](Q584TermTest& t) { return t.IncomingCall(31, extTrunk, 4, 1); }, 22},
      {"sip: no address match falls back to the first unchecked node of the group",
       [](Q584TermTest& t) {
         auto& s = t;
         s.Ip(30, true, {10, 0, 0, 9}, 3);
         s.Ip(31, false, {0, 0, 0, 0}, 4);
         s.Ip(32, false, {0, 0, 0, 0}, 3);
         s.Ip(33, false, {0, 0, 0, 0}, 3);
       },
       [](Q584TermTest& t) { return IpCall(t, extSIP, "10.0.0.5", 3); }, 32},
      {"sip: an exact match beats an earlier fallback",
       [](Q584TermTest& t) {
         auto& s = t;
         // Node 30 would do as a fallback, so the search must not stop there but go on to the
         // exact address at node 31.
         s.Ip(30, false, {0, 0, 0, 0}, 3);
         s.Ip(31, true, {10, 0, 0, 5}, 3);
       },
       [](Q584TermTest& t) { return IpCall(t, extSIP, "10.0.0.5", 3); }, 31},
      {"h323: group 0 matches a checked node of that address whatever its group",
       [](Q584TermTest& t) { t.Ip(30, true, {192, 168, 1, 20}, 7); },
       [](Q584TermTest& t) { return IpCall(t, extH323, "192.168.1.20", 0); }, 30},
      {"h323: a checked node of another group is no match",
       [](Q584TermTest& t) { t.Ip(30, true, {192, 168, 1, 20}, 7); },
       [](Q584TermTest& t) { return IpCall(t, extH323, "192.168.1.20", 6); }, -1},
      {"no extended kind: no candidate",
       [](Q584TermTest& t) { t.Line(7, 0, 0); },
       [](Q584TermTest& t) { return t.IncomingCall(30, extNone, 0, 0); }, -1},
  };
  for (const tMatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh entry also drops the termination id and lock mode of the case before, which
    // Configure would leave standing.
    for (tNodeTableElement& e : q->Nodes) e = tNodeTableElement();
    terms.Clear();
    c.nodes(*this);
    TSignallingMeltarTermination* term = c.call(*this);
    Forget();
    q->DispatchTermEvent(term, tecInitializing, true);
    // A refused call keeps the tag -1, sends nothing to the control program, logs one critical
    // line and asks for its release with cause 34.
    if (c.node < 0) {
      EXPECT_EQ(term->PluginTag, -1);
      EXPECT_EQ(term->ReleaseCause, 34);
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(lines, std::vector<std::string>{Critical("ProcessTerm_initializing",
                                                         "UNKNOWN RESOURCE EVENT 'initializing'", 0)});
      ASSERT_EQ(requests.size(), 1u);
      // Cuts the leading "in" or "out", since one of the refused cases is an outgoing reference.
      EXPECT_EQ(requests[0].substr(requests[0].find(' ') + 1), std::to_string(term->Id) + " release cause 34");
      continue;
    }
    EXPECT_EQ(term->PluginTag, c.node);
    EXPECT_EQ(Node(c.node).State, nsIncomingCall);
    EXPECT_EQ(Node(c.node).TermId, term->Id);
    EXPECT_EQ(Node(c.node).TermTable, TNodeTermTable::Incoming);
    // The way back from node to termination: the id and table just stored must lead to the same
    // object.
    EXPECT_EQ(q->GetNodeTerm(c.node), term);
  }
}

// "1234567890123..." of count digits, and their bytes in a port message.
std::string Digits(size_t count) {
  std::string text;
  // The digits run 1 to 9 and then 0, so a text of 40 ends in 0 and the 41st digit is a 1 again.
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + (i + 1) % 10);
  return text;
}
std::string DigitBytes(size_t count) {
  std::string hex;
  // Each digit becomes a byte of its own value, not its character code: 3 digits give "01 02 03".
  for (size_t i = 0; i < count; ++i) hex += (i > 0 ? " 0" : "0") + std::to_string((i + 1) % 10);
  return hex;
}

// 0B carries the calling number, 01 the called number, and 03 closes the sequence. A number with
// nothing to send gets no message, but 03 still goes out.
TEST_F(Q584Incoming, NumbersOfTheCallReachTheControlProgram) {
  struct tCase {
    const char* name;
    std::string caller;
    std::string called;
    // -1 adds nothing. Otherwise two bytes follow the called digits, one for each half of the
    // value, each added to 0x50: 10 is 0x0A and gives 50 5A, 0x3C gives 53 5C.
    int32_t category;
    std::vector<std::string> bytes;
  };
  // Letters are sent as their character code less 0x30: A is 0x41 and gives 11, F is 0x46 and
  // gives 16. The # has no place in that range and is dropped.
  const std::vector<tCase> cases = {
      {"sip user part", "sip:1234@host.example", "", -1, {"0B 07 00 01 02 03 04", "03 07 00"}},
      {"sip without at sign: no calling number", "sip:1234", "", -1, {"03 07 00"}},
      {"hex digits kept, others dropped", "12A#", "9F", -1, {"0B 07 00 01 02 11", "01 07 00 09 16", "03 07 00"}},
      {"40 digits arrive whole", Digits(40), Digits(40), -1,
       {"0B 07 00 " + DigitBytes(40), "01 07 00 " + DigitBytes(40), "03 07 00"}},
      {"a 41st digit is cut", Digits(41), "", -1, {"0B 07 00 " + DigitBytes(40), "03 07 00"}},
      {"empty called number with a category", "", "", 10, {"01 07 00 50 5A", "03 07 00"}},
      {"category 0x3C", "5", "0", 0x3C, {"0B 07 00 05", "01 07 00 00 53 5C", "03 07 00"}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (tNodeTableElement& e : q->Nodes) e = tNodeTableElement();
    terms.Clear();
    Line(7, 1, 2);
    TSignallingMeltarTermination* term = IncomingCall(30, extFXS, 1, 2);
    term->CallerNumber = c.caller;
    term->CalledNumber = c.called;
    term->CallerCategory = c.category;
    Forget();
    q->DispatchTermEvent(term, tecInitializing, true);
    // Compares the complete list, so the order of the messages counts as well as their content.
    EXPECT_EQ(sent, c.bytes);
    EXPECT_TRUE(requests.empty()) << "an FXS call is not activated";
  }
  // Forget runs in each round, so these lines belong to the last case, with caller 5 and called
  // number 0.
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> msAON <Node=7,AON=5>"));
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> msNumber <Node=7,Number=0>"));
}

// The nature travels in a second 01 message after the digits: nature 3 arrives as the low digit of
// 93.
TEST_F(Q584Incoming, SS7NatureOfAddressFollowsTheNumber) {
  Line(7, 1, 2);
  Node(7).CalledNumberType = std::make_unique<tNumberTypeInfo>();
  Node(7).CalledNumberType->Kind = numberKindSs7;
  Node(7).CalledNumberType->Ss7Nature = 3;
  TSignallingMeltarTermination* term = IncomingCall(30, extFXS, 1, 2);
  term->CalledNumber = "12";
  q->DispatchTermEvent(term, tecInitializing, true);
  EXPECT_EQ(sent, (std::vector<std::string>{"01 07 00 01 02", "01 07 00 93", "03 07 00"}));
}

// An IP call, unlike the FXS calls above, is activated by the plug-in and then modified, in that
// order. The descriptor's RTP address, port, capabilities and payload types must be readable from
// the termination afterwards.
TEST_F(Q584Incoming, IpCallIsActivatedAndGetsTheNodesRtpCapabilities) {
  tNodeDescriptor& d = Ip(30, false, {0, 0, 0, 0}, 3);
  Word(d, ndoEchoCanceller, 1);
  d.Bytes[ndoIpRtpFlags] = 1;
  const uint8_t rtp[4] = {10, 1, 2, 3};
  for (int i = 0; i < 4; ++i) d.Bytes[ndoIpRtpAddress + i] = rtp[i];
  Word(d, ndoIpRtpPort, 5004);
  d.Bytes[ndoIpCapabilities] = 6;
  // -1 is stored as the byte FF and must come back as -1, not 255, so the plug-in has to read
  // these bytes as signed.
  const int8_t payloads[6] = {8, 0, 18, -1, -1, -1};
  for (int i = 0; i < 6; ++i) d.Bytes[ndoIpPayloadTypes + i] = static_cast<uint8_t>(payloads[i]);
  TSignallingMeltarTermination* term = IpCall(*this, extSIP, "10.0.0.5", 3);
  // Blanks around the user part are trimmed: what is left is 77, sent as 07 07. Node 30 is 1E.
  term->CallerNumber = " sip: 77 @pbx";
  q->DispatchTermEvent(term, tecInitializing, true);
  EXPECT_EQ(requests, (std::vector<std::string>{"in 40 activate 1", "in 40 modify 1"}));
  EXPECT_EQ(term->EchoCancel, 1);
  tHostAddress address;
  // Starts at zero, so the trailing -1 entries prove that all six places were written.
  std::array<int32_t, 6> got{};
  uint8_t caps = 0;
  EXPECT_EQ(term->GetRtpCapabilities(address, got, caps), 1);
  EXPECT_EQ(address.Address, "10.1.2.3");
  EXPECT_EQ(address.Port, 5004);
  EXPECT_EQ(caps, 6);
  EXPECT_EQ(got, (std::array<int32_t, 6>{8, 0, 18, -1, -1, -1}));
  EXPECT_EQ(sent, (std::vector<std::string>{"0B 1E 00 07 07", "03 1E 00"}));
}

// Text without a lower case "sip:" comes back whole, even "SIP:12@h". With the prefix, the user
// runs from there to the first at sign, trimmed; without an at sign the result is empty.
TEST(Q584SipUser, UserPartOfAnAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sip:1234@host", "1234"},  {"sip:1234", ""},          {"1234", "1234"},
      {"sip:@host", ""},          {"<sip: 55 @h>", "55"},    {"SIP:12@h", "SIP:12@h"},
      {"", ""},                   {"x sip:9@a@b", "9"},
  };
  for (const auto& [text, user] : cases) EXPECT_EQ(TQ584SoftSwitch::ExtractSipUser(text), user) << text;
}

}  // namespace
