/*
 * Drives a plug-in with hex port commands and keeps its output: termination and context requests
 * arrive as text through two global sender hooks, other messages are read back from the world with
 * Sent. SetUp installs the hooks, then makes the plug-in and steps it to ppsMainProgram. A test
 * next places nodes, terminations and contexts straight into the plug-in's table and the world's
 * holders, and then sends the command that works on them.
 */
#pragma once
// The Q584 plug-in in its main-program state, driven with port commands, on
// the real termination and context model. The context request sender records
// each request with the members it names at that moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/q584core/Q584Fixture.h"

class Q584Conn : public ::testing::Test {
 protected:
  void SetUp() override {
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      termRequests.push_back(std::to_string(code) + " " + std::to_string(term->Id));
      sent = termSent;
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      // Example: code 1 for context 130 with tag 7 and one member 5 on stream 0 is kept as "1 130
      // tag 7 [5 s0]".
      std::string seen = std::to_string(code) + " " + std::to_string(context->ContextId) + " tag " +
                         std::to_string(context->Tag);
      for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
        const tContextMember* m = context->GetMember(i);
        seen += " [" + std::to_string(m->TermId) + " s" + std::to_string(m->Stream) + "]";
      }
      contextRequests.push_back(seen);
      sent = contextSent;
    };
    q = w.Make<TQ584SoftSwitch>("");
    q->SetState(ppsLoader);
    q->SetState(ppsReadingControllers);
    q->SetState(ppsMainProgram);
    w.Forget();
  }
  void TearDown() override {
    // The plug-in goes first, so a request made while it is destroyed would still find the hooks,
    // which capture this fixture and must not outlive it.
    q.reset();
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
  }

  tNodeTableElement& Node(int32_t node, uint16_t type, TNodeState state, uint16_t controller = 1) {
    tNodeTableElement& e = q->Nodes[node];
    e.NodeId = node;
    e.Descriptor = std::make_unique<tNodeDescriptor>();
    uint16_t v = type;
    std::memcpy(e.Descriptor->Bytes + ndoType, &v, 2);
    v = controller;
    std::memcpy(e.Descriptor->Bytes + ndoController, &v, 2);
    e.State = state;
    return e;
  }

  // An outgoing termination the holder keeps for the node.
  TCustomMeltarTermination* Hold(int32_t node, int32_t termId) {
    auto* term = new TSignallingMeltarTermination(termId, 1, refOutgoing);
    // Node and termination name each other, the tag one way and TermTable with TermId the other,
    // so both sides have to be set together.
    term->PluginTag = node;
    w.terms.SetOutgoingTerm(1, termId, term);
    q->Nodes[node].TermTable = 2;
    q->Nodes[node].TermId = termId;
    return term;
  }

  TMeltarContext* Context(int32_t id, int32_t tag) {
    auto* context = new TMeltarContext(id, 1);
    context->Tag = tag;
    context->State = csCreated;
    w.contexts.Add(1, id, context);
    return context;
  }

  void Command(const std::string& hex) {
    const Bytes bytes = Hex(hex);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  std::vector<std::string> Sent() const { return w.SentHex(); }
  std::string Waits(int32_t node) const {
    return HexOf(reinterpret_cast<const uint8_t*>(q->Nodes[node].WaitList.data()),
                 static_cast<int32_t>(q->Nodes[node].WaitList.size()));
  }

  TQ584World w;
  std::unique_ptr<TQ584SoftSwitch> q;
  std::vector<std::string> termRequests;
  std::vector<std::string> contextRequests;
  // What the hooks report back in sent; a request is recorded even when this is false.
  bool termSent = true;
  bool contextSent = true;
};

using V = std::vector<std::string>;
