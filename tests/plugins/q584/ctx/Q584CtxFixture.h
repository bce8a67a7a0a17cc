/*
 * Replaces the global request senders with lambdas that note each request and report it as sent,
 * so a test can drive the plug-in without a controller and read what it asked for. Helpers set up
 * nodes, terminations, contexts and wait entries directly in the shared tables. The senders are
 * installed before the plug-in is made and removed after it is destroyed.
 */
#pragma once
// A Q584 plug-in in its main-program state with real terminations and
// contexts on controller 1, recording request senders, and the context
// events handed to the plug-in as the termination manager hands them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"
#include "tests/common/Q584Fixture.h"

class TCtxQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  std::vector<std::string> Modem;
  void SendModemOperation(int32_t node, TModemMessageMode mode, TCustomMeltarTermination* term) override {
    Modem.push_back(std::to_string(node) + " " + std::to_string(Underlying(mode)) +
                    (term == nullptr ? " none" : " term"));
  }
  void SendVoicesInSystem() override {}
};

// Holds a bare pointer that does not keep the termination alive; the cause is copied so that later
// changes to the termination do not alter the record.
struct TTermRequest {
  TCustomMeltarTermination* term;
  TTermRequestCode code;
  int32_t cause;  // ReleaseCause at the request
};

class Q584CtxTest : public ::testing::Test {
 protected:
  static constexpr int32_t Ctl = 1;

  void SetUp() override {
    TermRequestSender = [this](TCustomMeltarTermination* t, TTermRequestCode code, bool& sent) {
      termRequests.push_back({t, code, t->ReleaseCause});
      sent = true;
    };
    ContextRequestSender = [this](TMeltarContext* c, TContextRequestCode code, bool& sent) {
      contextRequests.push_back(std::to_string(c->ContextId) + " " + std::to_string(code));
      sent = true;
    };
    // Reads q at each event, so no context event may arrive before Make has returned and filled
    // it.
    ContextEventNotifier = [this](TMeltarContext* c, TContextEventCode code, bool flag) {
      q->DispatchContextEvent(c, code, flag);
    };
    q = world.Make<TCtxQ584>("");
    q->SetState(ppsMainProgram);
    world.Forget();
  }

  void TearDown() override {
    // The plug-in goes first, while the senders still stand. They capture this fixture, so leaving
    // them set would let a later test call into a destroyed object.
    q.reset();
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
    ContextEventNotifier = nullptr;
  }

  tNodeTableElement& Node(int32_t n) { return q->Nodes[static_cast<size_t>(n)]; }

  void Configure(int32_t n, TNodeState state, uint16_t type = NodeTypeAnalogLine) {
    tNodeTableElement& e = Node(n);
    e.NodeId = n;
    e.Descriptor = std::make_unique<tNodeDescriptor>();
    // The type is stored low byte first: 0x1072 becomes 0x72, then 0x10.
    e.Descriptor->Bytes[ndoType] = static_cast<uint8_t>(type);
    e.Descriptor->Bytes[ndoType + 1] = static_cast<uint8_t>(type >> 8);
    e.Descriptor->Bytes[ndoController] = Ctl;
    e.State = state;
  }

  // The node's incoming termination: id 100 + node.
  TCustomMeltarTermination* Term(int32_t n, TMediaStream stream = streamBoth) {
    auto* term = new TSignallingMeltarTermination(100 + n, Ctl, refIncoming);
    // Termination and node must name each other: for node 5 the tag is 5 and the node's TermId is
    // 105.
    term->PluginTag = n;
    term->MediaStream = stream;
    world.terms.SetIncomingTerm(Ctl, 100 + n, term);
    Node(n).TermId = 100 + n;
    Node(n).TermTable = TNodeTermTable::Incoming;
    return term;
  }

  // A context the plug-in asked for: its id taken from the registrator when
  // it is one of the registrator's, created and held.
  TMeltarContext* Context(int32_t id, TContextKind kind) {
    auto* context = new TMeltarContext(id, Ctl);
    SetContextKind(*context, kind);
    bool sent = false;
    context->RequestCreate(sent);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(world.contexts.Add(Ctl, id, context));
    return context;
  }

  void Wait(int32_t n, int32_t id, TContextKind kind) {
    // The id is cut to 16 bits, so 65537 would wait for context 1.
    q->AddWaitConnectionElement(n, {static_cast<uint16_t>(id), kind});
  }
  void WaitEmpty(int32_t n) { q->AddEmptyWaitConnectionElement(n); }

  static tMediaReplyResult Reply(bool success) {
    tMediaReplyResult r;
    r.Success = success ? 1 : 0;
    return r;
  }

  std::vector<Bytes> Sent() const { return world.sent; }
  bool Held(int32_t id) const { return world.contexts.Find(Ctl, id) != nullptr; }

  // Declared before q, so it is destroyed after the plug-in that was made from it.
  TQ584World world;
  std::unique_ptr<TCtxQ584> q;
  std::vector<TTermRequest> termRequests;
  std::vector<std::string> contextRequests;
};

inline std::string Critical(const std::string& method, const std::string& message, int point) {
  return "CRITICAL ERROR HAPPENED [Method '" + method + "', MSG '" + message + "', ErrPoint " +
         std::to_string(point) + "]";
}
