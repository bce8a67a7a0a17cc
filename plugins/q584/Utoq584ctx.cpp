// The Q584 plug-in's contexts: the nodes of their members, each node's wait
// list, the reports of the nodes' terminations about their contexts, and the
// create and destroy replies. A command and the reports about the context it
// requested arrive in any order; the wait list puts them back in order.
#include <string>

#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

namespace {

// The bound is the table's size, so it is exclusive here.
bool IsNode(int32_t node) { return node >= 0 && node < NodeTableSize; }

std::string Num(int64_t value) { return std::to_string(value); }

// The command that a waiting entry of this kind answers when its context fails.
uint8_t CommandOfKind(TContextKind kind) {
  // Kinds without a command give 0. A conference is answered with its info instead, and an
  // operator's peer stays silent because the operator's own entry carries the refusal.
  switch (kind) {
    case ckOperator:
      return cmOperConnect;
    case ckNodes:
      return cmConnect;
    case ckVoice:
      return cmConnectVoice;
    default:
      return 0;
  }
}

constexpr int32_t ReleaseCauseNormal = 16;

}  // namespace

// For a termination that is not incoming the id is itself the node number. An incoming one carries
// its node in PluginTag, and -1 means it is no longer held.
int32_t TQ584SoftSwitch::GetNodeByMember(int32_t controller, int32_t termId, TRefKind refKind) const {
  if (refKind != refIncoming) return termId;
  const TCustomMeltarTermination* term =
      TermHolder != nullptr ? TermHolder->GetIncomingTerm(controller, termId) : nullptr;
  return term != nullptr ? term->PluginTag : -1;
}

// ---------------------------------------------------------------- wait list

bool TQ584SoftSwitch::GetFirstWaitConnectionElement(int32_t node, tWaitEntry& entry) {
  if (!IsNode(node) || !WaitListFirst(Nodes[node].WaitList, entry)) return false;
  // The id is logged as low byte, then high byte: context 300 shows as 44 1.
  Log(3, "#Q584 SYSTEM(DEBUG CONN)# GetFirstWaitConnectionElement [WE " + Num(entry.ContextId & 0xFF) + " " +
             Num(entry.ContextId >> 8) + " " + Num(Underlying(entry.Kind)) + "]");
  Log(3, "#Q584 SYSTEM(DEBUG CONN)# GetFirstWaitConnectionElement <Context=" + Num(entry.ContextId) + ">");
  return true;
}

bool TQ584SoftSwitch::GetLastWaitConnectionElement(int32_t node, tWaitEntry& entry) const {
  return IsNode(node) && WaitListLast(Nodes[node].WaitList, entry);
}

// Queues the join the node expects next. Entries are met in order, so this must follow any empty
// entry for the context being left.
void TQ584SoftSwitch::AddWaitConnectionElement(int32_t node, const tWaitEntry& entry) {
  if (!IsNode(node)) return;
  WaitListAdd(Nodes[node].WaitList, entry);
  // The command queuing it is answered when the entry is met.
  if (running_) owedAnswers_.AddWaitEntry(*running_, node, entry, Nodes);
}

// Queues an expected leave, met by a report of context 0. Unlike a join it is not registered as an
// owed answer.
void TQ584SoftSwitch::AddEmptyWaitConnectionElement(int32_t node) {
  if (IsNode(node)) WaitListAddEmpty(Nodes[node].WaitList);
}

void TQ584SoftSwitch::DeleteFirstWaitConnectionElement(int32_t node) {
  if (IsNode(node)) WaitListDeleteFirst(Nodes[node].WaitList);
}

void TQ584SoftSwitch::DropContextFromWaitLists(int32_t contextId, bool notify) {
  // Id 0 names the empty entries, which no context owns.
  if (contextId <= 0 || contextId > 0xFFFF) return;
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& node = Nodes[n];
    if (node.Descriptor == nullptr || node.WaitList.empty()) continue;
    for (TContextKind kind : WaitListRemoveContext(node.WaitList, static_cast<uint16_t>(contextId))) {
      const uint8_t command = CommandOfKind(kind);
      if (!notify || command == 0) continue;
      // Both nodes of a failed connection wait for the same context, but the command gets one
      // refusal. If nodes 5 and 9 wait as ckNodes, only 5 is named. A peer's entry yields command
      // 0 and leaves the refusal to the operator's.
      notify = false;
      SendCommandNotComplete(command, static_cast<uint8_t>(n & 0xFF), ncrNoTermination);
    }
  }
}

// ---------------------------------------------------------------- reports

void TQ584SoftSwitch::ProcessContextState(TCustomMeltarTermination* term, int32_t node, int32_t contextRef) {
  // Sorts a termination's report by the front of the node's wait list: the context expected there
  // is a join, 0 against an empty entry is an expected leave, and 0 without one is an unexpected
  // leave. A report of some other context changes nothing.
  if (term == nullptr || !IsNode(node) || Nodes[node].Descriptor == nullptr) return;
  tNodeTableElement& entry = Nodes[node];
  const int32_t controller = entry.Descriptor->Controller();
  const TQ584StatusEnv env = StatusEnv();

  // The node left a voice connection: the listener is told, and a node that
  // was taken out of it by a release reports its status.
  auto leaveVoice = [&]() {
    Q584Status::SendVoiceOperationByContext(env, nullptr, node, TVoiceOperationMode::VoiceStopped);
    if (TestNodeFlag(entry.Flags, nfLeftVoice) != 0) {
      SendNodeStatus(node);
      SetNodeFlag(entry.Flags, nfLeftVoice, false);
    }
    SetNodeFlag(entry.Flags, nfAnsweredFromVoice, false);
  };
  auto findContext = [&](int32_t id) -> TMeltarContext* {
    return id > 0 && ContextHolder != nullptr ? ContextHolder->Find(controller, id) : nullptr;
  };

  tWaitEntry first;
  const bool waiting = GetFirstWaitConnectionElement(node, first);

  if (waiting && first.ContextId == contextRef && contextRef != 0) {
    // An expected join.
    if (entry.ConnectionKind == ckConference) {
      // The termination can pass from a conference to its new context without a leave being
      // reported in between, so the old conference drops the member and is reported here.
      if (TMeltarContext* present = findContext(entry.ContextId)) {
        present->RemoveMember(term->Id, term->RefKind);
        Q584Status::SendConfInfoByContext(env, present, ConferenceOfContextId(present->ContextId));
      }
    }
    TMeltarContext* context = findContext(contextRef);
    if (context == nullptr) {
      // The context went away before the join was reported. The entry is still consumed, or it
      // would block every later one of this node.
      LogCriticalError("LOST RESOURCE CONTEXT \xE2\x84\x96" + Num(contextRef), "ProcessContextState", 0);
      entry.ConnectionKind = ckNone;
      entry.ContextId = 0;
      DeleteFirstWaitConnectionElement(node);
      return;
    }
    // Copied because the loop in consume overwrites first with the next entry.
    const TContextKind kind = first.Kind;
    entry.ConnectionKind = kind;
    entry.ContextId = contextRef;
    context->AddTermination(term);
    if (kind == ckConference) {
      // The mode is the one its last add asked for: a report may come before
      // the controller has taken a later add.
      if (tContextMember* member = context->FindMember(term->Id, term->RefKind))
        member->Stream = entry.ConferenceStream;
    }

    // A two-member connection counts as made once both have reported and media flows. Until then
    // the entry stays at the front, and the next report of the same context tries again.
    // Conferences do not wait for this.
    const bool complete = context->GetMemberCount() == 2 && term->MediaStream != streamNeither;
    // Reports once and consumes the entry, again for every entry after it
    // that names the same context.
    auto consume = [&](auto&& report) {
      do {
        report();
        DeleteFirstWaitConnectionElement(node);
      } while (GetFirstWaitConnectionElement(node, first) && first.ContextId == contextRef);
    };
    switch (kind) {
      case ckOperator:
      case ckOperatorPeer:
        if (!complete) break;
        consume([&] {
          // The peer's entry is consumed without a message; the operator's produces the answer.
          if (kind == ckOperator) Q584Status::SendOperConnectedByContext(env, context, node);
        });
        break;
      case ckNodes:
        if (!complete) break;
        if (entry.FaxMode != TFaxMode::Off) SendModemOperation(node, TModemMessageMode::FaxProgress, nullptr);
        consume([&] { Q584Status::SendConnectedByContext(env, context); });
        break;
      case ckConference:
        consume([&] { Q584Status::SendConfInfoByContext(env, context, ConferenceOfContextId(contextRef)); });
        break;
      case ckVoice:
        if (!complete) break;
        consume([&] {
          Q584Status::SendVoiceOperationByContext(env, context, node, TVoiceOperationMode::VoiceConnect);
        });
        break;
      default:
        DeleteFirstWaitConnectionElement(node);
        break;
    }
    return;
  }

  // Equal non-zero ids were handled above, so here the report is 0 and the front entry is an empty
  // one.
  if (waiting && first.ContextId == contextRef) {
    // An expected leave.
    TMeltarContext* present = findContext(entry.ContextId);
    // The context was looked up just before, as clearing the id loses the way to it.
    entry.ConnectionKind = ckNone;
    entry.ContextId = 0;
    switch (present != nullptr ? ContextKindOf(*present) : ckNone) {
      case ckNodes:
        // The flag suppresses a single status report and is then spent.
        if (TestNodeFlag(entry.Flags, nfAnsweredFromNodes) != 0) {
          SetNodeFlag(entry.Flags, nfAnsweredFromNodes, false);
        } else {
          SendNodeStatus(node);
        }
        break;
      case ckConference:
        present->RemoveMember(entry.TermId, term->RefKind);
        Q584Status::SendConfInfoByContext(env, present, ConferenceOfContextId(present->ContextId));
        SendNodeStatus(node);
        break;
      case ckVoice:
        leaveVoice();
        break;
      default:
        SendNodeStatus(node);
        break;
    }
    DeleteFirstWaitConnectionElement(node);
    // One report of context 0 settles all empty entries in a row, each with its own status. From
    // the list empty, empty, 300 it leaves 300 as the next expected join.
    while (GetFirstWaitConnectionElement(node, first) && first.IsEmpty()) {
      SendNodeStatus(node);
      DeleteFirstWaitConnectionElement(node);
    }
    return;
  }

  // Reached when nothing is waiting or when the front entry names a context still to come. That
  // entry is kept.
  if (entry.ContextId > 0 && contextRef == 0) {
    // The termination left a context the node did not expect to leave.
    TMeltarContext* present = findContext(entry.ContextId);
    entry.ContextId = 0;
    const TContextKind kind = entry.ConnectionKind;
    switch (kind) {
      case ckOperator:
        Q584Status::SendOperConnectedByContext(env, nullptr, node);
        break;
      case ckNodes:
        SendNodeStatus(node);
        break;
      case ckConference:
        if (present != nullptr) {
          present->RemoveMember(entry.TermId, term->RefKind);
          Q584Status::SendConfInfoByContext(env, present, ConferenceOfContextId(present->ContextId));
        }
        break;
      case ckVoice:
        leaveVoice();
        break;
      default:
        break;
    }
    if (kind == ckNone && IsPermanentNodeType(entry.Descriptor->TypeCode()) && term->ReleaseSent == 0) {
      // A permanent node out of every context has lost its media: start over.
      term->ReleaseCause = ReleaseCauseNormal;
      bool sent = false;
      term->RequestRelease(sent);
    }
    entry.ConnectionKind = ckNone;
  }
}

// ---------------------------------------------------------------- replies

void TQ584SoftSwitch::ProcessContext_create(TMeltarContext* context, bool flag) {
  // A created conference is answered here. The success of other contexts is left to the
  // terminations' reports, while a failure is cleaned up here for both.
  if (context == nullptr) return;
  const int32_t id = context->ContextId;
  if (flag) {
    if (IsConferenceContextId(id)) Q584Status::SendConfInfoByContext(StatusEnv(), context, ConferenceOfContextId(id));
    return;
  }
  Log(3, "#VRQ SYSTEM# >> FAIL to create " + Num(id) + " context for Q584 [node count wait to connect " +
             Num(context->GetMemberCount()) + "]");
  bool notify = false;
  if (IsConferenceContextId(id)) {
    Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, ConferenceOfContextId(id));
  } else {
    // A failed voice context has no more use for its player, so the player's release is requested
    // as well.
    if (ContextKindOf(*context) == ckVoice && context->Player != nullptr) {
      context->Player->ReleaseCause = 0;
      bool sent = false;
      context->Player->RequestRelease(sent);
    }
    notify = true;
  }
  // The entries go before the id is freed: once the id is given out again, an old entry would
  // match the new context.
  DropContextFromWaitLists(id, notify);
  ForgetContext(context);
}

void TQ584SoftSwitch::ProcessContext_destroy(TMeltarContext* context, bool flag) {
  // A refused destroy changes nothing; the context stays stored with its id in use.
  if (context == nullptr || !flag) return;
  const int32_t id = context->ContextId;
  const bool conference = IsConferenceContextId(id);
  if (conference) Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, ConferenceOfContextId(id));
  // Nodes still waiting to join a destroyed connection have their command refused. For a
  // conference the info sent above is the answer.
  DropContextFromWaitLists(id, !conference);
  ForgetContext(context);
}

// Frees the id and drops the stored context. Callers must not use the context afterwards; id and
// controller are copied first for that reason.
void TQ584SoftSwitch::ForgetContext(TMeltarContext* context) {
  const int32_t id = context->ContextId;
  const int32_t controller = context->Controller;
  TMeltarContext* held = ContextHolder != nullptr ? ContextHolder->Find(controller, id) : nullptr;
  if (held != nullptr && held != context) {
    // Another context holds the key now: its id and its object stay.
    Log(3, "#Q584 SYSTEM# context " + Num(id) + " of controller " + Num(controller) + " is not the one held");
    return;
  }
  // Also done when nothing is stored under the key, so the id does not stay taken.
  ContextIDs.FreeID(id);
  if (IsConferenceContextId(id) && controller == ConferenceController) pendingAdds_[ConferenceOfContextId(id)].clear();
  if (held != nullptr) ContextHolder->Remove(controller, id);
}
