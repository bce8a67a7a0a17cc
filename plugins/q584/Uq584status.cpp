/*
 * Turns node states and connection contexts into port messages and sends them through the callback
 * in the environment. ReadMember maps a context member to a node number and a stream, and the
 * context senders decide from those what to report. SendNodeStatus starts from a single node: it
 * sends a plain status, or finds the node's context with GetConnectedContext and leaves the report
 * to SendConnectedByContext. Node numbers are range-checked before they index the node table or
 * are cut to 16 bits for the wire. A report that fails its checks is dropped, in some cases with a
 * log line giving the reason.
 */
#include "plugins/q584/Uq584status.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "plugins/q584/Ouprot84.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

namespace Q584Status {

namespace {

const char* const BadNodeMessage = "BAD VALUE 'node'";
constexpr int32_t BadNodePoint = 4;

bool InNodeRange(int32_t node) { return node >= 0 && node <= Q584MaxNode; }

std::string Num(int64_t value) { return std::to_string(value); }

// One member of a context as the messages see it. For an incoming reference
// the node is the termination's plug-in tag (the node index); for an outgoing
// one the termination id is the node number. Found is false only for an
// incoming reference whose termination is gone; Node then holds the id.
struct TMemberNode {
  bool Found = false;
  int32_t Node = -1;
  TMediaStream Stream = streamNeither;  // the termination's media stream; neither when it is gone
  const TCustomMeltarTermination* Term = nullptr;
};

TMemberNode ReadMember(const TQ584StatusEnv& env, const TMeltarContext& context, int32_t index) {
  TMemberNode result;
  const tContextMember* member = context.GetMember(index);
  // An index without a member returns the defaults: not found and node -1, which InNodeRange
  // refuses.
  if (member == nullptr) return result;
  if (env.Terms != nullptr) {
    result.Term = member->RefKind == refIncoming ? env.Terms->GetIncomingTerm(context.Controller, member->TermId)
                                                 : env.Terms->GetOutgoingTerm(context.Controller, member->TermId);
  }
  if (result.Term != nullptr) result.Stream = result.Term->MediaStream;
  if (member->RefKind == refIncoming) {
    result.Found = result.Term != nullptr;
    result.Node = result.Found ? result.Term->PluginTag : member->TermId;
  } else {
    // An outgoing member counts as found even when its termination is missing, because the id
    // alone gives the node. Its stream then stays streamNeither, so callers that test IsStreamPair
    // still turn the connection down.
    result.Found = true;
    result.Node = member->TermId;
  }
  return result;
}

// At least one side must have both directions. Two listeners, or a side with streamNeither, do not
// make a connection that can be reported.
bool IsStreamPair(TMediaStream first, TMediaStream second) {
  return (first == streamBoth && second == streamBoth) || (first == streamBoth && second == streamInput) ||
         (first == streamInput && second == streamBoth);
}

// What follows the mode of msVoiceOperation without a context, by its kind.
// Some kinds have a layout but no meaning the plug-in knows.
enum class TVoiceLayout : uint8_t { Unknown, Word, ModeOnly, Byte };

constexpr size_t VoiceKindCount = 14;  // 14 and above have no layout

// Built at compile time. Kinds not set below keep the zero value, which is Unknown, so Unknown has
// to stay the first enumerator. Setting a kind of 14 or more would index past the array and fail
// to compile; raise VoiceKindCount first.
constexpr std::array<TVoiceLayout, VoiceKindCount> VoiceLayouts = [] {
  std::array<TVoiceLayout, VoiceKindCount> layouts{};
  auto set = [&](TVoiceOperationMode kind, TVoiceLayout layout) { layouts[Underlying(kind)] = layout; };
  set(TVoiceOperationMode::VoiceConnect, TVoiceLayout::Word);
  set(TVoiceOperationMode::VoiceStopped, TVoiceLayout::Word);
  set(TVoiceOperationMode::RecorderReady, TVoiceLayout::ModeOnly);
  set(TVoiceOperationMode::PromptsErased, TVoiceLayout::ModeOnly);
  set(TVoiceOperationMode::PromptAllocated, TVoiceLayout::Word);
  set(TVoiceOperationMode::PromptDataWritten, TVoiceLayout::ModeOnly);
  layouts[5] = TVoiceLayout::ModeOnly;
  layouts[6] = TVoiceLayout::ModeOnly;
  layouts[7] = TVoiceLayout::Word;
  layouts[10] = TVoiceLayout::ModeOnly;
  layouts[13] = TVoiceLayout::Byte;
  return layouts;
}();

TVoiceLayout VoiceLayoutOf(TVoiceOperationMode kind) {
  // The bound is tested before the lookup, since a kind taken from a caller's mode may lie past
  // the table.
  return Underlying(kind) < VoiceKindCount ? VoiceLayouts[Underlying(kind)] : TVoiceLayout::Unknown;
}

bool IsTalking(TNodeState state) { return state == nsAnswered || state == nsOnline; }
bool IsTalkingOrCalled(TNodeState state) { return IsTalking(state) || state == nsIncomingCall; }

// Puts the node with both directions first; true when the other one only
// listens.
bool OrderByStream(TMemberNode& first, TMemberNode& second) {
  if (first.Stream == streamInput) {
    std::swap(first, second);
    return true;
  }
  return second.Stream == streamInput;
}

// Does not check the node itself: the cast would silently cut a number above 65535, so the caller
// must have tested the range.
void SendPlain(const TQ584StatusEnv& env, uint8_t code, int32_t node) {
  TPortMessage message(code);
  message.AddWord(static_cast<uint16_t>(node));
  SendPortMessage(env.Send, env.Log, message, " <Node=" + Num(node) + ">");
}

void SendLineError(const TQ584StatusEnv& env, int32_t node, int32_t status) {
  TPortMessage message(msLineError);
  message.AddWord(static_cast<uint16_t>(node)).AddByte(static_cast<uint8_t>(status));
  SendPortMessage(env.Send, env.Log, message, " <Node=" + Num(node) + ",Error=" + Num(status) + ">");
}

}  // namespace

void SendNodeStatus(const TQ584StatusEnv& env, int32_t node) {
  if (!InNodeRange(node)) return;
  const tNodeTableElement& entry = env.Nodes[static_cast<size_t>(node)];
  // Tested ahead of the state, so a node without a usable descriptor reports the line error
  // whatever state its entry holds.
  if (!entry.Descriptor || entry.Descriptor->TypeCode() == 0) {
    SendLineError(env, node, NodeStatusNoDescriptor);
    return;
  }
  uint8_t plain = 0;
  // Only picks the code; nothing is sent until the context has been looked for below. States
  // without a message leave through default, so they never reach that lookup.
  switch (entry.State) {
    case nsOutOfService:
      SendLineError(env, node, entry.StatusCode);
      return;
    case nsIdle: plain = msOffline; break;
    case nsAnswered: plain = msAnswer; break;
    case nsOnline: plain = msOnline; break;
    case nsIncomingCall: plain = msCall; break;
    case nsBusy: plain = msBusy; break;
    case nsFree: plain = msFree; break;
    case nsReadyForNumber: plain = msReadyForNum; break;
    case nsBlocked: plain = msBlocking; break;
    default: return;  // release requested, or no state that has a message
  }
  // Once a context is found the plain message is no fallback. For a two-way pair with one node in
  // nsIncomingCall, GetConnectedContext accepts the context, but SendConnectedByContext logs it as
  // ignored (F2), and the call ends with nothing sent.
  if (IsTalkingOrCalled(entry.State)) {
    if (const TMeltarContext* context = GetConnectedContext(env, node)) {
      SendConnectedByContext(env, context);
      return;
    }
  }
  SendPlain(env, plain, node);
}

void SendIncomingCallLocked(const TQ584StatusEnv& env, int32_t node) {
  if (!InNodeRange(node)) return;
  const tNodeTableElement& entry = env.Nodes[static_cast<size_t>(node)];
  TPortMessage message(msIncomingCallLocked);
  message.AddWord(static_cast<uint16_t>(node)).AddByte(Underlying(entry.LockMode));
  SendPortMessage(env.Send, env.Log, message, " <Node=" + Num(node) + ",Mode=" + Num(Underlying(entry.LockMode)) + ">");
}

// Starts from the node's table entry and then checks that the context and both nodes' entries
// agree with it. Any mismatch gives null, without a log line, so SendNodeStatus can go on to the
// plain message.
TMeltarContext* GetConnectedContext(const TQ584StatusEnv& env, int32_t node) {
  if (!InNodeRange(node) || env.Contexts == nullptr) return nullptr;
  const tNodeTableElement& entry = env.Nodes[static_cast<size_t>(node)];
  // The descriptor supplies the controller under which the context id is looked up, so it must be
  // there first; an id of 0 or below is never looked up.
  if (!entry.Descriptor || entry.ContextId <= 0) return nullptr;
  TMeltarContext* context = env.Contexts->Find(entry.Descriptor->Controller(), entry.ContextId);
  if (context == nullptr || context->GetMemberCount() != 2 || ContextKindOf(*context) != ckNodes) return nullptr;
  const TMemberNode first = ReadMember(env, *context, 0);
  const TMemberNode second = ReadMember(env, *context, 1);
  if (!first.Found || !second.Found) return nullptr;
  // The entry's context id alone is not enough: the context must also name this node among its
  // members.
  if (first.Node != node && second.Node != node) return nullptr;
  // Both entries must record a node connection and a fitting state. The range test comes first
  // because the member's number, read from the model, is about to index the table.
  for (const TMemberNode* member : {&first, &second}) {
    if (!InNodeRange(member->Node)) return nullptr;
    const tNodeTableElement& other = env.Nodes[static_cast<size_t>(member->Node)];
    if (other.ConnectionKind != ckNodes || !IsTalkingOrCalled(other.State)) return nullptr;
  }
  return context;
}

bool GetConnectionNodes(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t& node,
                        bool& listenOnly, int32_t& otherNode) {
  if (context == nullptr || context->GetMemberCount() != 2) return false;
  TMemberNode first = ReadMember(env, *context, 0);
  TMemberNode second = ReadMember(env, *context, 1);
  if (!first.Found || !second.Found) return false;
  if (!InNodeRange(first.Node) || !InNodeRange(second.Node)) return false;
  if (!IsStreamPair(first.Stream, second.Stream)) return false;
  // The outputs are written from here on, before the states are tested. An earlier false leaves
  // them untouched, a false from the last test does not, so callers may use them only on true.
  listenOnly = OrderByStream(first, second);
  node = first.Node;
  otherNode = second.Node;
  if (listenOnly) return true;
  return IsTalking(env.Nodes[static_cast<size_t>(node)].State) &&
         IsTalking(env.Nodes[static_cast<size_t>(otherNode)].State);
}

void SendConnectedByContext(const TQ584StatusEnv& env, const TMeltarContext* context) {
  static const char* const Method = "SendConnectedByContext";
  if (context == nullptr) {
    // The last argument is a different number for each kind of failure in this method, which tells
    // the log entries apart.
    env.Log.LogCriticalError("msConnected - NO object", Method, 0);
    return;
  }
  const int32_t count = context->GetMemberCount();
  if (count > 2) {
    env.Log.LogCriticalError("msConnected - too much terminations", Method, 1);
    return;
  }
  // A context with fewer than two members has no pair to report, so it is passed over without an
  // error.
  if (count < 2) return;

  TMemberNode members[2];
  for (int32_t i = 0; i < 2; ++i) {
    members[i] = ReadMember(env, *context, i);
    // Both members must be found and in range before any table access below. The error number
    // tells them apart: 3 for the first member, 2 for the second.
    if (!members[i].Found) {
      env.Log.LogCriticalError("msConnected - NO 'node'", Method, i == 0 ? 3 : 2);
      return;
    }
    if (!InNodeRange(members[i].Node)) {
      env.Log.LogCriticalError(BadNodeMessage, Method, BadNodePoint);
      return;
    }
  }
  TMemberNode& first = members[0];
  TMemberNode& second = members[1];
  // Also catches an outgoing member whose termination is gone: it was found by its id, but its
  // stream is streamNeither.
  if (!IsStreamPair(first.Stream, second.Stream)) {
    env.Log.Log(3, std::string(Q584SentPrefix) + "IGNORE STATE CONNECTED F1 (TS_1=" + Num(Underlying(first.Stream)) +
                       ",TS_2=" + Num(Underlying(second.Stream)) + ")");
    return;
  }
  // Must come before the message is built, as the wire order carries meaning: the two-way node
  // goes first and the listener second.
  const bool listenOnly = OrderByStream(first, second);
  for (const TMemberNode* member : {&first, &second}) {
    const TNodeState state = env.Nodes[static_cast<size_t>(member->Node)].State;
    // A listen-only connection is also reported while a node is still in nsIncomingCall; a two-way
    // one needs both nodes answered or online.
    const bool reportable = listenOnly ? IsTalkingOrCalled(state) : IsTalking(state);
    if (!reportable) {
      env.Log.Log(3, std::string(Q584SentPrefix) + "IGNORE STATE CONNECTED " + (listenOnly ? "F3" : "F2") +
                         " (Node=" + Num(member->Node) + ",Status=" + Num(Underlying(state)) + ")");
      return;
    }
  }
  TPortMessage message(msConnected);
  message.AddWord(static_cast<uint16_t>(first.Node)).AddWord(static_cast<uint16_t>(second.Node));
  // Two-way connections end after five bytes, so the length also tells the forms apart. If node 5
  // listens to node 300, the bytes after the code are 2C 01, 05 00, 01, whichever member came
  // first.
  if (listenOnly) message.AddByte(1);
  SendPortMessage(env.Send, env.Log, message,
                  " <Node=" + Num(first.Node) + ",NodeTo=" + Num(second.Node) + ",Mode=" + Num(listenOnly) + ">");
}

void SendOperConnectedByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t oper) {
  static const char* const Method = "SendOperConnectedByContext";
  // The operator indexes the node table and goes on the wire.
  if (!InNodeRange(oper)) {
    env.Log.LogCriticalError(BadNodeMessage, Method, BadNodePoint);
    return;
  }
  // No context means the operator was disconnected. The message then stops after the operator's
  // number, and a node without a descriptor or of a type that is not permanent sends nothing.
  if (context == nullptr) {
    const tNodeTableElement& entry = env.Nodes[static_cast<size_t>(oper)];
    if (!entry.Descriptor || !IsPermanentNodeType(entry.Descriptor->TypeCode())) return;
    TPortMessage message(msOperConnected);
    message.AddWord(static_cast<uint16_t>(oper));
    SendPortMessage(env.Send, env.Log, message, " <Oper=" + Num(oper) + ",Mode=Disconnect>");
    return;
  }
  const int32_t count = context->GetMemberCount();
  if (count > 2) {
    env.Log.LogCriticalError("msOperConnected - too much terminations", Method, 0);
    return;
  }
  if (count < 2) return;

  TMemberNode members[2];
  for (int32_t i = 0; i < 2; ++i) {
    // Unlike SendConnectedByContext, a missing member is logged but does not end the call. Streams
    // and states play no part here either.
    members[i] = ReadMember(env, *context, i);
    // The termination id stands in for the node of a vanished termination.
    if (!members[i].Found) env.Log.LogCriticalError("msOperConnected - NO 'node'", Method, i == 0 ? 3 : 2);
  }
  // With members 20 and 7 and operator 7, the second is the operator, so 20 is sent. In all other
  // cases the second member is taken.
  const int32_t other = members[1].Node == oper ? members[0].Node : members[1].Node;
  if (!InNodeRange(other)) {
    env.Log.LogCriticalError(BadNodeMessage, Method, BadNodePoint);
    return;
  }
  TPortMessage message(msOperConnected);
  message.AddWord(static_cast<uint16_t>(oper)).AddWord(static_cast<uint16_t>(other));
  SendPortMessage(env.Send, env.Log, message, " <Oper=" + Num(oper) + ",NodeTo=" + Num(other) + ",Mode=0>");
}

void SendConfInfoByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t conference) {
  static const char* const Method = "SendConfInfoByContext";
  // Bit 7 of the byte says "no context": a larger number cannot be told apart.
  if (conference < 0 || conference > Q584MaxConference) {
    env.Log.LogCriticalError("BAD VALUE 'conference'", Method, 2);
    return;
  }
  // Fills the place of a member whose node cannot be named, so the message still holds one word
  // per member, in member order.
  constexpr uint16_t NoNode = 0xFFFF;
  TPortMessage message(msConferenceInfo);
  std::string nodes;
  if (context != nullptr) {
    message.AddByte(static_cast<uint8_t>(conference));
    // A context without members still sends its conference byte, with no nodes after it.
    const int32_t count = context->GetMemberCount();
    for (int32_t i = 0; i < count; ++i) {
      const TMemberNode member = ReadMember(env, *context, i);
      uint16_t value = NoNode;
      if (!member.Found) {
        env.Log.LogCriticalError("msConferenceInfo - NO 'node'", Method, 0);
      } else if (!InNodeRange(member.Node)) {
        env.Log.LogCriticalError(BadNodeMessage, Method, 1);
      } else {
        value = static_cast<uint16_t>(member.Node);
      }
      message.AddWord(value);
      if (i > 0) nodes += ",";
      // The signed cast makes the placeholder appear as -1 in the log instead of 65535.
      nodes += Num(static_cast<int16_t>(value));
    }
  } else {
    // Conference 5 goes out as 133. With 127 as the highest number the sum is at most 255 and fits
    // the byte.
    message.AddByte(static_cast<uint8_t>(conference + 128));
  }
  // Logs the byte as sent, so conference 5 without a context appears as ConfID=133.
  SendPortMessage(env.Send, env.Log, message, " <ConfID=" + Num(message.At(1)) + ",Nodes=[" + nodes + "]>");
}

void SendVoiceOperationByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t value,
                                 TVoiceOperationMode mode) {
  static const char* const Method = "SendVoiceOperationByContext";
  // The kind selects the layout and the checks, while the wire and the log carry the mode as the
  // caller gave it.
  const TVoiceOperationMode kind = VoiceKind(mode);
  const std::string unknownMode = "msVoiceConnected - unknown mode=" + Num(Underlying(mode));
  // These kinds carry the node that was connected to or left a player.
  const bool carriesNode = kind == TVoiceOperationMode::VoiceConnect || kind == TVoiceOperationMode::VoiceStopped;

  // Shared by the paths with and without a context. Only the kinds that carry a node have their
  // value range-checked; for other kinds it is cut to 16 bits as it stands.
  auto sendWord = [&] {
    if (carriesNode && !InNodeRange(value)) {
      env.Log.LogCriticalError(BadNodeMessage, Method, BadNodePoint);
      return;
    }
    TPortMessage message(msVoiceOperation);
    message.AddByte(Underlying(mode)).AddWord(static_cast<uint16_t>(value));
    SendPortMessage(env.Send, env.Log, message, " <Mode=" + Num(Underlying(mode)) + ",Node=" + Num(value) + ">");
  };

  // Without a context the layout table alone decides what follows the mode, and kinds it does not
  // know are logged instead of sent.
  if (context == nullptr) {
    switch (VoiceLayoutOf(kind)) {
      case TVoiceLayout::Word:
        sendWord();
        return;
      case TVoiceLayout::ModeOnly: {
        TPortMessage message(msVoiceOperation);
        message.AddByte(Underlying(mode));
        SendPortMessage(env.Send, env.Log, message, " <Mode=" + Num(Underlying(mode)) + ">");
        return;
      }
      case TVoiceLayout::Byte: {
        TPortMessage message(msVoiceOperation);
        message.AddByte(Underlying(mode)).AddByte(static_cast<uint8_t>(value));
        SendPortMessage(env.Send, env.Log, message, " <Mode=" + Num(Underlying(mode)) + ",Node=" + Num(value) + ">");
        return;
      }
      case TVoiceLayout::Unknown:
        env.Log.LogCriticalError(unknownMode, Method, 3);
        return;
    }
    return;
  }

  // With a context the members only decide whether the message may go out. The node on the wire is
  // the caller's value, not one read from the context.
  const int32_t count = context->GetMemberCount();
  if (count > 2) {
    env.Log.LogCriticalError("msVoiceConnected - too much terminations", Method, 2);
    return;
  }
  if (count < 2) return;
  const TMemberNode first = ReadMember(env, *context, 0);
  if (!first.Found) {
    env.Log.LogCriticalError("msVoiceOperation - NO 'node'", Method, 0);
    return;
  }
  // The second member is looked up only when the first is a player; otherwise finding the first is
  // enough.
  if (first.Term != nullptr && first.Term->Kind == termKindPlayer && !ReadMember(env, *context, 1).Found) {
    env.Log.LogCriticalError("msVoiceOperation - NO 'node'", Method, 1);
    return;
  }
  // With a context only the connect and stop kinds are sent. Other kinds are logged as unknown
  // here, even those that have a layout in the table.
  if (!carriesNode) {
    env.Log.LogCriticalError(unknownMode, Method, 3);
    return;
  }
  sendWord();
}

}  // namespace Q584Status
