#pragma once
// The messages that tell the Q584 control program what state a node is in and
// who is connected to whom: node status, msConnected, msOperConnected,
// msConferenceInfo, msVoiceOperation and msIncomingCallLocked. Each goes to
// every client and is logged at level 3 as ">> " + its name + its fields.
//
// The plug-in owns everything these operations read; it hands them in through
// TQ584StatusEnv on each call and forwards its own methods of the same names,
// for example
//   void TQ584SoftSwitch::SendNodeStatus(int32_t node) {
//     Q584Status::SendNodeStatus(StatusEnv(), node);
//   }
// with StatusEnv() returning {Nodes, TermHolder, ContextHolder, SendProc(), log_}.
// Nothing here changes the node table, a holder, a context or a termination.
//
// A node number that cannot name a node (outside 0-511) never reaches the
// wire: a caller's node is dropped silently where the caller has checked it
// already, a node read from the model is logged as a critical error.
#include <cstdint>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584log.h"
#include "plugins/q584/Uq584nodes.h"
#include "plugins/q584/Uq584packet.h"

class TMeltarContext;
class TTermHolder;
class TContextHolder;

struct TQ584StatusEnv {
  const TNodeTable& Nodes;
  const TTermHolder* Terms;        // null: no termination is found
  const TContextHolder* Contexts;  // null: no context is found
  TQ584SendProc Send;              // to all clients
  const TQ584Log& Log;
};

namespace Q584Status {

// The status message of the node's state; a node joined with another one in
// an answered, online or incoming-call state reports msConnected instead. A
// node without descriptor, or of type 0, reports msLineError 197. Nothing for
// a node outside 0-511, or in state 9.
void SendNodeStatus(const TQ584StatusEnv& env, int32_t node);

// msIncomingCallLocked [21][node][lock mode]; nothing for a node outside 0-511.
void SendIncomingCallLocked(const TQ584StatusEnv& env, int32_t node);

// The node's two-node connection context, when both its nodes are in it and
// in an answered, online or incoming-call state; otherwise null.
TMeltarContext* GetConnectedContext(const TQ584StatusEnv& env, int32_t node);

// The nodes of a two-member connection: node is the one with both directions,
// listenOnly is set when the other one only listens. False when the context
// cannot be reported as msConnected.
bool GetConnectionNodes(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t& node,
                        bool& listenOnly, int32_t& otherNode);

// msConnected [9][node][other node], then [1] when listen-only.
void SendConnectedByContext(const TQ584StatusEnv& env, const TMeltarContext* context);

// msOperConnected [10][operator][other node]; without a context the
// disconnect form [10][operator] for an operator node of a permanent type.
void SendOperConnectedByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t oper);

// msConferenceInfo [16][conference][node of each member]; without a context
// [16][conference + 128]. Conference numbers are 0-127.
void SendConfInfoByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t conference);

// msVoiceOperation [18][mode] and the value the mode's kind carries
// (VoiceKind): a 16-bit node or voice number, one byte, or nothing.
void SendVoiceOperationByContext(const TQ584StatusEnv& env, const TMeltarContext* context, int32_t value,
                                 TVoiceOperationMode mode);

}  // namespace Q584Status
