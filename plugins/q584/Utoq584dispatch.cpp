// The port command dispatcher: one command code to its handler, after the
// checks every command of its kind shares (state, length, node range).
#include <cstring>
#include <string>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {
std::string Num(int32_t value) { return std::to_string(value); }
}  // namespace

void TQ584SoftSwitch::ProcessPortCommand(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0 || state_ == ppsNoHardware) return;
  DispatchCommand(bytes, length);
}

void TQ584SoftSwitch::DispatchCommand(const uint8_t* bytes, int32_t length) {
  const uint8_t code = bytes[0];
  // The first parameter a refusal carries, and the fields at their offsets;
  // a field the command does not hold reads as 0.
  const uint8_t p1 = length > 1 ? bytes[1] : 0;
  auto byteAt = [&](int32_t offset) -> uint8_t { return offset < length ? bytes[offset] : 0; };
  auto nodeAt = [&](int32_t offset) -> int32_t {
    uint16_t value = 0;
    PortReadWord(bytes, length, offset, value);
    return value;
  };
  const bool ready = state_ == ppsMainProgram;
  // Commands that need the main program: refused in states 1 and 2.
  auto needReady = [&](uint8_t firstParam) {
    if (!ready) SendCommandNotComplete(code, firstParam, ncrWrongState);
    return ready;
  };
  // True for a node the table can hold; otherwise refused with its low byte.
  auto nodeInRange = [&](int32_t node) {
    if (node <= Q584MaxNode) return true;
    SendCommandNotComplete(code, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
    return false;
  };

  switch (code) {
    case cmSeizure:
    case cmHold:
    case cmFree:
    case cmBlocking: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      if (!nodeInRange(node)) return;
      if (code == cmSeizure) DoSeizure(node);
      else if (code == cmHold) DoHold(node);
      else if (code == cmFree) DoFree(node);
      else DoBlocking(node, 1);
      return;
    }
    case cmConnect: {
      if (!needReady(p1) || length < 5) return;
      const int32_t node = nodeAt(1);
      const int32_t node2 = nodeAt(3);
      if (node > Q584MaxNode || node2 > Q584MaxNode) {
        SendCommandNotComplete(code, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
        return;
      }
      DoConnect(node, node2, byteAt(5));
      return;
    }
    case cmDisconnect: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      if (!nodeInRange(node)) return;
      const uint8_t cause = length > 3 ? bytes[3] : 16;
      DoDisconnect(node, cause);
      return;
    }
    case cmRepeatCall:
    case cmSetAON:
      return;
    case cmStoreNumber: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      DoStoreNumber(node, length > 3 ? bytes + 3 : nullptr, length - 3);
      return;
    }
    case cmLockIncomingCall: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      if (!nodeInRange(node)) return;
      if (length == 3) SendIncomingCallLocked(node);
      else DoLockIncomingCall(node, bytes[3]);
      return;
    }
    case cmOperConnect: {
      if (!needReady(p1) || length < 3 || length == 4) return;
      const int32_t oper = nodeAt(1);
      if (length == 3) {
        if (!nodeInRange(oper)) return;
        DoOperDisconnect(oper);
        return;
      }
      const int32_t node = nodeAt(3);
      if (oper > Q584MaxNode || node > Q584MaxNode) {
        SendCommandNotComplete(code, static_cast<uint8_t>(oper & 0xFF), ncrBadParameters);
        return;
      }
      DoOperConnect(oper, node, byteAt(5));
      return;
    }
    case cmCreateConference:
      if (!needReady(p1)) return;
      DoCreateConference();
      return;
    case cmDestroyConference:
    case cmGetConferenceInfo: {
      if (!needReady(p1)) return;
      if (length < 2) {
        SendCommandNotComplete(code, 0, ncrBadParameters);
        return;
      }
      if (code == cmDestroyConference) DoDestroyConference(bytes[1]);
      else DoGetConferenceInfo(bytes[1]);
      return;
    }
    case cmAddNodeToConference:
    case cmAddNodeToConferenceIn:
    case cmRemoveNodeFromConference: {
      if (!needReady(p1)) return;
      if (length < 4) {
        SendCommandNotComplete(code, 0, ncrBadParameters);
        return;
      }
      const int32_t node = nodeAt(2);
      if (code == cmRemoveNodeFromConference) DoRemoveNodeFromConference(bytes[1], node);
      else DoAddNodeToConference(bytes[1], node, code == cmAddNodeToConferenceIn);
      return;
    }
    case cmConnectVoice: {
      if (!needReady(p1)) return;
      if (length < 3) {
        SendCommandNotComplete(code, 0, ncrBadParameters);
        return;
      }
      const int32_t node = nodeAt(1);
      if (length >= 6) Q584ConnectVoice(node, bytes[3], bytes + 4, length - 4);
      else Q584ConnectVoice(node, -1, nullptr, 0);
      return;
    }
    case cmGetNodeInfo: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      log_.LogReceived(3, "cmGetNodeInfo <Node" + Num(node) + ">");
      SendNodeInfo(node);
      return;
    }
    case cmGetNodeStatus: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      log_.LogReceived(3, "cmGetNodeStatus <Node=" + Num(node) + ">");
      if (!nodeInRange(node)) return;
      SendNodeStatus(node);
      return;
    }
    case cmGetReady:
      log_.LogReceived(4, "cmGetReady");
      SendReady();
      return;
    case cmGetVersion:
      log_.LogReceived(3, "cmGetVersion");
      SendVersion();
      return;
    case cmGetVoices:
      if (!needReady(0)) return;
      if (length >= 4) log_.LogReceived(3, "cmGetVoices");
      SendVoicesInSystem();
      return;
    case cmSetAccessMode:
      log_.LogReceived(3, "cmSetAccessMode");
      return;
    case cmModemOperation: {
      if (!needReady(p1)) return;
      if (length < 4) {
        SendCommandNotComplete(code, 0, ncrBadParameters);
        return;
      }
      const int32_t node = nodeAt(1);
      // Data follows the operation byte only in a command of 6 bytes or more.
      const bool hasData = length >= 6;
      DoModemOperation(node, bytes[3], hasData ? bytes + 4 : nullptr, hasData ? length - 4 : 0);
      return;
    }
    case cmNodeParams: {
      if (!needReady(p1) || length < 3) return;
      const int32_t node = nodeAt(1);
      if (length >= 4) log_.LogReceived(3, "cmNodeParams <Node" + Num(node) + ">");
      if (length == 3) SendNodeParams(node);
      else DoNodeParams(node, bytes + 3, length - 3);
      return;
    }
    case cmRecorderSetup:
      if (!needReady(0)) return;
      log_.LogReceived(3, "cmRecorderSetup");
      SendRecorderReady();
      return;
    case cmWriteVoice: {
      if (!needReady(0)) return;
      if (length < 6) {
        SendCommandNotComplete(code, p1, ncrWrongState);
        return;
      }
      uint32_t frame = 0;
      PortReadDWord(bytes, length, 1, frame);
      LogHex(3, Q584ReceivedPrefix + std::string("cmWriteVoice <FrameID=") + Num(static_cast<int32_t>(frame)) + ">",
             bytes + 5, length - 5);
      DoWriteVoice(frame, bytes + 5, length - 5);
      return;
    }
    case cmAllocateVoice:
      if (!needReady(0)) return;
      log_.LogReceived(3, "cmAllocateVoice");
      DoAllocateVoice();
      return;
    case cmEraseVoiceData: {
      if (!needReady(0)) return;
      log_.LogReceived(3, "cmEraseVoiceData");
      if (length < 3) {
        SendCommandNotComplete(code, p1, ncrWrongState);
        return;
      }
      const uint16_t base = static_cast<uint16_t>(nodeAt(1));
      DoEraseVoiceData(base);
      return;
    }
    case cmGetHrdInfo:
      if (!needReady(0)) return;
      log_.LogReceived(3, "cmGetHrdInfo");
      SendHrdInfoEx();
      return;
    case cmSetNodeType: {
      if (!needReady(p1) || length < 4) return;
      const int32_t node = nodeAt(1);
      LogHex(3, Q584ReceivedPrefix + std::string("cmSetNodeType <Node") + Num(node) + ">", bytes + 3, length - 3);
      DoSetNodeType(node, bytes + 3, length - 3);
      return;
    }
    case cmFixNodesCfg: {
      if (!needReady(0)) return;
      log_.LogReceived(3, "cmFixNodesCfg");
      const std::string path = options_.NodeFilePath.empty() ? NodeTableFilePath() : options_.NodeFilePath;
      ::SaveNodes(Nodes, path, log_, SendProc());
      return;
    }
    case cmRestartProgram:
      log_.LogReceived(3, "cmRestartProgram");
      SetState(ppsReadingControllers);
      return;
    case cmEnterToLoader:
      log_.LogReceived(3, "cmEnterToLoader");
      if (state_ == ppsLoader) SendVersion();
      else SetState(ppsLoader);
      return;
    case cmResourceBlockOperation:
      ResourceBlockOperation(bytes, length);
      return;
    default:
      Log(3, Q584ReceivedPrefix + std::string("command ") + Num(code) + " not handled [HEX: " +
                 BytesToHexText(bytes, length > 16 ? 16 : length) + (length > 16 ? " ...]" : "]"));
      SendCommandNotComplete(code, p1, ncrWrongState);
      return;
  }
}

void TQ584SoftSwitch::ResourceBlockOperation(const uint8_t* bytes, int32_t length) {
  const int32_t count = AcpHolder != nullptr ? AcpHolder->GetCount() : 0;
  if (length == 1) {
    log_.LogReceived(3, "cmResourceBlockOperation [All]");
    for (uint8_t type = 0; type <= 2; ++type)
      for (int32_t c = 1; c <= count; ++c) RequestResourceStatus(AcpHolder->GetController(c), type);
  } else if (length == 2) {
    log_.LogReceived(3, "cmResourceBlockOperation [type=" + Num(bytes[1]) + "]");
    for (int32_t c = 1; c <= count; ++c) RequestResourceStatus(AcpHolder->GetController(c), bytes[1]);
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
    for (int32_t c = 1; c <= count; ++c) RequestResourceBlock(AcpHolder->GetController(c), type, mode, board);
  }
}
