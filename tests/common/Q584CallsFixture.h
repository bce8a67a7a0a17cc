#pragma once
// The Q584 plug-in in its main-program state, driven with port commands, on
// the real termination and context model whose request senders record every
// request (with the fields the builder would read at that moment) and answer
// "sent" unless told otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/Q584Fixture.h"

// One request as the sender saw it.
struct TRequestSeen {
  TTermRequestCode Code;
  TCustomMeltarTermination* Term;  // may be gone since
  int32_t Id;
  TActivateVariant Activate;
  TModifyVariant Modify;
  std::string Tone;
  int32_t Cause;
  int32_t Block;
  uint8_t Echo;
};

// Records the conference leave that the conference unit carries out.
class TCallsQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  std::vector<std::string> ConfLeaves;
  void RemoveNodeFromConf(int32_t conference, int32_t node) override {
    ConfLeaves.push_back(std::to_string(conference) + " " + std::to_string(node));
  }
};

// The plug-in (Plugin) brought to its main-program state on the test world,
// with the node, termination and context set-ups the Q584 fixtures share;
// each fixture installs its own recording request senders before
// StartMainProgram.
template <typename Plugin>
class Q584MainProgramTest : public ::testing::Test {
 protected:
  void StartMainProgram() {
    q = w.Make<Plugin>("");
    q->SetState(ppsLoader);
    q->SetState(ppsReadingControllers);
    q->SetState(ppsMainProgram);
    w.Forget();
  }
  void TearDown() override {
    q.reset();
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
  }

  tNodeTableElement& Node(int32_t node, uint16_t type, TNodeState state, uint16_t controller = 1) {
    tNodeTableElement& e = q->Nodes[node];
    e.NodeId = node;
    e.Descriptor = std::make_unique<tNodeDescriptor>();
    Put16(node, ndoType, type);
    Put16(node, ndoController, controller);
    e.State = state;
    return e;
  }
  void Put8(int32_t node, int32_t at, uint8_t v) { q->Nodes[node].Descriptor->Bytes[at] = v; }
  void Put16(int32_t node, int32_t at, uint16_t v) { std::memcpy(q->Nodes[node].Descriptor->Bytes + at, &v, 2); }
  void Put32(int32_t node, int32_t at, int32_t v) { std::memcpy(q->Nodes[node].Descriptor->Bytes + at, &v, 4); }

  void Command(const std::string& hex) {
    const Bytes bytes = Hex(hex);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  // A termination the holder keeps for the node, in the table named.
  template <typename T = TSignallingMeltarTermination>
  T* Hold(int32_t node, TNodeTermTable table, int32_t termId) {
    const bool incoming = table == TNodeTermTable::Incoming;
    auto* term = new T(termId, 1, incoming ? refIncoming : refOutgoing);
    term->PluginTag = node;
    if (incoming) w.terms.SetIncomingTerm(1, termId, term);
    else w.terms.SetOutgoingTerm(1, termId, term);
    q->Nodes[node].TermTable = table;
    q->Nodes[node].TermId = termId;
    return term;
  }

  TMeltarContext* Context(int32_t id, TContextKind kind) {
    auto* context = new TMeltarContext(id, 1);
    SetContextKind(*context, kind);
    context->State = csCreated;
    w.contexts.Add(1, id, context);
    return context;
  }

  std::vector<std::string> Sent() const { return w.SentHex(); }
  std::string Waits(int32_t node) const {
    return HexOf(reinterpret_cast<const uint8_t*>(q->Nodes[node].WaitList.data()),
                 static_cast<int32_t>(q->Nodes[node].WaitList.size()));
  }

  TQ584World w;
  std::unique_ptr<Plugin> q;
};

class Q584Calls : public Q584MainProgramTest<TCallsQ584> {
 protected:
  void SetUp() override {
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      requests.push_back({code, term, term->Id, term->ActivateVariant, term->ModifyVariant, term->ToneDigits,
                          term->ReleaseCause, term->BlockParam, term->EchoCancel});
      sent = termSent;
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      contextRequests.push_back(std::to_string(code) + " " + std::to_string(context->ContextId));
      sent = contextSent;
    };
    StartMainProgram();
  }

  std::vector<TRequestSeen> requests;
  std::vector<std::string> contextRequests;
  bool termSent = true;
  bool contextSent = true;
};
