// The port command dispatcher: one command code to its handler, after the
// checks every command of its kind shares (state, length, node range). The
// rules are the rows of Uq584commands.def; what a command does beyond them is
// its handler, here when it only reads the command's fields and hands them on.
#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {
std::string Num(int32_t value) { return std::to_string(value); }

// What a command outside the main program gets (the column state).
enum class TMainRule : uint8_t {
  Any,    // runs in every state
  Param,  // refused with byte 1 (0 for a 1-byte command) and ncrWrongState
  Zero,   // refused with 0 as first parameter and ncrWrongState
};

// What a command shorter than its least length gets (the column short).
enum class TShortRule : uint8_t {
  Drop,   // nothing
  Bad,    // refused with 0 and ncrBadParameters
  Wrong,  // refused with byte 1 and ncrWrongState
};

// The checks of one command code, made in this order: the state (Main), the
// length (MinLength, Short), the nodes at NodeAt (-1: none).
struct TPortCommandRule {
  uint8_t Code;
  TMainRule Main;
  int8_t MinLength;
  TShortRule Short;
  int8_t NodeAt[2];
  void (TQ584SoftSwitch::*Run)(const TPortCommand&);
};

constexpr TPortCommandRule kPortCommandRules[] = {
#define Q584_COMMAND(code, name, state, least, shortRule, node, node2, wait, handler) \
  {name, TMainRule::state, least, TShortRule::shortRule, {node, node2}, &TQ584SoftSwitch::handler},
#include "plugins/q584/Uq584commands.def"
};

const TPortCommandRule* FindRule(uint8_t code) {
  // The rows come in code order (Uq584codes.h holds it).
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
  const TPortCommand command{bytes, length};
  const TPortCommandRule* rule = FindRule(command.Code());
  if (rule == nullptr) {
    // A code the plug-in does not handle: logged with its first bytes, refused.
    const int32_t shown = length > 16 ? 16 : length;
    Log(3, Q584ReceivedPrefix + std::string("command ") + Num(command.Code()) +
               " not handled [HEX: " + BytesToHexText(bytes, shown) + (length > 16 ? " ...]" : "]"));
    RefuseInTurn(command.Code(), command.Param(), ncrWrongState);
    return;
  }
  if (rule->Main != TMainRule::Any && state_ != ppsMainProgram) {
    RefuseInTurn(rule->Code, rule->Main == TMainRule::Param ? command.Param() : 0, ncrWrongState);
    return;
  }
  if (length < rule->MinLength) {
    if (rule->Short == TShortRule::Bad) SendCommandNotComplete(rule->Code, 0, ncrBadParameters);
    else if (rule->Short == TShortRule::Wrong) SendCommandNotComplete(rule->Code, command.Param(), ncrWrongState);
    return;
  }
  if (!NodesInRange(command, rule->NodeAt[0], rule->NodeAt[1])) return;
  // The waits the command queues are its own, however it ends.
  struct TRunning {
    std::optional<TOwedAnswers::tCommand>& Running;
    ~TRunning() { Running.reset(); }
  } running{running_};
  running_ = TOwedAnswers::tCommand{++commandsRun_, rule->Code, command.Param()};
  (this->*rule->Run)(command);
}

bool TQ584SoftSwitch::NodesInRange(const TPortCommand& c, int8_t first, int8_t second) {
  const bool inRange = (first < 0 || c.NodeAt(first) <= Q584MaxNode) && (second < 0 || c.NodeAt(second) <= Q584MaxNode);
  if (!inRange && first >= 0)
    SendCommandNotComplete(c.Code(), static_cast<uint8_t>(c.NodeAt(first) & 0xFF), ncrBadParameters);
  return inRange;
}

// ---------------------------------------------------------------- handlers

void TQ584SoftSwitch::RunSeizure(const TPortCommand& c) { DoSeizure(c.NodeAt(1)); }
void TQ584SoftSwitch::RunConnect(const TPortCommand& c) { DoConnect(c.NodeAt(1), c.NodeAt(3), c.ByteAt(5)); }
void TQ584SoftSwitch::RunDisconnect(const TPortCommand& c) {
  DoDisconnect(c.NodeAt(1), c.Length > 3 ? c.Bytes[3] : 16);  // cause 16 unless given
}
void TQ584SoftSwitch::RunHold(const TPortCommand& c) { DoHold(c.NodeAt(1)); }
void TQ584SoftSwitch::RunRepeatCall(const TPortCommand&) {}  // ignored
void TQ584SoftSwitch::RunStoreNumber(const TPortCommand& c) {
  DoStoreNumber(c.NodeAt(1), c.Length > 3 ? c.Bytes + 3 : nullptr, c.Length - 3);
}
void TQ584SoftSwitch::RunFree(const TPortCommand& c) { DoFree(c.NodeAt(1)); }
void TQ584SoftSwitch::RunLockIncomingCall(const TPortCommand& c) {
  // Without the mode byte the command asks for the lock mode.
  if (c.Length == 3) SendIncomingCallLocked(c.NodeAt(1));
  else DoLockIncomingCall(c.NodeAt(1), c.Bytes[3]);
}
void TQ584SoftSwitch::RunOperConnect(const TPortCommand& c) {
  // 3 bytes disconnect the operator, 4 bytes are dropped, 5 and more connect.
  if (c.Length == 4) return;
  if (c.Length == 3) {
    if (NodesInRange(c, 1, -1)) DoOperDisconnect(c.NodeAt(1));
    return;
  }
  if (NodesInRange(c, 1, 3)) DoOperConnect(c.NodeAt(1), c.NodeAt(3), c.ByteAt(5));
}
void TQ584SoftSwitch::RunBlocking(const TPortCommand& c) { DoBlocking(c.NodeAt(1), 1); }
void TQ584SoftSwitch::RunCreateConference(const TPortCommand&) { DoCreateConference(); }
void TQ584SoftSwitch::RunDestroyConference(const TPortCommand& c) { DoDestroyConference(c.Bytes[1]); }
void TQ584SoftSwitch::RunGetConferenceInfo(const TPortCommand& c) { DoGetConferenceInfo(c.Bytes[1]); }
void TQ584SoftSwitch::RunAddNodeToConference(const TPortCommand& c) {
  DoAddNodeToConference(c.Bytes[1], c.NodeAt(2), false);
}
void TQ584SoftSwitch::RunAddNodeToConferenceIn(const TPortCommand& c) {
  DoAddNodeToConference(c.Bytes[1], c.NodeAt(2), true);
}
void TQ584SoftSwitch::RunRemoveNodeFromConference(const TPortCommand& c) {
  DoRemoveNodeFromConference(c.Bytes[1], c.NodeAt(2));
}
void TQ584SoftSwitch::RunConnectVoice(const TPortCommand& c) {
  if (c.Length >= 6) Q584ConnectVoice(c.NodeAt(1), c.Bytes[3], c.Bytes + 4, c.Length - 4);
  else Q584ConnectVoice(c.NodeAt(1), -1, nullptr, 0);
}
void TQ584SoftSwitch::RunGetNodeInfo(const TPortCommand& c) {
  log_.LogReceived(3, "cmGetNodeInfo <Node" + Num(c.NodeAt(1)) + ">");
  SendNodeInfo(c.NodeAt(1));
}
void TQ584SoftSwitch::RunGetNodeStatus(const TPortCommand& c) {
  // Logged before the node is checked.
  log_.LogReceived(3, "cmGetNodeStatus <Node=" + Num(c.NodeAt(1)) + ">");
  if (NodesInRange(c, 1, -1)) SendNodeStatus(c.NodeAt(1));
}
void TQ584SoftSwitch::RunGetReady(const TPortCommand&) {
  log_.LogReceived(4, "cmGetReady");
  SendReady();
}
void TQ584SoftSwitch::RunGetVersion(const TPortCommand&) {
  log_.LogReceived(3, "cmGetVersion");
  SendVersion();
}
void TQ584SoftSwitch::RunGetVoices(const TPortCommand& c) {
  if (c.Length >= 4) log_.LogReceived(3, "cmGetVoices");
  SendVoicesInSystem();
}
void TQ584SoftSwitch::RunSetAccessMode(const TPortCommand&) { log_.LogReceived(3, "cmSetAccessMode"); }
void TQ584SoftSwitch::RunModemOperation(const TPortCommand& c) {
  // Data follows the operation byte only in a command of 6 bytes or more.
  const bool hasData = c.Length >= 6;
  DoModemOperation(c.NodeAt(1), c.Bytes[3], hasData ? c.Bytes + 4 : nullptr, hasData ? c.Length - 4 : 0);
}
void TQ584SoftSwitch::RunNodeParams(const TPortCommand& c) {
  // Without parameters the command asks for the node's parameters.
  if (c.Length == 3) {
    SendNodeParams(c.NodeAt(1));
    return;
  }
  log_.LogReceived(3, "cmNodeParams <Node" + Num(c.NodeAt(1)) + ">");
  DoNodeParams(c.NodeAt(1), c.Bytes + 3, c.Length - 3);
}
void TQ584SoftSwitch::RunSetAON(const TPortCommand&) {}  // ignored
void TQ584SoftSwitch::RunRecorderSetup(const TPortCommand&) {
  log_.LogReceived(3, "cmRecorderSetup");
  SendRecorderReady();
}
void TQ584SoftSwitch::RunWriteVoice(const TPortCommand& c) {
  uint32_t frame = 0;
  PortReadDWord(c.Bytes, c.Length, 1, frame);
  LogHex(3, Q584ReceivedPrefix + std::string("cmWriteVoice <FrameID=") + Num(static_cast<int32_t>(frame)) + ">",
         c.Bytes + 5, c.Length - 5);
  DoWriteVoice(frame, c.Bytes + 5, c.Length - 5);
}
void TQ584SoftSwitch::RunAllocateVoice(const TPortCommand&) {
  log_.LogReceived(3, "cmAllocateVoice");
  DoAllocateVoice();
}
void TQ584SoftSwitch::RunEraseVoiceData(const TPortCommand& c) {
  // Logged before its length is checked.
  log_.LogReceived(3, "cmEraseVoiceData");
  if (c.Length < 3) SendCommandNotComplete(c.Code(), c.Param(), ncrWrongState);
  else DoEraseVoiceData(static_cast<uint16_t>(c.NodeAt(1)));
}
void TQ584SoftSwitch::RunGetHrdInfo(const TPortCommand&) {
  log_.LogReceived(3, "cmGetHrdInfo");
  SendHrdInfoEx();
}
void TQ584SoftSwitch::RunSetNodeType(const TPortCommand& c) {
  LogHex(3, Q584ReceivedPrefix + std::string("cmSetNodeType <Node") + Num(c.NodeAt(1)) + ">", c.Bytes + 3,
         c.Length - 3);
  DoSetNodeType(c.NodeAt(1), c.Bytes + 3, c.Length - 3);
}
void TQ584SoftSwitch::RunFixNodesCfg(const TPortCommand&) {
  log_.LogReceived(3, "cmFixNodesCfg");
  const std::string path = options_.NodeFilePath.empty() ? NodeTableFilePath() : options_.NodeFilePath;
  ::SaveNodes(Nodes, path, log_, SendProc());
}
void TQ584SoftSwitch::RunRestartProgram(const TPortCommand&) {
  log_.LogReceived(3, "cmRestartProgram");
  SetState(ppsReadingControllers);
}
void TQ584SoftSwitch::RunEnterToLoader(const TPortCommand&) {
  log_.LogReceived(3, "cmEnterToLoader");
  if (state_ == ppsLoader) SendVersion();
  else SetState(ppsLoader);
}
void TQ584SoftSwitch::RunResourceBlockOperation(const TPortCommand& c) { ResourceBlockOperation(c.Bytes, c.Length); }

void TQ584SoftSwitch::ResourceBlockOperation(const uint8_t* bytes, int32_t length) {
  const int32_t count = AcpHolder != nullptr ? AcpHolder->GetCount() : 0;
  // Each request that went owes its report; one that did not (a type the
  // protocol does not have, a link that took nothing) owes nothing, and has
  // the command refused after the reports of the others.
  const uint32_t now = Now();
  TOwedAnswers::tCommand command = Running();
  command.Reason = ncrNoTermination;  // when a report does not come
  bool asked = false, unasked = false;
  auto askStatus = [&](int32_t c, uint8_t type) {
    tMELTARAcpCNT* controller = AcpHolder->GetController(c);
    const std::vector<std::string> boards = RequestResourceStatus(controller, TResourceType{type});
    for (const std::string& board : boards) owedAnswers_.AddReport(command, {c, type, board}, now);
    asked = asked || !boards.empty();
    unasked =
        unasked || (controller != nullptr && static_cast<int32_t>(boards.size()) < controller->GetBoardInfoCount());
  };
  if (length == 1) {
    log_.LogReceived(3, "cmResourceBlockOperation [All]");
    for (uint8_t type = 0; type <= 2; ++type)
      for (int32_t c = 1; c <= count; ++c) askStatus(c, type);
  } else if (length == 2) {
    log_.LogReceived(3, "cmResourceBlockOperation [type=" + Num(bytes[1]) + "]");
    for (int32_t c = 1; c <= count; ++c) askStatus(c, bytes[1]);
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
    for (int32_t c = 1; c <= count; ++c) {
      const bool sent = RequestResourceBlock(AcpHolder->GetController(c), TResourceType{type}, mode, board);
      if (sent) owedAnswers_.AddReport(command, {c, type, board}, now);
      asked = asked || sent;
      unasked = unasked || !sent;
    }
  }
  // Nothing asked (before the controllers' read no board is known to a
  // status request) or not all of it: no report answers the rest.
  if (!asked || unasked) {
    command.Reason = ncrBadParameters;
    owedAnswers_.HoldRefusal(command);
  }
  SendDueAnswers();
}
