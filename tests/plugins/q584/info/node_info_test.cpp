// cmGetNodeInfo, cmSetNodeType and cmNodeParams through the dispatcher of a
// plug-in in the main-program state: command bytes in, message bytes out.
#include <string>
#include <vector>

#include "tests/common/Q584Fixture.h"

namespace {

// The real plug-in; only the call commands' disconnect is recorded, since
// that unit is not the one under test.
class TInfoQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  // One entry per release, as "node cause" in decimal, so a test can compare the arguments and the
  // number of calls in one expectation.
  std::vector<std::string> Disconnects;
  // The base method is not called, so a released node keeps the state it had. Tests that expect a
  // release must look at Disconnects, not at the node.
  void DoDisconnect(int32_t node, uint8_t cause) override {
    Disconnects.push_back(std::to_string(node) + " " + std::to_string(cause));
  }
};

using Lines = std::vector<std::string>;

// Runs the command to its end before returning. The replies and log lines it caused can be read
// from the world straight afterwards.
void Command(TQ584SoftSwitch& q, const std::string& hex) {
  const Bytes bytes = Hex(hex);
  q.ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A 68-byte descriptor (or count bytes) of a line: type, controller 1,
// board slot and line.
Bytes LineDescriptor(uint16_t type, uint16_t slot, uint16_t line, size_t count = NodeDescriptorSize) {
  // A count below NodeDescriptorSize gives the short descriptors that take a node out of the
  // table, and a larger one gives surplus bytes at the end.
  Bytes d(count, 0);
  auto put = [&](size_t at, uint16_t v) {
    // A field that does not fit whole is left out. With a count of 2 only the type is written, and
    // the controller, slot and line are skipped.
    if (at + 1 < d.size()) {
      d[at] = static_cast<uint8_t>(v);
      d[at + 1] = static_cast<uint8_t>(v >> 8);
    }
  };
  put(0, type);
  put(2, 1);
  put(8, slot);
  put(10, line);
  // From byte 12 on, each byte holds its own index (cut to 8 bits), so a copy that is shifted or
  // cut short does not compare equal.
  for (size_t i = 12; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i);  // bytes the system only keeps
  return d;
}

std::string SetNodeType(uint16_t node, const Bytes& descriptor) {
  // The node number goes low byte first: 511 becomes FF 01. An empty descriptor leaves just the
  // code and the node, without a trailing blank.
  return "56 " + HexOf(Bytes{static_cast<uint8_t>(node), static_cast<uint8_t>(node >> 8)}) +
         (descriptor.empty() ? "" : " " + HexOf(descriptor));
}

std::string NodeInfo(uint16_t node, const Bytes& descriptor) {
  // Reads exactly NodeDescriptorSize bytes, so the descriptor passed in must have at least that
  // many. Of an 80-byte one the last 12 are left out, as in the expected reply.
  return "18 " + HexOf(Bytes{static_cast<uint8_t>(node), static_cast<uint8_t>(node >> 8)}) + " " +
         HexOf(Bytes(descriptor.begin(), descriptor.begin() + NodeDescriptorSize));
}

class Q584NodeInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slot 2: an active board of 8 lines.
    w.acp.GetController(1)->SetExtBoard(2, true, 8, "v1");
    WriteText(w.NodeFile(), NodeRecord(5, NodeTypeAnalogLine, 1, 2, 3) + NodeRecord(511, NodeTypeRtpB001, 1));
    Start();
  }
  // Also called inside tests to replace the plug-in with a new one on the same world and node
  // file. Whatever was set by command and not saved is gone after it, and the messages of the
  // start are dropped.
  void Start() {
    q = w.Make<TInfoQ584>("");
    q->SetState(ppsMainProgram);
    w.Forget();
  }

  // Declared before the plug-in, so it is destroyed after it. The plug-in is built on this world,
  // and the order must stay.
  TQ584World w;
  std::unique_ptr<TInfoQ584> q;
};

TEST_F(Q584NodeInfo, GetNodeInfoAnswersTheDescriptorOrItsAbsence) {
  const std::string d5 = HexOf(Bytes(q->Nodes[5].Descriptor->Bytes, q->Nodes[5].Descriptor->Bytes + 68));
  const std::string d511 = HexOf(Bytes(q->Nodes[511].Descriptor->Bytes, q->Nodes[511].Descriptor->Bytes + 68));
  struct Case {
    const char* command;
    std::vector<std::string> replies;
  } cases[] = {
      {"18 05 00", {"18 05 00 " + d5}},
      {"18 05 00 AA BB", {"18 05 00 " + d5}},  // trailing bytes play no part
      {"18 FF 01", {"18 FF 01 " + d511}},      // the last node
      {"18 00 00", {"18 00 00 00 00"}},        // not configured
      {"18 06 00", {"18 06 00 00 00"}},
      {"18 00 02", {"1F 18 00 06"}},  // 512: refused, first parameter always 0
      {"18 58 02", {"1F 18 00 06"}},  // 600
      {"18 FF FF", {"1F 18 00 06"}},
      {"18 05", {}},  // too short: ignored
      {"18", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    w.Forget();
    Command(*q, c.command);
    EXPECT_EQ(w.SentHex(), c.replies);
  }
  w.Forget();
  Command(*q, "18 05 00");
  EXPECT_EQ(w.lines, (Lines{"#Q584 SYSTEM# << cmGetNodeInfo <Node5>",
                            "#Q584 SYSTEM# >> msNodeInfo <Node=5> [HEX: " + d5 + "]"}));
  w.Forget();
  Command(*q, "18 06 00");
  EXPECT_EQ(w.lines, (Lines{"#Q584 SYSTEM# << cmGetNodeInfo <Node6>",
                            "#Q584 SYSTEM# >> msNodeInfo <Node=6,Descriptor=0x0000>"}));
}

TEST_F(Q584NodeInfo, GetNodeInfoOutsideTheMainProgramIsRefusedOnce) {
  q->SetState(ppsLoader);
  w.Forget();
  // The refusal carries 1F, the refused command, its first parameter byte (05) and the reason
  // (01). Comparing the whole list also proves that no second refusal follows.
  Command(*q, "18 05 00 01");
  EXPECT_EQ(w.SentHex(), Lines{"1F 18 05 01"});
}

TEST_F(Q584NodeInfo, NodeParamsAnswerTheNodeAndStoreNothing) {
  struct Case {
    const char* command;
    std::vector<std::string> replies;
  } cases[] = {
      {"43 05 00", {"43 05 00"}},
      {"43 05 00 01 02", {"43 05 00"}},  // parameters ignored
      {"43 FF 01", {"43 FF 01"}},
      {"43 07 00", {"43 07 00"}},        // whether configured or not
      {"43 00 02", {"1F 43 00 06"}},     // 512
      {"43 58 02 01", {"1F 43 58 06"}},  // 600, low byte
      {"43 05", {}},
  };
  // A copy of the bytes, not the pointer: a change made in place would go unnoticed if only
  // pointers were compared.
  const Bytes before(q->Nodes[5].Descriptor->Bytes, q->Nodes[5].Descriptor->Bytes + 68);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    w.Forget();
    Command(*q, c.command);
    EXPECT_EQ(w.SentHex(), c.replies);
  }
  EXPECT_EQ(Bytes(q->Nodes[5].Descriptor->Bytes, q->Nodes[5].Descriptor->Bytes + 68), before);
  // A NodeId of -1 marks a node that is not configured. The command for node 7 was answered above,
  // yet must not have created it.
  EXPECT_EQ(q->Nodes[7].NodeId, -1);
  w.Forget();
  Command(*q, "43 05 00 01 02");
  EXPECT_EQ(w.lines, (Lines{"#Q584 SYSTEM# << cmNodeParams <Node5>",
                            "#Q584 SYSTEM# >> msNodeParams <Node=5,Dsc=NONE>"}));
  w.Forget();
  Command(*q, "43 05 00");
  // Without bytes after the node number the command itself is not logged, only the answer to it.
  EXPECT_EQ(w.lines, Lines{"#Q584 SYSTEM# >> msNodeParams <Node=5,Dsc=NONE>"});
}

TEST_F(Q584NodeInfo, SetNodeTypeConfiguresAnAvailableLineAsIdle) {
  // The length is given because the text holds a NUL: built from the pointer alone it would end
  // after the first byte. The list is filled so that the test can see the configuration empty it.
  q->Nodes[9].WaitList = std::string("\x05\x00\x02", 3);
  const Bytes d = LineDescriptor(NodeTypeAnalogLineDtmf, 2, 7);
  Command(*q, SetNodeType(9, d));
  // The status message comes before the descriptor, and the comparison of the lists fixes that
  // order.
  EXPECT_EQ(w.SentHex(), (Lines{"00 09 00", NodeInfo(9, d)}));  // msOffline: idle
  EXPECT_EQ(q->Nodes[9].NodeId, 9);
  EXPECT_EQ(q->Nodes[9].State, nsIdle);
  EXPECT_EQ(q->Nodes[9].StatusCode, NodeStatusAvailable);
  EXPECT_TRUE(q->Nodes[9].WaitList.empty());
  EXPECT_EQ(Bytes(q->Nodes[9].Descriptor->Bytes, q->Nodes[9].Descriptor->Bytes + 68), d);
  EXPECT_EQ(w.lines.front(), "#Q584 SYSTEM# << cmSetNodeType <Node9> [HEX: " + HexOf(d) + "]");
  // Nodes 5 and 511 from the file, and node 9.
  EXPECT_EQ(q->GetNodeCount(), 3);
}

TEST_F(Q584NodeInfo, SetNodeTypeOutcomes) {
  const Bytes longer = LineDescriptor(NodeTypeAnalogLine, 2, 1, 80);  // bytes past 68 are dropped
  struct Case {
    const char* name;
    uint16_t node;
    Bytes data;
    std::vector<std::string> replies;
    int32_t nodeId;
    TNodeState state;
  } cases[] = {
      // A line past the board's 8 lines: configured, out of service, 198.
      {"unavailable", 9, LineDescriptor(NodeTypeAnalogLine, 2, 8), {"0F 09 00 C6"}, 9, nsOutOfService},
      // Permanent types are online at once.
      {"permanent", 9, LineDescriptor(NodeTypeRtpB001, 0, 0), {"02 09 00"}, 9, nsOnline},
      {"longer", 9, longer, {"00 09 00"}, 9, nsIdle},
      {"last node", 511, LineDescriptor(NodeTypeAnalogLine, 2, 0), {"00 FF 01"}, 511, nsIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Node 9 is used by several cases, so each case starts from the file again, where that node is
    // not configured.
    Start();
    Command(*q, SetNodeType(c.node, c.data));
    std::vector<std::string> replies = c.replies;
    replies.push_back(NodeInfo(c.node, c.data));
    EXPECT_EQ(w.SentHex(), replies);
    EXPECT_EQ(q->Nodes[c.node].NodeId, c.nodeId);
    EXPECT_EQ(q->Nodes[c.node].State, c.state);
  }
}

TEST_F(Q584NodeInfo, SetNodeTypeRefusals) {
  // Taken before any command runs, so it shows the descriptor as loaded and not as a case may have
  // left it.
  const std::string unchanged5 = NodeInfo(5, Bytes(q->Nodes[5].Descriptor->Bytes, q->Nodes[5].Descriptor->Bytes + 68));
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> replies;
  } cases[] = {
      // A type the plug-in does not serve: refused, the node as it was.
      {"type not allowed", SetNodeType(5, LineDescriptor(0x1234, 2, 3)), {"1F 56 05 06", unchanged5}},
      {"one byte", "56 05 00 72", {"1F 56 05 04"}},
      {"node 512", SetNodeType(512, LineDescriptor(NodeTypeAnalogLine, 2, 3)), {"1F 56 00 06"}},
      {"node 600", "56 58 02 72 10", {"1F 56 58 06"}},
      {"no bytes", "56 05 00", {}},  // ignored by the dispatcher
  };
  // The cases share one plug-in without a new Start, since a refused command must leave nothing
  // behind for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.Forget();
    Command(*q, c.command);
    EXPECT_EQ(w.SentHex(), c.replies);
    EXPECT_EQ(q->Nodes[5].NodeId, 5);
    EXPECT_EQ(q->Nodes[5].Descriptor->TypeCode(), NodeTypeAnalogLine);
  }
  EXPECT_EQ(q->GetNodeCount(), 2);
}

TEST_F(Q584NodeInfo, ShortDescriptorDeconfiguresTheNode) {
  // The two ends of the short range: 2 bytes hold just the type, and 67 is one byte less than a
  // full descriptor.
  for (size_t count : {2u, 67u}) {
    SCOPED_TRACE(count);
    Start();
    // Values an unused node would not have, so that the checks below can tell "left alone" from
    // "reset".
    q->Nodes[5].State = nsBusy;
    q->Nodes[5].TermId = 4;
    Command(*q, SetNodeType(5, LineDescriptor(NodeTypeAnalogLine, 2, 3, count)));
    EXPECT_EQ(w.SentHex(), Lines{"18 05 00 00 00"});
    EXPECT_EQ(q->Nodes[5].NodeId, -1);
    EXPECT_EQ(q->Nodes[5].Descriptor, nullptr);
    // What the node is doing is left as it is.
    EXPECT_EQ(q->Nodes[5].State, nsBusy);
    EXPECT_EQ(q->Nodes[5].TermId, 4);
    EXPECT_EQ(q->GetNodeCount(), 1);
  }
}

TEST_F(Q584NodeInfo, SetNodeTypeOnANodeInACallReleasesIt) {
  q->Nodes[5].State = nsAnswered;
  q->Nodes[5].TermTable = TNodeTermTable::Incoming;
  // The table and number set on the node point to the termination registered on controller 1 in
  // the next line. Together they make the node one in a call.
  q->Nodes[5].TermId = 7;
  w.terms.SetIncomingTerm(1, 7, new TSignallingMeltarTermination(7, 1, refIncoming));
  const Bytes d = LineDescriptor(NodeTypeAnalogLineDtmf, 2, 4);
  Command(*q, SetNodeType(5, d));
  EXPECT_EQ(q->Disconnects, Lines{"5 16"});
  // No status of its own: the release reports it.
  EXPECT_EQ(w.SentHex(), Lines{NodeInfo(5, d)});
  // Since the release is only recorded here, the state left shows that the command itself does not
  // set the node idle.
  EXPECT_EQ(q->Nodes[5].State, nsAnswered);
}

TEST_F(Q584NodeInfo, DescriptorsSetByCommandAreSavedAndReloaded) {
  const Bytes d9 = LineDescriptor(NodeTypeAnalogLine, 2, 6);
  Command(*q, SetNodeType(9, d9));
  // Two bytes are a type without the rest of a descriptor, which deconfigures the node. Its record
  // must therefore be missing from the saved file.
  Command(*q, SetNodeType(5, Bytes{0x72, 0x10}));  // takes node 5 out
  w.Forget();
  Command(*q, "57");
  EXPECT_EQ(w.SentHex(), Lines{"5E 00"});
  const std::string file = ReadText(w.NodeFile());
  ASSERT_EQ(file.size(), 2u * NodeFileRecordSize);
  // The first record is node 9, ahead of 511, and its descriptor starts 8 bytes into the record.
  EXPECT_EQ(file.substr(8, 68), std::string(d9.begin(), d9.end()));

  // A plug-in started on the file has the same table.
  Start();
  EXPECT_EQ(q->Nodes[5].NodeId, -1);
  ASSERT_NE(q->Nodes[9].Descriptor, nullptr);
  EXPECT_EQ(Bytes(q->Nodes[9].Descriptor->Bytes, q->Nodes[9].Descriptor->Bytes + 68), d9);
  EXPECT_EQ(q->Nodes[511].NodeId, 511);
  Command(*q, "18 09 00");
  EXPECT_EQ(w.SentHex(), Lines{NodeInfo(9, d9)});
}

TEST_F(Q584NodeInfo, LeavingTheMainProgramForgetsUnsavedDescriptors) {
  Command(*q, SetNodeType(9, LineDescriptor(NodeTypeAnalogLine, 2, 6)));
  ASSERT_EQ(q->Nodes[9].NodeId, 9);
  // Command 57 was not sent, so node 9 exists in memory only and is lost, while node 5 comes from
  // the file and stays.
  Command(*q, "5F");
  EXPECT_EQ(q->Nodes[9].NodeId, -1);
  EXPECT_EQ(q->Nodes[5].NodeId, 5);
}

TEST(Q584NodeTypes, AllowedTypeBitmap) {
  TQ584World w;
  auto q = w.Make<TQ584SoftSwitch>("");
  for (uint32_t code : {0x1172u, 0x1072u, 0xE175u, 0xE075u, 0xB001u, 0xC001u, 0xC101u, 0xC175u, 0xC075u, 0xB096u,
                        0xB026u, 0xB016u, 0xE031u, 0xE131u, 0u})
    EXPECT_TRUE(q->IsNodeTypeAllowed(code)) << code;
  // The last two codes have allowed values in their low 16 bits (0x1172 and 0), so a check that
  // first cut the code to 16 bits would wrongly accept them.
  for (uint32_t code : {0x1234u, 0x1173u, 0xFFFFu, 0x11172u, 0x10000u}) EXPECT_FALSE(q->IsNodeTypeAllowed(code)) << code;
}

}  // namespace
