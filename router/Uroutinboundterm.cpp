// Inbound termination and media messages: from the decoded message to the
// reply and signal operations of the terminations and contexts.
#include "router/Uroutinboundterm.h"

#include <memory>
#include <vector>

#include "protocol/TermRef.h"
#include "router/model/Uroutingconvert.h"
#include "router/Urouting.h"
#include "router/Uroutmanage.h"

namespace {

// A refer abort carries a text and no error: the call was taken elsewhere,
// so the termination reads as cancelled.
constexpr uint8_t kReferAbortError = 7;  // TermError canceled

// Releases the converted parameter records however the model call ends.
struct ParamsRelease {
  tTermTypeParams& params;
  ~ParamsRelease() { ReleaseTermParams(params); }
};

struct MediaResultRelease {
  tMediaReplyResult& result;
  ~MediaResultRelease() { ReleaseMediaResult(result); }
};

const TSignallingMeltarTermination* AsSignalling(const TCustomMeltarTermination* term) {
  if (term == nullptr || term->Kind != termKindSignalling) return nullptr;
  return dynamic_cast<const TSignallingMeltarTermination*>(term);
}

bool IsLineOrTrunk(const TCustomMeltarTermination* term) {
  const TSignallingMeltarTermination* sig = AsSignalling(term);
  return sig != nullptr && (sig->ExtendedKind == extFXS || sig->ExtendedKind == extTrunk);
}

bool IsPacket(const TCustomMeltarTermination* term) {
  const TSignallingMeltarTermination* sig = AsSignalling(term);
  return sig != nullptr && (sig->ExtendedKind == extH323 || sig->ExtendedKind == extSIP);
}

}  // namespace

TCustomMeltarTermination* TInboundTermDispatch::Lookup(int32_t controller, int32_t id, bool incoming) const {
  return incoming ? terms_->GetIncomingTerm(controller, id) : terms_->GetOutgoingTerm(controller, id);
}

void TInboundTermDispatch::OnTermPDU(int32_t seq, const TermPDU& pdu, int32_t controller) {
  const bool incoming = IsIncomingReference(pdu.ref);
  if (!incoming && pdu.ref.index != TermReference_outgoing) return;
  const int32_t id = TermReferenceId(pdu.ref);
  switch (pdu.pdu.index) {
    case TermControl_response:
      OnTermResponse(pdu.pdu.response, seq, id, controller, incoming);
      break;
    case TermControl_signal1:
      OnTermSignal(pdu.pdu.signal1, id, controller, incoming);
      break;
    case TermControl_command:
      break;  // commands come from this side only
  }
}

void TInboundTermDispatch::OnTermResponse(const TermResponse& response, int32_t seq, int32_t id,
                                          int32_t controller, bool incoming) {
  if (!IsAlternative(response.index, TermResponse_AlternativeCount)) return;  // a later answer changes nothing
  // Each handled alternative carries a TermResult at the same place, and is
  // handed to the termination's handler of its own.
  const TermResult* result = nullptr;
  void (TCustomMeltarTermination::*handler)(const tTermReplyResult&) = nullptr;
  switch (response.index) {
    case TermResponse_create1:
      if (incoming) return;  // a create answers an outgoing reference only
      result = &response.create1;
      handler = &TCustomMeltarTermination::OnCreateReply;
      break;
    case TermResponse_release:
      result = &response.release;
      handler = &TCustomMeltarTermination::OnReleaseReply;
      break;
    case TermResponse_query:
      result = &response.query;
      handler = &TCustomMeltarTermination::OnQueryReply;
      break;
    case TermResponse_activate:
      result = &response.activate;
      handler = &TCustomMeltarTermination::OnActivateReply;
      break;
    case TermResponse_user2user:
      result = &response.user2user;
      handler = &TCustomMeltarTermination::OnUser2UserReply;
      break;
    case TermResponse_modify:
    case TermResponse_debug:
      return;  // change nothing
  }
  const tTermReplyResult reply = ConvertResult(*result);
  TCustomMeltarTermination* term = Lookup(controller, id, incoming);
  // A stale answer (the reference holds another termination now) is dropped
  // without a trace.
  if (term == nullptr || term->Serial != seq) return;
  (term->*handler)(reply);
}

void TInboundTermDispatch::OnTermSignal(const TermSignal& signal, int32_t id, int32_t controller, bool incoming) {
  switch (signal.index) {
    case TermSignal_proceeding: {
      tTermProceedingParams params;
      ConvertProceeding(signal.proceeding, params);
      if (TCustomMeltarTermination* term = Lookup(controller, id, incoming)) term->OnProceeding(params);
      break;
    }
    case TermSignal_initializing:
      OnInitializing(signal.initializing, id, controller, incoming);
      break;
    case TermSignal_info:
      OnInfo(signal.info, id, controller, incoming);
      break;
    case TermSignal_abort: {
      if (!IsAlternative(signal.abort.index, TermAbortCause_AlternativeCount)) return;
      tTermAbortInfo info;
      switch (signal.abort.index) {
        case TermAbortCause_normal:
          info.Normal = 1;
          info.Cause = signal.abort.normal;
          break;
        case TermAbortCause_abnormal:
          info.Error = static_cast<uint8_t>(signal.abort.abnormal);
          break;
        case TermAbortCause_refer:
          info.Error = kReferAbortError;
          break;
      }
      if (TCustomMeltarTermination* term = Lookup(controller, id, incoming)) term->OnAbort(info);
      break;
    }
    case TermSignal_user2user: {
      const OctetString& octets = signal.user2user;
      std::string text;
      if (octets.length > 0 && octets.data != nullptr)
        text.assign(reinterpret_cast<const char*>(octets.data), static_cast<size_t>(octets.length));
      if (TCustomMeltarTermination* term = Lookup(controller, id, incoming)) term->OnUser2User(text);
      break;
    }
  }
}

void TInboundTermDispatch::OnInitializing(const TermInformation& information, int32_t id, int32_t controller,
                                          bool incoming) {
  tTermStateInfo info;
  ConvertTermState(information, info);
  ParamsRelease release{info.Params};
  if (!incoming) return;
  TCustomMeltarTermination* term = terms_->GetIncomingTerm(controller, id);
  if (term == nullptr) {
    // A call arriving on a reference nobody holds: the controller's report
    // says which kind of termination it is. Without a type there is none.
    if (!info.Params.Present) return;
    if (info.Params.Kind == termKindSignalling)
      term = new TSignallingMeltarTermination(id, controller, refIncoming);
    else if (info.Params.Kind == termKindRtp)
      term = new TRTPMeltarTermination(id, controller, refIncoming);
    else
      return;
    if (!terms_->SetIncomingTerm(controller, id, term)) {
      delete term;  // a position the holder refuses
      return;
    }
  }
  term->OnInitializing(info);
}

void TInboundTermDispatch::OnInfo(const TermInformation& information, int32_t id, int32_t controller,
                                  bool incoming) {
  tTermStateInfo info;
  ConvertTermState(information, info);
  ParamsRelease release{info.Params};
  TCustomMeltarTermination* term = Lookup(controller, id, incoming);
  if (term == nullptr) return;
  const int32_t old = term->ContextRef;
  const int32_t serial = term->Serial;
  term->OnInfo(info);
  if (old == info.ContextRef) return;
  // The plug-in's handler may have dropped the termination: recheck only the
  // one still held there.
  term = Lookup(controller, id, incoming);
  if (term == nullptr || term->Serial != serial) return;
  RecheckContextMembers(term, old);
}

void TInboundTermDispatch::RecheckContextMembers(TCustomMeltarTermination* term, int32_t old) {
  // Sending only builds and writes commands: no model object is called, so
  // the terminations and the context stay valid through the walk.
  if (term->ContextRef == 0 && IsLineOrTrunk(term)) sendDtmfReject_(term, false);
  const int32_t controller = term->Controller;
  TMeltarContext* context = contexts_->Find(controller, old != 0 ? old : term->ContextRef);
  if (context == nullptr || context->GetMemberCount() <= 1) return;

  auto memberTerm = [this, controller](const tContextMember* member) -> TCustomMeltarTermination* {
    if (member == nullptr) return nullptr;
    return Lookup(controller, member->TermId, member->RefKind == refIncoming);
  };
  bool packet = false;
  for (int32_t i = 0; i < context->GetMemberCount() && !packet; ++i)
    packet = IsPacket(memberTerm(context->GetMember(i)));
  for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
    TCustomMeltarTermination* member = memberTerm(context->GetMember(i));
    if (IsLineOrTrunk(member)) sendDtmfReject_(member, packet);
  }
}

void TInboundTermDispatch::OnMediaPDU(const MediaPDU& pdu, int32_t controller) {
  if (pdu.pdu.index == MediaControl_response) {
    TMeltarContext* context = contexts_->Find(controller, pdu.ref);
    if (context != nullptr) OnMediaResponse(pdu.pdu.response, context);
  } else if (pdu.pdu.index == MediaControl_signal1 && pdu.pdu.signal1.index == MediaSignal_abort) {
    const auto error = static_cast<uint8_t>(pdu.pdu.signal1.abort);
    if (TMeltarContext* context = contexts_->Find(controller, pdu.ref)) context->OnAbort(error);
  }
  // Commands come from this side only.
}

void TInboundTermDispatch::OnMediaResponse(const MediaResponse& response, TMeltarContext* context) {
  // The context is not touched after its operation: the plug-in may delete it.
  switch (response.index) {
    case MediaResponse_create1:
    case MediaResponse_destroy:
    case MediaResponse_add: {
      const MediaResult& source = response.index == MediaResponse_create1   ? response.create1
                                  : response.index == MediaResponse_destroy ? response.destroy
                                                                            : response.add;
      tMediaReplyResult result;
      ConvertMediaResult(source, result);
      MediaResultRelease release{result};
      if (response.index == MediaResponse_create1)
        context->OnCreateReply(result);
      else if (response.index == MediaResponse_destroy)
        context->OnDestroyReply(result);
      else
        context->OnAddReply(result);
      break;
    }
    case MediaResponse_query: {
      const bool success = response.query.index == MediaInfoResult_success;
      // The members' parameters are converted like a state report (with their
      // record lines); the context keeps none of them.
      std::vector<std::unique_ptr<tTermTypeParams>> members;
      struct Release {
        std::vector<std::unique_ptr<tTermTypeParams>>& members;
        ~Release() {
          for (auto& params : members) ReleaseTermParams(*params);
        }
      } release{members};
      if (success) {
        for (const SequenceOfNode* node = response.query.success.head; node != nullptr; node = node->next) {
          const auto& unit = *static_cast<const ContextUnit*>(SequenceOfNodeValue(node));
          if (!unit.params_present) continue;
          members.push_back(std::make_unique<tTermTypeParams>());
          ConvertTermParams(unit.params, *members.back());
        }
      }
      context->OnQueryReply(success);
      break;
    }
  }
}

// ---------------------------------------------------------------- router

TInboundTermDispatch TRoutProcessor::InboundDispatch() {
  return TInboundTermDispatch(manager_->TermHolder(), manager_->ContextHolder(),
                              [this](TCustomMeltarTermination* term, bool reject) { SendDtmfReject(term, reject); });
}

void TRoutProcessor::OnTermPDU(MessageBody& body, int32_t controller) {
  InboundDispatch().OnTermPDU(message_->seq, body.term, controller);
}

void TRoutProcessor::OnMediaPDU(MessageBody& body, int32_t controller) {
  InboundDispatch().OnMediaPDU(body.media, controller);
}

void TRoutProcessor::SendDtmfReject(TCustomMeltarTermination* term, bool reject) {
  FreeMessage();
  PrepareTermMessage(term);
  TermCommand& command = message_->body.term.pdu.command;
  command.index = TermCommand_modify;
  command.modify.dtmf_reject_present = 1;
  command.modify.dtmf_reject = reject ? 1 : 0;
  SendToController(ControllerLink(term->Controller));
}
