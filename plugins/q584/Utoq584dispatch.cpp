// The port command dispatcher: one command code to its handler, after the
// checks every command of its kind shares (state, length, node range). The
// rules are the table kPortCommandRules; what a command does beyond them is
// its run function.
#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {
std::string Num(int32_t value) { return std::to_string(value); }

// What a command outside the main program gets.
enum class TMainRule : uint8_t {
  Any,          // runs in every state
  RefuseParam,  // refused with byte 1 (0 for a 1-byte command) and ncrWrongState
  RefuseZero,   // refused with 0 as first parameter and ncrWrongState
};

// What a command shorter than its minimum length gets.
enum class TShortRule : uint8_t {
  Drop,             // nothing
  RefuseBadParams,  // refused with 0 and ncrBadParameters
  RefuseWrongState, // refused with byte 1 and ncrWrongState
};
}  // namespace

// The run functions: what each command does once its rule's checks passed.
struct TPortCommandRun {
  struct TCommand {
    const uint8_t* Bytes;
    int32_t Length;
    uint8_t Code() const { return Bytes[0]; }
    // The first parameter a refusal carries; 0 for a 1-byte command.
    uint8_t Param() const { return Length > 1 ? Bytes[1] : 0; }
    // A field the command does not hold reads as 0.
    uint8_t ByteAt(int32_t offset) const { return offset < Length ? Bytes[offset] : 0; }
    int32_t NodeAt(int32_t offset) const {
      uint16_t value = 0;
      PortReadWord(Bytes, Length, offset, value);
      return value;
    }
  };
  using TRunFunction = void (*)(TQ584SoftSwitch&, const TCommand&);

  // True when every node at the offsets (-1: none) is one the table can hold;
  // otherwise the command is refused with the low byte of the first node.
  static bool NodesInRange(TQ584SoftSwitch& q, const TCommand& c, int8_t first, int8_t second) {
    const bool inRange = (first < 0 || c.NodeAt(first) <= Q584MaxNode) && (second < 0 || c.NodeAt(second) <= Q584MaxNode);
    if (!inRange && first >= 0)
      q.SendCommandNotComplete(c.Code(), static_cast<uint8_t>(c.NodeAt(first) & 0xFF), ncrBadParameters);
    return inRange;
  }

  static void Ignore(TQ584SoftSwitch&, const TCommand&) {}
  static void Seizure(TQ584SoftSwitch& q, const TCommand& c) { q.DoSeizure(c.NodeAt(1)); }
  static void Connect(TQ584SoftSwitch& q, const TCommand& c) { q.DoConnect(c.NodeAt(1), c.NodeAt(3), c.ByteAt(5)); }
  static void Disconnect(TQ584SoftSwitch& q, const TCommand& c) {
    q.DoDisconnect(c.NodeAt(1), c.Length > 3 ? c.Bytes[3] : 16);  // cause 16 unless given
  }
  static void Hold(TQ584SoftSwitch& q, const TCommand& c) { q.DoHold(c.NodeAt(1)); }
  static void StoreNumber(TQ584SoftSwitch& q, const TCommand& c) {
    q.DoStoreNumber(c.NodeAt(1), c.Length > 3 ? c.Bytes + 3 : nullptr, c.Length - 3);
  }
  static void Free(TQ584SoftSwitch& q, const TCommand& c) { q.DoFree(c.NodeAt(1)); }
  static void LockIncomingCall(TQ584SoftSwitch& q, const TCommand& c) {
    // Without the mode byte the command asks for the lock mode.
    if (c.Length == 3) q.SendIncomingCallLocked(c.NodeAt(1));
    else q.DoLockIncomingCall(c.NodeAt(1), c.Bytes[3]);
  }
  static void OperConnect(TQ584SoftSwitch& q, const TCommand& c) {
    // 3 bytes disconnect the operator, 4 bytes are dropped, 5 and more connect.
    if (c.Length == 4) return;
    if (c.Length == 3) {
      if (NodesInRange(q, c, 1, -1)) q.DoOperDisconnect(c.NodeAt(1));
      return;
    }
    if (NodesInRange(q, c, 1, 3)) q.DoOperConnect(c.NodeAt(1), c.NodeAt(3), c.ByteAt(5));
  }
  static void Blocking(TQ584SoftSwitch& q, const TCommand& c) { q.DoBlocking(c.NodeAt(1), 1); }
  static void CreateConference(TQ584SoftSwitch& q, const TCommand&) { q.DoCreateConference(); }
  static void DestroyConference(TQ584SoftSwitch& q, const TCommand& c) { q.DoDestroyConference(c.Bytes[1]); }
  static void GetConferenceInfo(TQ584SoftSwitch& q, const TCommand& c) { q.DoGetConferenceInfo(c.Bytes[1]); }
  static void AddNodeToConference(TQ584SoftSwitch& q, const TCommand& c) {
    q.DoAddNodeToConference(c.Bytes[1], c.NodeAt(2), c.Code() == cmAddNodeToConferenceIn);
  }
  static void RemoveNodeFromConference(TQ584SoftSwitch& q, const TCommand& c) {
    q.DoRemoveNodeFromConference(c.Bytes[1], c.NodeAt(2));
  }
  static void ConnectVoice(TQ584SoftSwitch& q, const TCommand& c) {
    if (c.Length >= 6) q.Q584ConnectVoice(c.NodeAt(1), c.Bytes[3], c.Bytes + 4, c.Length - 4);
    else q.Q584ConnectVoice(c.NodeAt(1), -1, nullptr, 0);
  }
  static void GetNodeInfo(TQ584SoftSwitch& q, const TCommand& c) {
    q.log_.LogReceived(3, "cmGetNodeInfo <Node" + Num(c.NodeAt(1)) + ">");
    q.SendNodeInfo(c.NodeAt(1));
  }
  static void GetNodeStatus(TQ584SoftSwitch& q, const TCommand& c) {
    // Logged before the node is checked.
    q.log_.LogReceived(3, "cmGetNodeStatus <Node=" + Num(c.NodeAt(1)) + ">");
    if (NodesInRange(q, c, 1, -1)) q.SendNodeStatus(c.NodeAt(1));
  }
  static void GetReady(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(4, "cmGetReady");
    q.SendReady();
  }
  static void GetVersion(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmGetVersion");
    q.SendVersion();
  }
  static void GetVoices(TQ584SoftSwitch& q, const TCommand& c) {
    if (c.Length >= 4) q.log_.LogReceived(3, "cmGetVoices");
    q.SendVoicesInSystem();
  }
  static void SetAccessMode(TQ584SoftSwitch& q, const TCommand&) { q.log_.LogReceived(3, "cmSetAccessMode"); }
  static void ModemOperation(TQ584SoftSwitch& q, const TCommand& c) {
    // Data follows the operation byte only in a command of 6 bytes or more.
    const bool hasData = c.Length >= 6;
    q.DoModemOperation(c.NodeAt(1), c.Bytes[3], hasData ? c.Bytes + 4 : nullptr, hasData ? c.Length - 4 : 0);
  }
  static void NodeParams(TQ584SoftSwitch& q, const TCommand& c) {
    // Without parameters the command asks for the node's parameters.
    if (c.Length == 3) {
      q.SendNodeParams(c.NodeAt(1));
      return;
    }
    q.log_.LogReceived(3, "cmNodeParams <Node" + Num(c.NodeAt(1)) + ">");
    q.DoNodeParams(c.NodeAt(1), c.Bytes + 3, c.Length - 3);
  }
  static void RecorderSetup(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmRecorderSetup");
    q.SendRecorderReady();
  }
  static void WriteVoice(TQ584SoftSwitch& q, const TCommand& c) {
    uint32_t frame = 0;
    PortReadDWord(c.Bytes, c.Length, 1, frame);
    q.LogHex(3, Q584ReceivedPrefix + std::string("cmWriteVoice <FrameID=") + Num(static_cast<int32_t>(frame)) + ">",
             c.Bytes + 5, c.Length - 5);
    q.DoWriteVoice(frame, c.Bytes + 5, c.Length - 5);
  }
  static void AllocateVoice(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmAllocateVoice");
    q.DoAllocateVoice();
  }
  static void EraseVoiceData(TQ584SoftSwitch& q, const TCommand& c) {
    // Logged before its length is checked.
    q.log_.LogReceived(3, "cmEraseVoiceData");
    if (c.Length < 3) q.SendCommandNotComplete(c.Code(), c.Param(), ncrWrongState);
    else q.DoEraseVoiceData(static_cast<uint16_t>(c.NodeAt(1)));
  }
  static void GetHrdInfo(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmGetHrdInfo");
    q.SendHrdInfoEx();
  }
  static void SetNodeType(TQ584SoftSwitch& q, const TCommand& c) {
    q.LogHex(3, Q584ReceivedPrefix + std::string("cmSetNodeType <Node") + Num(c.NodeAt(1)) + ">", c.Bytes + 3,
             c.Length - 3);
    q.DoSetNodeType(c.NodeAt(1), c.Bytes + 3, c.Length - 3);
  }
  static void FixNodesCfg(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmFixNodesCfg");
    const std::string path = q.options_.NodeFilePath.empty() ? NodeTableFilePath() : q.options_.NodeFilePath;
    ::SaveNodes(q.Nodes, path, q.log_, q.SendProc());
  }
  static void RestartProgram(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmRestartProgram");
    q.SetState(ppsReadingControllers);
  }
  static void EnterToLoader(TQ584SoftSwitch& q, const TCommand&) {
    q.log_.LogReceived(3, "cmEnterToLoader");
    if (q.State() == ppsLoader) q.SendVersion();
    else q.SetState(ppsLoader);
  }
  static void ResourceBlockOperation(TQ584SoftSwitch& q, const TCommand& c) {
    q.ResourceBlockOperation(c.Bytes, c.Length);
  }
  // A code the plug-in does not handle: logged with its first bytes, refused.
  static void NotHandled(TQ584SoftSwitch& q, const TCommand& c) {
    const int32_t shown = c.Length > 16 ? 16 : c.Length;
    q.Log(3, Q584ReceivedPrefix + std::string("command ") + Num(c.Code()) + " not handled [HEX: " +
                 BytesToHexText(c.Bytes, shown) + (c.Length > 16 ? " ...]" : "]"));
    q.RefuseInTurn(c.Code(), c.Param(), ncrWrongState);
  }
};

namespace {
using TRun = TPortCommandRun;

// The checks of one command code, made in this order: the state (Main), the
// length (MinLength, Short), the nodes at NodeAt (-1: none). Codes as in the
// port code table.
struct TPortCommandRule {
  uint8_t Code;
  TMainRule Main;
  int8_t MinLength;
  TShortRule Short;
  int8_t NodeAt[2];
  TPortCommandRun::TRunFunction Run;
};

constexpr TMainRule kAny = TMainRule::Any;
constexpr TMainRule kParam = TMainRule::RefuseParam;
constexpr TMainRule kZero = TMainRule::RefuseZero;
constexpr TShortRule kDrop = TShortRule::Drop;
constexpr TShortRule kBad = TShortRule::RefuseBadParams;
constexpr TShortRule kWrong = TShortRule::RefuseWrongState;

// One row per handled code, in code order.
constexpr TPortCommandRule kPortCommandRules[] = {
    {cmSeizure, kParam, 3, kDrop, {1, -1}, TRun::Seizure},
    {cmConnect, kParam, 5, kDrop, {1, 3}, TRun::Connect},
    {cmDisconnect, kParam, 3, kDrop, {1, -1}, TRun::Disconnect},
    {cmHold, kParam, 3, kDrop, {1, -1}, TRun::Hold},
    {cmRepeatCall, kAny, 1, kDrop, {-1, -1}, TRun::Ignore},
    {cmStoreNumber, kParam, 3, kDrop, {-1, -1}, TRun::StoreNumber},  // the handler checks the node
    {cmFree, kParam, 3, kDrop, {1, -1}, TRun::Free},
    {cmLockIncomingCall, kParam, 3, kDrop, {1, -1}, TRun::LockIncomingCall},
    {cmOperConnect, kParam, 3, kDrop, {-1, -1}, TRun::OperConnect},  // nodes by its length
    {cmBlocking, kParam, 3, kDrop, {1, -1}, TRun::Blocking},
    {cmCreateConference, kParam, 1, kDrop, {-1, -1}, TRun::CreateConference},
    {cmDestroyConference, kParam, 2, kBad, {-1, -1}, TRun::DestroyConference},
    {cmGetConferenceInfo, kParam, 2, kBad, {-1, -1}, TRun::GetConferenceInfo},
    {cmAddNodeToConference, kParam, 4, kBad, {-1, -1}, TRun::AddNodeToConference},
    {cmAddNodeToConferenceIn, kParam, 4, kBad, {-1, -1}, TRun::AddNodeToConference},
    {cmRemoveNodeFromConference, kParam, 4, kBad, {-1, -1}, TRun::RemoveNodeFromConference},
    {cmConnectVoice, kParam, 3, kBad, {-1, -1}, TRun::ConnectVoice},
    {cmGetNodeInfo, kParam, 3, kDrop, {-1, -1}, TRun::GetNodeInfo},
    {cmGetNodeStatus, kParam, 3, kDrop, {-1, -1}, TRun::GetNodeStatus},  // logged, then its node checked
    {cmGetReady, kAny, 1, kDrop, {-1, -1}, TRun::GetReady},
    {cmGetVersion, kAny, 1, kDrop, {-1, -1}, TRun::GetVersion},
    {cmGetVoices, kZero, 1, kDrop, {-1, -1}, TRun::GetVoices},
    {cmSetAccessMode, kAny, 1, kDrop, {-1, -1}, TRun::SetAccessMode},
    {cmModemOperation, kParam, 4, kBad, {-1, -1}, TRun::ModemOperation},
    {cmNodeParams, kParam, 3, kDrop, {-1, -1}, TRun::NodeParams},
    {cmSetAON, kAny, 1, kDrop, {-1, -1}, TRun::Ignore},
    {cmRecorderSetup, kZero, 1, kDrop, {-1, -1}, TRun::RecorderSetup},
    {cmWriteVoice, kZero, 6, kWrong, {-1, -1}, TRun::WriteVoice},
    {cmAllocateVoice, kZero, 1, kDrop, {-1, -1}, TRun::AllocateVoice},
    {cmEraseVoiceData, kZero, 1, kDrop, {-1, -1}, TRun::EraseVoiceData},  // logged, then its length checked
    {cmGetHrdInfo, kZero, 1, kDrop, {-1, -1}, TRun::GetHrdInfo},
    {cmSetNodeType, kParam, 4, kDrop, {-1, -1}, TRun::SetNodeType},
    {cmFixNodesCfg, kZero, 1, kDrop, {-1, -1}, TRun::FixNodesCfg},
    {cmRestartProgram, kAny, 1, kDrop, {-1, -1}, TRun::RestartProgram},
    {cmEnterToLoader, kAny, 1, kDrop, {-1, -1}, TRun::EnterToLoader},
    {cmResourceBlockOperation, kAny, 1, kDrop, {-1, -1}, TRun::ResourceBlockOperation},
};

constexpr bool InCodeOrder() {
  for (size_t i = 1; i < std::size(kPortCommandRules); ++i)
    if (kPortCommandRules[i - 1].Code >= kPortCommandRules[i].Code) return false;
  return true;
}
static_assert(InCodeOrder(), "the lookup searches the rules by code");

const TPortCommandRule* FindRule(uint8_t code) {
  const auto* end = std::end(kPortCommandRules);
  const auto* rule = std::lower_bound(std::begin(kPortCommandRules), end, code,
                                      [](const TPortCommandRule& r, uint8_t c) { return r.Code < c; });
  return rule != end && rule->Code == code ? rule : nullptr;
}
}  // namespace

void TQ584SoftSwitch::ProcessPortCommand(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0 || state_ == ppsNoHardware) return;
  DispatchCommand(bytes, length);
}

void TQ584SoftSwitch::DispatchCommand(const uint8_t* bytes, int32_t length) {
  const TPortCommandRun::TCommand command{bytes, length};
  const TPortCommandRule* rule = FindRule(command.Code());
  if (rule == nullptr) {
    TPortCommandRun::NotHandled(*this, command);
    return;
  }
  if (rule->Main != TMainRule::Any && state_ != ppsMainProgram) {
    RefuseInTurn(rule->Code, rule->Main == TMainRule::RefuseParam ? command.Param() : 0, ncrWrongState);
    return;
  }
  if (length < rule->MinLength) {
    if (rule->Short == TShortRule::RefuseBadParams) SendCommandNotComplete(rule->Code, 0, ncrBadParameters);
    else if (rule->Short == TShortRule::RefuseWrongState) SendCommandNotComplete(rule->Code, command.Param(), ncrWrongState);
    return;
  }
  if (!TPortCommandRun::NodesInRange(*this, command, rule->NodeAt[0], rule->NodeAt[1])) return;
  // The waits the command queues are its own, however it ends.
  struct TRunning {
    std::optional<TOwedAnswers::tCommand>& Running;
    ~TRunning() { Running.reset(); }
  } running{running_};
  running_ = TOwedAnswers::tCommand{++commandsRun_, rule->Code, command.Param()};
  rule->Run(*this, command);
}
void TQ584SoftSwitch::ResourceBlockOperation(const uint8_t* bytes, int32_t length) {
  const int32_t count = AcpHolder != nullptr ? AcpHolder->GetCount() : 0;
  if (length == 1) {
    log_.LogReceived(3, "cmResourceBlockOperation [All]");
    for (uint8_t type = 0; type <= 2; ++type)
      for (int32_t c = 1; c <= count; ++c) RequestResourceStatus(AcpHolder->GetController(c), TResourceType{type});
  } else if (length == 2) {
    log_.LogReceived(3, "cmResourceBlockOperation [type=" + Num(bytes[1]) + "]");
    for (int32_t c = 1; c <= count; ++c) RequestResourceStatus(AcpHolder->GetController(c), TResourceType{bytes[1]});
  } else {
    const uint8_t type = bytes[1];
    const uint8_t mode = bytes[2];
    std::string board;
    if (length > 3) {
      const char* text = reinterpret_cast<const char*>(bytes + 3);
      board.assign(text, strnlen(text, static_cast<size_t>(length - 3)));
    }
    log_.LogReceived(3, "cmResourceBlockOperation [type=" + Num(type) + ", mode=" + Num(mode) + ", board='" +
                            board + "']");
    for (int32_t c = 1; c <= count; ++c)
      RequestResourceBlock(AcpHolder->GetController(c), TResourceType{type}, mode, board);
  }
  // A status request asks the boards the controllers reported in their read:
  // before any, no report would answer it.
  if (length <= 2 && !AnyBoardKnown())
    RefuseInTurn(cmResourceBlockOperation, length > 1 ? bytes[1] : 0, ncrBadParameters);
}
