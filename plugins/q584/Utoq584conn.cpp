// Connections and conferences of the Q584 plug-in: two nodes joined, an
// operator joined with a node, and conferences on controller 1 that nodes
// join and leave. The commands request contexts and queue the nodes' wait
// entries; the terminations' reports complete them (Utoq584ctx.cpp).
#include <string>

#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Uq584status.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

namespace {

std::string Num(int64_t value) { return std::to_string(value); }

// The upper bound is inclusive, so Q584MaxNode is itself a valid node. Test a number with this
// before it indexes Nodes.
bool InNodeRange(int32_t node) { return node >= 0 && node <= Q584MaxNode; }

// Refusals carry one byte of the number, so a larger node is cut: 300 (0x12C) is reported as 44.
uint8_t Low(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

// ---------------------------------------------------------------- terminations

TCustomMeltarTermination* TQ584SoftSwitch::ActivateTermByNode(int32_t node) {
  // Gives the node a termination according to its state, or returns null when it can not have one
  // now. Callers must test the result in every case, since the lookup after a seizure can come
  // back empty too.
  if (!InNodeRange(node) || !Nodes[node].Descriptor) return nullptr;
  const tNodeTableElement& entry = Nodes[node];
  switch (entry.State) {
    case nsIdle:
    case nsOnline:
    case nsIncomingCall:
      // Permanent nodes get their termination created directly. Other types go through a seizure,
      // whose second argument is false only for a node already online, and the termination is then
      // looked up in the node table.
      if (IsPermanentNodeType(entry.Descriptor->TypeCode())) return CreatePermanentTerm(node);
      Q584ProsessSeizure(node, entry.State != nsOnline);
      return GetNodeTerm(node);
    case nsAnswered:
    case nsBusy:
    case nsFree:
    case nsReadyForNumber:
      // In these states the node should already own a termination, so being asked for a new one
      // means the old one was lost. It is logged and nothing is created.
      LogCriticalError("LOST RESOURCE NODE №" + Num(node), "ActivateTermByNode", 0);
      return nullptr;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------- two nodes

void TQ584SoftSwitch::DoConnect(int32_t node, int32_t node2, uint8_t mode) {
  Log(3, "#Q584 SYSTEM# << cmConnect <Node1=" + Num(node) + ">," + "<Node2=" + Num(node2) + ">," + "<mode=" +
             Num(mode) + ">");
  // The range tests come first because the descriptor tests index the table. Whichever node is at
  // fault, the refusal names the first.
  if (InNodeRange(node) && InNodeRange(node2) && Nodes[node].Descriptor && Nodes[node2].Descriptor) {
    ConnectNodes(false, node, mode, node2);
  } else {
    SendCommandNotComplete(cmConnect, Low(node), ncrNodeNotConfigured);
  }
}

void TQ584SoftSwitch::DoOperConnect(int32_t oper, int32_t node, uint8_t mode) {
  Log(3, "#Q584 SYSTEM# << cmOperConnect <Oper=" + Num(oper) + ">," + "<Node2=" + Num(node) + ">," + "<mode=" +
             Num(mode) + ">");
  // The operator must be a node of a permanent type; the other node may be of any configured type.
  if (InNodeRange(oper) && InNodeRange(node) && Nodes[oper].Descriptor && Nodes[node].Descriptor &&
      IsPermanentNodeType(Nodes[oper].Descriptor->TypeCode())) {
    // The arguments change places here: the node becomes member a and the operator member c, which
    // is why ConnectNodes names c in its operator refusals.
    ConnectNodes(true, node, mode, oper);
  } else {
    SendCommandNotComplete(cmOperConnect, Low(oper), ncrNodeNotConfigured);
  }
}

// Joins a and c in a new context in four steps: find or activate both terminations, leave the
// present contexts, request the new context, and queue a wait entry for each node. Success is not
// reported here; ProcessContextState does that when the terminations report the new context id.
// With oper set, c is the operator.
void TQ584SoftSwitch::ConnectNodes(bool oper, int32_t a, uint8_t mode, int32_t c) {
  if (!InNodeRange(a) || !InNodeRange(c) || !Nodes[a].Descriptor || !Nodes[c].Descriptor) return;
  if (a == c) {
    // One termination can not be both members; its second wait entry would
    // never be met and would hold up every later report of the node.
    if (oper) SendCommandNotComplete(cmOperConnect, Low(c), ncrBadParameters);
    else SendCommandNotComplete(cmConnect, Low(a), ncrBadParameters);
    return;
  }
  // Whether the second node (the operator) only hears the first; and whether
  // the nodes' incoming calls are answered, for cmConnect alone.
  const bool secondListens = oper ? static_cast<TOperConnectMode>(mode) != TOperConnectMode::OperatorSpeaks
                                  : static_cast<TConnectMode>(mode) == TConnectMode::SecondListens;
  const bool answersCalls = !oper && static_cast<TConnectMode>(mode) == TConnectMode::Both;
  // The answer when the connection fails for want of a termination, a place or a sent request: the
  // program learns where both nodes stand instead of getting a refusal.
  auto statusOfBoth = [&] {
    SendNodeStatus(a);
    SendNodeStatus(c);
  };
  // A termination whose release has been sent still exists but is on its way out, so it counts as
  // absent.
  auto usable = [](const TCustomMeltarTermination* term) { return term != nullptr && term->ReleaseSent == 0; };

  TCustomMeltarTermination* termA = GetNodeTerm(a);
  // An operator is joined only with a node that already has a usable termination; for cmConnect a
  // missing one is activated.
  if (!usable(termA)) {
    if (oper) {
      SendCommandNotComplete(cmOperConnect, Low(c), ncrBadParameters);
      return;
    }
    termA = ActivateTermByNode(a);
    if (termA == nullptr) {
      statusOfBoth();
      return;
    }
  } else if (Nodes[a].State == nsIncomingCall && answersCalls) {
    termA = ActivateTermByNode(a);  // answers the call
    if (termA == nullptr) {
      statusOfBoth();
      return;
    }
  }

  TCustomMeltarTermination* termC = GetNodeTerm(c);
  // The second node is activated for both commands, so an operator without a termination gets one
  // here. An incoming call on it is answered only in mode Both of cmConnect.
  if (!usable(termC) || (Nodes[c].State == nsIncomingCall && answersCalls)) {
    termC = ActivateTermByNode(c);
    if (termC == nullptr) {
      statusOfBoth();
      return;
    }
  }

  // Both present contexts are looked up before either node leaves its own.
  int32_t idA = -1, idC = -1;
  TContextKind kindA = ckNone, kindC = ckNone;
  TMeltarContext* contextA = GetNodeContext(a, idA, kindA);
  TMeltarContext* contextC = GetNodeContext(c, idC, kindC);
  // A conference outlives the node, so only its member is detached; any other context is destroyed
  // as a whole. The empty wait entry stands for the coming report of context 0. Without it, that
  // report would not match the front of the list and the join queued behind it would be held up.
  // If no destroy request went out, no report will come, so the node's fields are cleared at once.
  auto leave = [&](int32_t node, TMeltarContext* context, int32_t id) {
    if (context == nullptr) return;
    if (ContextKindOf(*context) == ckConference) {
      RemoveNodeFromConf(ConferenceOfContextId(id), node);
      AddEmptyWaitConnectionElement(node);
      return;
    }
    bool sent = false;
    context->RequestDestroy(sent);
    if (sent) {
      AddEmptyWaitConnectionElement(node);
    } else {
      Nodes[node].ConnectionKind = ckNone;
      Nodes[node].ContextId = 0;
    }
  };
  leave(a, contextA, idA);
  leave(c, contextC, idC);

  const int32_t id = ContextIDs.AllocateContextID();
  if (id < 0) {
    if (oper) SendCommandNotComplete(cmOperConnect, Low(c), ncrBadParameters);
    else SendCommandNotComplete(cmConnect, Low(a), ncrBadParameters);
    return;
  }
  // The context is stored under the first node's controller and its id, the same pair by which
  // reports and replies look it up.
  const int32_t controller = Nodes[a].Descriptor->Controller();
  auto* context = new TMeltarContext(id, controller);
  SetContextKind(*context, oper ? ckOperator : ckNodes);
  context->AddTermination(termA);
  context->AddTermination(termC);
  // Until Add succeeds the context belongs to this method, so the failure path deletes it and
  // gives the id back.
  if (ContextHolder == nullptr || !ContextHolder->Add(controller, id, context)) {
    // Nowhere to keep it: no reply could ever find it.
    LogCriticalError("NO PLACE FOR CONTEXT " + Num(id), "ConnectNodes", 1);
    delete context;
    ContextIDs.FreeID(id);
    statusOfBoth();
    return;
  }
  // The streams are set before the create request, while both members are still listed. For
  // example, cmOperConnect with any mode but OperatorSpeaks gives the node streamBoth and the
  // operator streamInput.
  if (tContextMember* member = context->FindMember(termA->Id, termA->RefKind)) member->Stream = streamBoth;
  if (tContextMember* member = context->FindMember(termC->Id, termC->RefKind))
    member->Stream = secondListens ? streamInput : streamBoth;

  bool sent = false;
  context->RequestCreate(sent);
  if (sent) {
    // Each member comes back as its termination reports the context.
    context->RemoveMember(termA->Id, termA->RefKind);
    // Emptying the list makes the member count a count of arrivals: 1 after the first report, 2
    // after the second. ProcessContextState takes 2 as the sign that the connection stands.
    context->RemoveMember(termC->Id, termC->RefKind);
    // Under an operator the node waits as ckOperatorPeer, a kind that is consumed without a
    // message, so the operator's entry alone produces the answer.
    AddWaitConnectionElement(a, {static_cast<uint16_t>(id), oper ? ckOperatorPeer : ckNodes});
    AddWaitConnectionElement(c, {static_cast<uint16_t>(id), oper ? ckOperator : ckNodes});
    return;
  }
  // The request did not go, so no reply will clean up: the id and the stored context are released
  // here and no wait entry is queued.
  statusOfBoth();
  ContextIDs.FreeID(id);
  ContextHolder->Remove(controller, id);
}

// Runs for the 3-byte form of cmOperConnect, hence that code in the refusal.
void TQ584SoftSwitch::DoOperDisconnect(int32_t oper) {
  Log(3, "#Q584 SYSTEM# << cmOperDisconnect <Oper=" + Num(oper) + ">");
  if (!InNodeRange(oper) || !Nodes[oper].Descriptor || !IsPermanentNodeType(Nodes[oper].Descriptor->TypeCode())) {
    SendCommandNotComplete(cmOperConnect, Low(oper), ncrNodeNotConfigured);
    return;
  }
  const tNodeTableElement& entry = Nodes[oper];
  TMeltarContext* context =
      ContextHolder != nullptr ? ContextHolder->Find(entry.Descriptor->Controller(), entry.ContextId) : nullptr;
  // Only a context of operator kind is torn down. An operator that is in none, or in a conference,
  // is answered at once as not connected.
  if (context != nullptr && ContextKindOf(*context) == ckOperator) {
    bool sent = false;
    context->RequestDestroy(sent);
    // Answered when the operator's termination reports it left.
    if (sent) OweMessage<cmOperConnect>(msOperConnected, static_cast<uint16_t>(oper));
    return;
  }
  Q584Status::SendOperConnectedByContext(StatusEnv(), nullptr, oper);
}

// ---------------------------------------------------------------- conferences

namespace {

// Conference numbers above the protocol's range would name connection ids.
TMeltarContext* FindConference(const TContextHolder* holder, int32_t controller, int32_t conference) {
  // Null also covers a missing holder. Callers treat it as a conference that does not exist and
  // answer with conference info that has no context.
  if (holder == nullptr || conference < 0 || conference > Q584MaxConference) return nullptr;
  return holder->Find(controller, ContextIdOfConference(conference));
}

// True for a conference number; any other is refused (reason 4), so the
// control program is not left waiting for an answer.
bool IsConferenceNumber(TQ584SoftSwitch& q, uint8_t code, int32_t conference) {
  if (conference >= 0 && conference <= Q584MaxConference) return true;
  q.SendCommandNotComplete(code, static_cast<uint8_t>(conference & 0xFF), ncrNodeNotConfigured);
  return false;
}

}  // namespace

// Requests a conference context and, once it is stored, leaves the answer to the create reply. Any
// failure is answered at once with info that has no context, under the number Q584MaxConference,
// since no number was obtained or kept.
void TQ584SoftSwitch::DoCreateConference() {
  Log(3, "#Q584 SYSTEM# << cmCreateConference");
  const int32_t id = ContextIDs.AllocateConferenceID();
  if (id >= 0) {
    // Numbers are reused. Adds left from an earlier conference of this number would be matched
    // with the new one's answers, as ProcessContext_add takes them strictly from the front.
    pendingAdds_[ConferenceOfContextId(id)].clear();
    auto* context = new TMeltarContext(id, ConferenceController);
    SetContextKind(*context, ckConference);
    bool sent = false;
    context->RequestCreate(sent);
    if (sent && ContextHolder != nullptr && ContextHolder->Add(ConferenceController, id, context)) {
      OweMessage<cmCreateConference>(msConferenceInfo, static_cast<uint16_t>(ConferenceOfContextId(id)));
      return;  // answered with the create reply
    }
    ContextIDs.FreeID(id);
    delete context;
  }
  Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, Q584MaxConference);
}

void TQ584SoftSwitch::DoDestroyConference(uint8_t conference) {
  Log(3, "#Q584 SYSTEM# << cmDestroyConf <ConfID=" + Num(conference) + ">");
  if (!IsConferenceNumber(*this, cmDestroyConference, conference)) return;
  TMeltarContext* context = FindConference(ContextHolder, ConferenceController, conference);
  // Destroying a conference that does not exist is no error: the answer shows it as absent, which
  // is what was asked for.
  if (context == nullptr) {
    Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, conference);
    return;
  }
  bool sent = false;
  context->RequestDestroy(sent);
  if (sent) {
    OweMessage<cmDestroyConference>(msConferenceInfo, conference);
    return;  // answered with the destroy reply
  }
  // With no request sent there will be no destroy reply, so the conference is reported gone and
  // its id and context are dropped here, the work ProcessContext_destroy would otherwise do.
  Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, conference);
  const int32_t id = context->ContextId;
  ContextIDs.FreeID(id);
  ContextHolder->Remove(ConferenceController, id);
}

void TQ584SoftSwitch::DoGetConferenceInfo(uint8_t conference) {
  Log(3, "#Q584 SYSTEM# << cmGetConferenceInfo <ConfID=" + Num(conference) + ">");
  if (!IsConferenceNumber(*this, cmGetConferenceInfo, conference)) return;
  Q584Status::SendConfInfoByContext(StatusEnv(), FindConference(ContextHolder, ConferenceController, conference),
                                    conference);
}

// Adds a node, moves it from another connection, or changes the mode of a node already in the
// conference. The node must be answered or online. A join is answered when the termination reports
// the context, a mode change at once.
void TQ584SoftSwitch::DoAddNodeToConference(uint8_t conference, int32_t node, bool in) {
  Log(3, "#Q584 SYSTEM# << cmAddNodeToConf <ConfID=" + Num(conference) + ">," + "<Node=" + Num(node) + ">");
  const uint8_t code = in ? cmAddNodeToConferenceIn : cmAddNodeToConference;
  if (!InNodeRange(node)) {
    SendCommandNotComplete(code, Low(node), ncrBadParameters);
    return;
  }
  tNodeTableElement& entry = Nodes[node];
  if (!entry.Descriptor) {
    SendCommandNotComplete(code, Low(node), ncrNodeNotConfigured);
    return;
  }
  if (!IsConferenceNumber(*this, code, conference)) return;
  // Conferences are created on ConferenceController alone, so a node of another controller finds
  // none here and gets info without a context.
  TMeltarContext* conf = FindConference(ContextHolder, entry.Descriptor->Controller(), conference);
  if (conf == nullptr) {
    Q584Status::SendConfInfoByContext(StatusEnv(), nullptr, conference);
    return;
  }
  TCustomMeltarTermination* term = nullptr;
  if (entry.State == nsAnswered) {
    term = GetNodeTerm(node);
    if (term == nullptr) LogCriticalError("LOST RESOURCE NODE №" + Num(node), "Q584AddNodeToConf", 1);
  } else if (entry.State == nsOnline) {
    term = GetNodeTerm(node);
    // Only a permanent node can be given a termination at this point; an online node of another
    // type without one is logged as lost.
    if (term == nullptr && IsPermanentNodeType(entry.Descriptor->TypeCode())) term = ActivateTermByNode(node);
    if (term == nullptr) LogCriticalError("LOST RESOURCE NODE №" + Num(node), "Q584AddNodeToConf", 0);
  } else {
    SendCommandNotComplete(code, Low(node), ncrNoTermination);
    return;
  }
  if (term == nullptr) return;

  // The "in" form makes the member a listener (streamInput); the plain form lets it speak and
  // hear.
  const TMediaStream stream = in ? streamInput : streamBoth;
  int32_t presentId = -1;
  TContextKind presentKind = ckNone;
  TMeltarContext* present = GetNodeContext(node, presentId, presentKind);
  if (present == conf) {
    // In it, or on its way in: the control program hears the conference as
    // it stands. The last command decides the mode, answered or not: a
    // member is asked again unless its last add asked for this mode (what
    // the controller reported may lag an add on its way); a node still
    // joining is asked again.
    const tContextMember* member = conf->FindMember(term->Id, term->RefKind);
    if ((member == nullptr || member->Stream != stream) && RequestConferenceAdd(conf, term, stream))
      entry.ConferenceStream = stream;
    // No wait entry is queued for a node already in this conference or joining it, so the answer
    // goes out now.
    Q584Status::SendConfInfoByContext(StatusEnv(), conf, conference);
    return;
  }
  // The node leaves its present connection before the add is requested: a conference loses just
  // this member, the other kinds go through ReleaseNodeConnection.
  if (present != nullptr) {
    switch (ContextKindOf(*present)) {
      case ckConference:
        RemoveNodeFromConf(ConferenceOfContextId(presentId), node);
        break;
      case ckOperator:
      case ckNodes:
      case ckVoice:
      case ckOperatorPeer:
        ReleaseNodeConnection(node, false);
        break;
      default:
        break;
    }
  }
  if (!RequestConferenceAdd(conf, term, stream)) return;
  // Kept on the node because a joining termination is not yet a member. ProcessContextState copies
  // it into the member when the join is reported.
  entry.ConferenceStream = stream;
  AddWaitConnectionElement(node, {static_cast<uint16_t>(conf->ContextId), ckConference});
}

// Sends an add for one termination by way of the context's spare member list, and returns whether
// the request went. Callers record the mode on the node only after true.
bool TQ584SoftSwitch::RequestConferenceAdd(TMeltarContext* conf, const TCustomMeltarTermination* term,
                                           TMediaStream stream) {
  // The add names the member alone.
  conf->UseSpareList();
  conf->AddTermination(term);
  if (tContextMember* member = conf->FindMember(term->Id, term->RefKind)) member->Stream = stream;
  bool sent = false;
  conf->RequestAdd(sent);
  // This must come before the FindMember below: swapping brings the conference's own members back,
  // and clearing drops the one-member list used for the request.
  conf->SwapMemberLists();
  conf->ClearSpareList();
  if (!sent) return false;
  // A present member takes the requested mode at once, before the answer. A node still joining is
  // not found here.
  if (tContextMember* member = conf->FindMember(term->Id, term->RefKind)) member->Stream = stream;
  // Remembered in the order sent, since an answer does not say which add it belongs to.
  if (IsConferenceContextId(conf->ContextId) && conf->Controller == ConferenceController)
    pendingAdds_[ConferenceOfContextId(conf->ContextId)].push_back({term->Id, term->RefKind});
  return true;
}

// Matches an answer with the oldest unanswered add of the conference. After a refusal the member's
// stream goes back to what its termination last reported, so a repeated command sees a difference
// and asks again.
void TQ584SoftSwitch::ProcessContext_add(TMeltarContext* context, bool flag) {
  if (context == nullptr || !IsConferenceContextId(context->ContextId) || context->Controller != ConferenceController)
    return;
  std::vector<tPendingAdd>& pending = pendingAdds_[ConferenceOfContextId(context->ContextId)];
  if (pending.empty()) return;  // an answer to no add of ours
  const tPendingAdd answered = pending.front();
  // Removed before the flag is looked at, as success and failure each use up one add; otherwise
  // every later answer would be matched one add too early.
  pending.erase(pending.begin());
  if (flag) return;
  // If the same member has a newer add on its way, that one decides the mode. With adds for
  // streamInput and then streamBoth, refusal of the first leaves streamBoth standing.
  for (const tPendingAdd& later : pending)
    if (later.TermId == answered.TermId && later.RefKind == answered.RefKind) return;
  tContextMember* member = context->FindMember(answered.TermId, answered.RefKind);
  if (member == nullptr || TermHolder == nullptr) return;  // a join refused: its wait entry asks again
  // Incoming and outgoing terminations are looked up separately, so the kind has to be remembered
  // along with the id.
  const TCustomMeltarTermination* term = answered.RefKind == refIncoming
                                             ? TermHolder->GetIncomingTerm(context->Controller, answered.TermId)
                                             : TermHolder->GetOutgoingTerm(context->Controller, answered.TermId);
  if (term != nullptr) member->Stream = term->MediaStream;
}

void TQ584SoftSwitch::DoRemoveNodeFromConference(uint8_t conference, int32_t node) {
  Log(3, "#Q584 SYSTEM# << cmRemoveNodeFrormConf <ConfID=" + Num(conference) + ">," + "<Node=" + Num(node) + ">");
  if (!InNodeRange(node)) {
    SendCommandNotComplete(cmRemoveNodeFromConference, Low(node), ncrBadParameters);
    return;
  }
  RemoveNodeFromConf(conference, node);
}

// Shared by the remove command, ConnectNodes and DoAddNodeToConference. If a detach request goes
// out, the answer is owed until the termination reports; otherwise the conference is reported as
// it stands.
void TQ584SoftSwitch::RemoveNodeFromConf(int32_t conference, int32_t node) {
  if (!InNodeRange(node) || !Nodes[node].Descriptor) {
    SendCommandNotComplete(cmRemoveNodeFromConference, Low(node), ncrNodeNotConfigured);
    return;
  }
  if (!IsConferenceNumber(*this, cmRemoveNodeFromConference, conference)) return;
  TMeltarContext* conf = FindConference(ContextHolder, Nodes[node].Descriptor->Controller(), conference);
  if (conf != nullptr) {
    if (TCustomMeltarTermination* term = GetNodeTerm(node)) {
      if (tContextMember* member = conf->FindMember(term->Id, term->RefKind)) {
        bool sent = false;
        // The member is not taken off the list here. ProcessContextState does that when the
        // termination reports its leave or its next context.
        conf->RequestDetach(member, sent);
        if (sent) {
          OweMessage<cmRemoveNodeFromConference>(msConferenceInfo, static_cast<uint16_t>(conference));
          return;  // answered with the termination's next report
        }
      }
    }
  }
  // Reached for a missing conference (conf is null), a node that is no member, and a detach that
  // was not sent.
  Q584Status::SendConfInfoByContext(StatusEnv(), conf, conference);
}
