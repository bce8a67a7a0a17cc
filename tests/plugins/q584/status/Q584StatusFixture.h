#pragma once
// A node table, the two holders and a recording log and send closure, with
// helpers that build nodes, terminations and contexts on controller 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Uq584status.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"
#include "tests/common/Q584Capture.h"

using Bytes = std::vector<uint8_t>;

inline std::string Critical(const std::string& method, const std::string& message, int point) {
  return "CRITICAL ERROR HAPPENED [Method '" + method + "', MSG '" + message + "', ErrPoint " +
         std::to_string(point) + "]";
}

class Q584StatusTest : public ::testing::Test {
 protected:
  static constexpr int32_t Ctl = 1;

  TQ584StatusEnv Env() { return {nodes, &terms, &contexts, cap.send, cap.log}; }

  void Configure(int32_t node, TNodeState state, uint16_t type = NodeTypeAnalogLine) {
    tNodeTableElement& e = nodes[static_cast<size_t>(node)];
    e.NodeId = node;
    e.Descriptor = std::make_unique<tNodeDescriptor>();
    e.Descriptor->Bytes[ndoType] = static_cast<uint8_t>(type);
    e.Descriptor->Bytes[ndoType + 1] = static_cast<uint8_t>(type >> 8);
    e.Descriptor->Bytes[ndoController] = Ctl;
    e.State = state;
  }

  // A node in a two-node connection with context id contextId.
  void Connect(int32_t node, TNodeState state, int32_t contextId) {
    Configure(node, state);
    nodes[static_cast<size_t>(node)].ConnectionKind = ckNodes;
    nodes[static_cast<size_t>(node)].ContextId = contextId;
  }

  TCustomMeltarTermination* Incoming(int32_t id, int32_t node, TMediaStream stream) {
    auto* term = new TSignallingMeltarTermination(id, Ctl, refIncoming);
    term->PluginTag = node;
    term->MediaStream = stream;
    terms.SetIncomingTerm(Ctl, id, term);
    return term;
  }

  TCustomMeltarTermination* Outgoing(int32_t node, TMediaStream stream) {
    auto* term = new TSignallingMeltarTermination(node, Ctl, refOutgoing);
    term->MediaStream = stream;
    terms.SetOutgoingTerm(Ctl, node, term);
    return term;
  }

  TMeltarContext* Context(int32_t id, TContextKind kind) {
    auto* context = new TMeltarContext(id, Ctl);
    SetContextKind(*context, kind);
    contexts.Add(Ctl, id, context);
    return context;
  }

  // A member whose termination the holder need not have.
  static void Member(TMeltarContext* context, int32_t termId, TRefKind refKind) {
    auto* member = new tContextMember;
    member->TermId = termId;
    member->RefKind = refKind;
    ASSERT_TRUE(context->AddMember(member));
  }

  // Exactly one message went out, and the last line is its log line.
  void ExpectSent(const Bytes& bytes, const std::string& line) {
    ASSERT_EQ(cap.sent.size(), 1u) << line;
    EXPECT_EQ(cap.sent[0], bytes) << line;
    ASSERT_FALSE(cap.lines.empty()) << line;
    EXPECT_EQ(cap.lines.back(), line);
  }

  void ExpectNothing(const std::vector<std::string>& lines = {}) {
    EXPECT_TRUE(cap.sent.empty());
    EXPECT_EQ(cap.lines, lines);
  }

  void Reset() {
    cap.sent.clear();
    cap.lines.clear();
  }

 public:  // the case tables of the tests spoil the model through these
  TQ584Capture cap;
  TNodeTable nodes;
  TTermHolder terms;
  TContextHolder contexts;
};
