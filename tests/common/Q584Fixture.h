#pragma once
// A Q584 plug-in without a server: every message it sends and every log line
// it writes is kept, every handler of another unit records its call, and its
// files live in a scratch folder of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"
#include "tests/common/TempFolder.h"

using Bytes = std::vector<uint8_t>;

// "01 AB" -> {0x01, 0xAB}.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  for (std::string item; in >> item;) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
  return bytes;
}

inline std::string HexOf(const Bytes& bytes) { return BytesToHexText(bytes.data(), static_cast<int32_t>(bytes.size())); }

inline std::string HexOf(const uint8_t* bytes, int32_t count) {
  return count > 0 && bytes != nullptr ? BytesToHexText(bytes, count) : std::string();
}

class TRecordingQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  std::vector<std::string> Calls;
  // The names of the command rows whose handlers the dispatcher reached; each
  // handler runs on.
  std::vector<std::string> Reached;

  void Call(const std::string& text) { Calls.push_back(text); }
  static std::string N(int64_t v) { return std::to_string(v); }

#define Q584_COMMAND(code, name, state, least, shortRule, node, node2, wait, handler) \
  void handler(const TPortCommand& command) override {                                \
    Reached.push_back(#name);                                                         \
    TQ584SoftSwitch::handler(command);                                                \
  }
#include "plugins/q584/Uq584commands.def"

  void DoSeizure(int32_t node) override { Call("DoSeizure " + N(node)); }
  void DoConnect(int32_t a, int32_t b, uint8_t mode) override { Call("DoConnect " + N(a) + " " + N(b) + " " + N(mode)); }
  void DoDisconnect(int32_t node, uint8_t cause) override { Call("DoDisconnect " + N(node) + " " + N(cause)); }
  void DoHold(int32_t node) override { Call("DoHold " + N(node)); }
  void DoStoreNumber(int32_t node, const uint8_t* d, int32_t n) override {
    Call("DoStoreNumber " + N(node) + " [" + HexOf(d, n) + "]");
  }
  void DoFree(int32_t node) override { Call("DoFree " + N(node)); }
  void DoLockIncomingCall(int32_t node, uint8_t mode) override { Call("DoLockIncomingCall " + N(node) + " " + N(mode)); }
  void SendIncomingCallLocked(int32_t node) override { Call("SendIncomingCallLocked " + N(node)); }
  void DoOperConnect(int32_t o, int32_t node, uint8_t mode) override {
    Call("DoOperConnect " + N(o) + " " + N(node) + " " + N(mode));
  }
  void DoOperDisconnect(int32_t o) override { Call("DoOperDisconnect " + N(o)); }
  void DoBlocking(int32_t node, int32_t p) override { Call("DoBlocking " + N(node) + " " + N(p)); }
  void DoCreateConference() override { Call("DoCreateConference"); }
  void DoDestroyConference(uint8_t c) override { Call("DoDestroyConference " + N(c)); }
  void DoGetConferenceInfo(uint8_t c) override { Call("DoGetConferenceInfo " + N(c)); }
  void DoAddNodeToConference(uint8_t c, int32_t node, bool in) override {
    Call("DoAddNodeToConference " + N(c) + " " + N(node) + " " + N(in));
  }
  void DoRemoveNodeFromConference(uint8_t c, int32_t node) override {
    Call("DoRemoveNodeFromConference " + N(c) + " " + N(node));
  }
  void Q584ConnectVoice(int32_t node, int32_t mode, const uint8_t* v, int32_t n) override {
    Call("Q584ConnectVoice " + N(node) + " " + N(mode) + " [" + HexOf(v, n) + "]");
  }
  void SendNodeInfo(int32_t node) override { Call("SendNodeInfo " + N(node)); }
  void SendNodeStatus(int32_t node) override { Call("SendNodeStatus " + N(node)); }
  void SendVoicesInSystem() override { Call("SendVoicesInSystem"); }
  void DoModemOperation(int32_t node, uint8_t op, const uint8_t* d, int32_t n) override {
    Call("DoModemOperation " + N(node) + " " + N(op) + " [" + HexOf(d, n) + "] " + N(n));
  }
  void SendNodeParams(int32_t node) override { Call("SendNodeParams " + N(node)); }
  void DoNodeParams(int32_t node, const uint8_t* d, int32_t n) override {
    Call("DoNodeParams " + N(node) + " [" + HexOf(d, n) + "]");
  }
  void SendRecorderReady() override { Call("SendRecorderReady"); }
  void DoWriteVoice(uint32_t frame, const uint8_t* d, int32_t n) override {
    Call("DoWriteVoice " + N(frame) + " [" + HexOf(d, n) + "]");
  }
  void DoAllocateVoice() override { Call("DoAllocateVoice"); }
  void DoEraseVoiceData(uint16_t base) override { Call("DoEraseVoiceData " + N(base)); }
  void SendHrdInfoEx() override { Call("SendHrdInfoEx"); }
  void DoSetNodeType(int32_t node, const uint8_t* d, int32_t n) override {
    Call("DoSetNodeType " + N(node) + " [" + HexOf(d, n) + "]");
  }
  void RequestStateFirst(tMELTARAcpCNT* c) override { Call("RequestStateFirst " + N(c->Number)); }
  // No board is known, so a status request asks none; a block request goes.
  std::vector<std::string> RequestResourceStatus(tMELTARAcpCNT* c, TResourceType type) override {
    Call("RequestResourceStatus " + N(c->Number) + " " + N(Underlying(type)));
    return {};
  }
  bool RequestResourceBlock(tMELTARAcpCNT* c, TResourceType type, uint8_t mode, const std::string& board) override {
    Call("RequestResourceBlock " + N(c->Number) + " " + N(Underlying(type)) + " " + N(mode) + " '" + board + "'");
    return true;
  }
};

// The plug-in's world: holders, a scratch folder, the captured output.
struct TQ584World {
  explicit TQ584World(int32_t controllers = 1) : acp(controllers) {}

  TTempFolder folder{"q584core"};
  TTermHolder terms;
  TContextHolder contexts;
  TAcpHolder acp;
  std::vector<Bytes> sent;
  std::vector<std::string> lines;
  uint32_t tick = 0;  // the plug-in's clock

  std::string NodeFile() const { return folder.Path() + "/Q584Nodes.hex"; }
  std::string SettingsFile() const { return folder.Path() + "/Q584Params.conf"; }

  TQ584Options Options() {
    TQ584Options options;
    options.StartServer = false;
    options.NodeFilePath = NodeFile();
    options.VoiceFolder = folder.Path() + "/Voices";
    options.Send = [this](const uint8_t* bytes, int32_t count) { sent.emplace_back(bytes, bytes + count); };
    options.LogSink = [this](const std::string& text) { lines.push_back(text); };
    options.Tick = [this] { return tick; };
    return options;
  }

  template <typename T = TRecordingQ584>
  std::unique_ptr<T> Make(const std::string& settings) {
    return std::make_unique<T>(settings, &terms, &contexts, &acp, Options());
  }

  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const Bytes& b : sent) out.push_back(HexOf(b));
    return out;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : lines)
      if (line == text) return true;
    return false;
  }
  void Forget() {
    sent.clear();
    lines.clear();
  }
};

// One 76-byte record of the node table file.
// Words of the descriptor from offset 8 on (board slot and line of a line).
inline std::string NodeRecord(uint32_t node, uint16_t type, uint16_t controller = 1, uint16_t word8 = 0,
                              uint16_t word10 = 0) {
  std::string r(76, '\0');
  std::memcpy(r.data() + 8 + 8, &word8, 2);
  std::memcpy(r.data() + 8 + 10, &word10, 2);
  const uint32_t length = 76;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  return r;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
