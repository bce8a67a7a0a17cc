/*
 * Runs the plug-in against the model with each way out of it recorded as text. A test fills nodes
 * and terminations through the helpers, calls Forget to drop what the setup produced, then raises
 * an event, either with DispatchTermEvent or through a reply method of the termination, which
 * comes back to the plug-in by way of the notifier. The results are read from sent, lines,
 * requests and the plug-in's Calls. Requests are marked as sent but get no reply, so a test has to
 * deliver the reply itself. The senders and the notifier are globals, swapped in SetUp and put
 * back in TearDown.
 */
#pragma once
// The Q584 plug-in without a server, its node table set up by hand, the real
// termination and context objects in real holders, and recording closures in
// place of the router: every message sent, every log line, every request the
// model asked to send.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarplayer.h"
#include "router/model/Umeltarterminations.h"
#include "tests/common/TempFolder.h"

using Bytes = std::vector<uint8_t>;

// Gives two hex digits a byte with blanks between, so {15, 7, 0, 200} reads "0F 07 00 C8" in the
// expectations.
inline std::string HexOf(const Bytes& bytes) { return BytesToHexText(bytes.data(), static_cast<int32_t>(bytes.size())); }

inline std::string Critical(const std::string& method, const std::string& message, int point) {
  return "CRITICAL ERROR HAPPENED [Method '" + method + "', MSG '" + message + "', ErrPoint " +
         std::to_string(point) + "]";
}

// The plug-in with the handlers of other units recorded.
class TTermQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  // Calls in the order made, as the method name and its numbers: "SendModemOperation 7 4" is node
  // 7 with mode value 4.
  std::vector<std::string> Calls;

  void SendModemOperation(int32_t node, TModemMessageMode mode, TCustomMeltarTermination*) override {
    Calls.push_back("SendModemOperation " + std::to_string(node) + " " + std::to_string(Underlying(mode)));
  }
  void FreeVoiceReference(int32_t reference) override {
    Calls.push_back("FreeVoiceReference " + std::to_string(reference));
  }
};

class Q584TermTest : public ::testing::Test {
 public:
  // Controller number under which the helpers file terminations and which Configure writes into
  // the descriptors; the two must agree.
  static constexpr int32_t Ctl = 1;

  void SetUp() override {
    savedTermSender_ = TermRequestSender;
    savedContextSender_ = ContextRequestSender;
    savedNotifier_ = TermEventNotifier;
    // Writes "in" or "out", the id and the request, with the one field that matters for it: "in 40
    // activate 1", "in 30 release cause 34".
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      std::string text = (term->RefKind == refIncoming ? "in " : "out ") + std::to_string(term->Id) + " " + Name(code);
      if (code == trcActivate) text += " " + std::to_string(Underlying(term->ActivateVariant));
      if (code == trcModify) text += " " + std::to_string(Underlying(term->ModifyVariant));
      if (code == trcRelease) text += " cause " + std::to_string(term->ReleaseCause);
      requests.push_back(text);
      sent = true;
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      requests.push_back("context " + std::to_string(context->ContextId) + (code == crcDestroy ? " destroy" : " other"));
      sent = true;
    };
    // Reads q when an event arrives, not when the closure is made, so it can be installed before
    // the plug-in exists. No event may be raised after q is reset.
    TermEventNotifier = [this](TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
      q->DispatchTermEvent(term, code, flag);
    };
    TQ584Options options;
    options.StartServer = false;
    options.NodeFilePath = folder.Path() + "/Q584Nodes.hex";
    options.Send = [this](const uint8_t* bytes, int32_t count) { sent.push_back(HexOf(Bytes(bytes, bytes + count))); };
    options.LogSink = [this](const std::string& text) { lines.push_back(text); };
    // The plug-in gets plain pointers to the holders, which therefore have to outlive it. Forget
    // then discards whatever construction sent or logged.
    q = std::make_unique<TTermQ584>("", &terms, &contexts, &acp, options);
    Forget();
  }

  void TearDown() override {
    // The plug-in goes first, while the recording closures are still in place. The globals are
    // restored afterwards, since the closures capture this fixture and would dangle in the next
    // test.
    q.reset();
    TermRequestSender = savedTermSender_;
    ContextRequestSender = savedContextSender_;
    TermEventNotifier = savedNotifier_;
  }

  static std::string Name(TTermRequestCode code) {
    switch (code) {
      case trcCreate: return "create";
      case trcRelease: return "release";
      case trcActivate: return "activate";
      case trcModify: return "modify";
      default: return "code " + std::to_string(code);
    }
  }

  // Replaces the descriptor with a new one and sets state and status code, but leaves the lock
  // mode, wait list, connection and termination fields of the entry as they were. Set StatusCode
  // after this call, which zeroes it. The returned reference ends with the next Configure of the
  // same node.
  tNodeDescriptor& Configure(int32_t node, uint16_t type, TNodeState state = nsIdle) {
    tNodeTableElement& e = q->Nodes[static_cast<size_t>(node)];
    e.NodeId = node;
    e.Descriptor = std::make_unique<tNodeDescriptor>();
    Word(*e.Descriptor, ndoType, type);
    Word(*e.Descriptor, ndoController, Ctl);
    e.State = state;
    e.StatusCode = 0;
    return *e.Descriptor;
  }
  // Stores the low byte first: 5004 is 0x138C and becomes 8C 13.
  static void Word(tNodeDescriptor& d, int32_t offset, uint16_t value) {
    d.Bytes[offset] = static_cast<uint8_t>(value);
    d.Bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  static void DWord(tNodeDescriptor& d, int32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) d.Bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // A line node on slot and channel of controller 1.
  tNodeDescriptor& Line(int32_t node, uint16_t slot, uint16_t channel) {
    tNodeDescriptor& d = Configure(node, NodeTypeAnalogLine);
    Word(d, ndoBoardSlot, slot);
    Word(d, ndoLine, channel);
    return d;
  }
  tNodeDescriptor& Trunk(int32_t node, uint16_t trunk, uint16_t timeslotField) {
    tNodeDescriptor& d = Configure(node, NodeTypeTrunk);
    Word(d, ndoTrunk, trunk);
    Word(d, ndoTimeslot, timeslotField);
    return d;
  }
  // With check set, the incoming call tests expect the caller's address to match this one; without
  // it the node can serve as the fallback of its group.
  tNodeDescriptor& Ip(int32_t node, bool check, const std::array<uint8_t, 4>& address, int32_t group) {
    tNodeDescriptor& d = Configure(node, NodeTypeIpSignalling);
    d.Bytes[ndoIpFlags] = check ? 1 : 0;
    for (int i = 0; i < 4; ++i) d.Bytes[ndoIpPeerAddress + i] = address[static_cast<size_t>(i)];
    DWord(d, ndoIpGroup, static_cast<uint32_t>(group));
    return d;
  }

  // A call the controller made: held in the incoming table.
  TSignallingMeltarTermination* IncomingCall(int32_t id, TExtendedKind extKind, int32_t p1 = 0, int32_t p2 = 0) {
    auto* term = new TSignallingMeltarTermination(id, Ctl, refIncoming);
    term->ExtendedKind = extKind;
    term->ExtendedParam1 = p1;
    term->ExtendedParam2 = p2;
    // -1 stands for "no node yet"; the plug-in writes the node number here when a node takes the
    // call.
    term->PluginTag = -1;
    terms.SetIncomingTerm(Ctl, id, term);
    return term;
  }
  // A node's termination that the plug-in created.
  template <typename T = TSignallingMeltarTermination>
  T* NodeTerm(int32_t node) {
    // The node number doubles as the termination id and as the key in the outgoing table. The node
    // entry must name the same id and table, or the two sides would disagree.
    auto* term = new T(node, Ctl, refOutgoing);
    terms.SetOutgoingTerm(Ctl, node, term);
    tNodeTableElement& e = q->Nodes[static_cast<size_t>(node)];
    e.TermId = node;
    e.TermTable = TNodeTermTable::Outgoing;
    return term;
  }

  static tTermReplyResult Ok() { return {1, 0}; }
  static tTermReplyResult Fail(uint8_t error) { return {0, error}; }

  tNodeTableElement& Node(int32_t node) { return q->Nodes[static_cast<size_t>(node)]; }
  // Looks for one whole line among others, for tests that do not pin down the complete log.
  bool Logged(const std::string& text) const {
    for (const std::string& line : lines)
      if (line == text) return true;
    return false;
  }
  // Clears the records only; nodes, terminations and contexts stay as they are.
  void Forget() {
    sent.clear();
    lines.clear();
    requests.clear();
    if (q) q->Calls.clear();
  }

  TTempFolder folder{"q584term"};
  TTermHolder terms;
  TContextHolder contexts;
  TAcpHolder acp{1};
  // Declared after the holders, so even without TearDown it would be destroyed before them.
  std::unique_ptr<TTermQ584> q;
  std::vector<std::string> sent;
  std::vector<std::string> lines;
  std::vector<std::string> requests;

 private:
  TTermRequestProc savedTermSender_;
  TContextRequestProc savedContextSender_;
  TTermEventProc savedNotifier_;
};
