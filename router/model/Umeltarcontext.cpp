/*
 * Keeps the media contexts of the router: each context holds a list of members and a state that
 * decides which requests may go out. Requests pass through the sender hook and move the state
 * forward only when the command was sent; replies update the state or the error fields and then
 * raise an event through the notifier hook. Member records and contexts are held by raw pointer,
 * and the list that holds an entry frees it. The holder at the end finds contexts by controller
 * and context id.
 */
#include "router/model/Umeltarcontext.h"

#include <algorithm>
#include <utility>

#include "protocol/OwnedValue.h"
#include "protocol/TermModule.h"

TContextRequestProc ContextRequestSender;
TContextEventProc ContextEventNotifier;

void tTermParamsRelease::operator()(TermParams* params) const {
  ReleaseValueBlock<TermParams, TermParams_Free>(params);
}

TMeltarContext::TMeltarContext(int32_t contextId, int32_t controller)
    : ContextId(contextId), Controller(controller) {}

TMeltarContext::~TMeltarContext() {
  ClearMembers();
}

void TMeltarContext::Request(TContextRequestCode code, bool& sent) {
  sent = false;
  if (ContextRequestSender) ContextRequestSender(this, code, sent);
}

void TMeltarContext::Notify(TContextEventCode code, bool flag) {
  // Calling an empty std::function throws, so the reply operations test the notifier before they
  // come here.
  ContextEventNotifier(this, code, flag);
}

void TMeltarContext::RequestCreate(bool& sent) {
  sent = false;
  if (State != csNone || !ContextRequestSender) return;
  Request(crcCreate, sent);
  // The state moves only after the sender reports success, so a create that did not go out leaves
  // csNone and can be requested again.
  if (sent) State = csCreateSent;
}

void TMeltarContext::RequestDestroy(bool& sent) {
  sent = false;
  // csCreateSent is accepted too, so a context can be destroyed before its create is answered;
  // OnCreateReply then leaves csDestroySent in place.
  if ((State != csCreateSent && State != csCreated) || !ContextRequestSender) return;
  Request(crcDestroy, sent);
  if (sent) State = csDestroySent;
}

void TMeltarContext::RequestAdd(bool& sent) {
  Request(crcAdd, sent);
}

void TMeltarContext::RequestDetach(tContextMember* member, bool& sent) {
  sent = false;
  if (member == nullptr || !ContextRequestSender) return;
  // The add goes out under context 0 with a list of this member alone. The
  // list is a temporary of its own, so the spare list keeps what a plug-in
  // may have in it; the record stays where it belongs.
  struct tRestore {
    TMeltarContext& context;
    tMemberList& detached;
    int32_t contextId;
    ~tRestore() {
      std::swap(context.members_, detached);
      context.ContextId = contextId;
    }
  };
  tMemberList detached{{member->TermId, member->RefKind, member}};
  std::swap(members_, detached);
  // Declared after the temporary list, so it is destroyed first: the real list is back in members_
  // before the temporary goes, even if the sender throws. The temporary then drops only its entry,
  // not the record.
  tRestore restore{*this, detached, ContextId};
  ContextId = 0;
  member->Stream = streamNeither;
  RequestAdd(sent);
}

TMeltarContext::tMemberList::const_iterator TMeltarContext::Locate(int32_t termId, TRefKind refKind) const {
  return std::find_if(members_.begin(), members_.end(), [&](const tMemberEntry& entry) {
    return entry.TermId == termId && entry.RefKind == refKind;
  });
}

tContextMember* TMeltarContext::FindMember(int32_t termId, TRefKind refKind) const {
  auto it = Locate(termId, refKind);
  return it == members_.end() ? nullptr : it->Member;
}

tContextMember* TMeltarContext::GetMember(int32_t index) const {
  if (index < 0 || index >= GetMemberCount()) return nullptr;
  return members_[static_cast<size_t>(index)].Member;
}

int32_t TMeltarContext::GetMemberCount() const {
  return static_cast<int32_t>(members_.size());
}

bool TMeltarContext::AddMember(tContextMember* member) {
  if (member == nullptr || Locate(member->TermId, member->RefKind) != members_.end()) return false;
  // The key is copied into the entry, and lookups compare that copy: changing TermId or RefKind in
  // the record later does not change how it is found.
  members_.push_back({member->TermId, member->RefKind, member});
  return true;
}

bool TMeltarContext::AddTermination(const TCustomMeltarTermination* term) {
  if (term == nullptr) return false;
  auto* member = new tContextMember;
  member->TermId = term->Id;
  member->RefKind = term->RefKind;
  member->Stream = term->MediaStream;
  if (AddMember(member)) return true;
  // A refused record was not taken over, so it is still ours to free.
  delete member;
  return false;
}

bool TMeltarContext::RemoveMember(int32_t termId, TRefKind refKind) {
  auto it = Locate(termId, refKind);
  if (it == members_.end()) return false;
  // The pointer is taken out first because erase invalidates the iterator.
  tContextMember* member = it->Member;
  members_.erase(it);
  delete member;
  return true;
}

void TMeltarContext::FreeList(tMemberList& list) {
  tMemberList taken;
  // The list is already empty while its records are deleted, so it never holds a dangling pointer.
  std::swap(taken, list);
  for (tMemberEntry& entry : taken) delete entry.Member;
}

void TMeltarContext::ClearMembers() {
  ClearSpareList();
  FreeList(members_);
}

void TMeltarContext::ClearSpareList() {
  FreeList(spare_);
}

void TMeltarContext::UseSpareList() {
  // With members {A, B} and an empty spare list, this leaves members empty and {A, B} spare.
  // Adding C and requesting an add sends C alone; SwapMemberLists brings {A, B} back, and
  // ClearSpareList frees C. C must therefore be a record of its own, even for a termination that
  // is already a member.
  std::swap(members_, spare_);
}

void TMeltarContext::SwapMemberLists() {
  std::swap(members_, spare_);
}

void TMeltarContext::ApplyReply(const tMediaReplyResult& result) {
  // Any value other than 0 counts as 1. In that case LastMediaError keeps its earlier value.
  ReplyPerTermination = result.PerTermination != 0 ? 1 : 0;
  if (ReplyPerTermination == 0) {
    LastMediaError = result.MediaError;
    return;
  }
  for (const tMediaTermFailure& failure : result.Failures) {
    // A termination that is no longer a member has nothing to mark.
    tContextMember* member = FindMember(failure.TermId, failure.RefKind);
    if (member == nullptr) continue;
    member->ErrorMark = 2;
    member->ErrorCode = failure.Error;
  }
}

void TMeltarContext::OnCreateReply(const tMediaReplyResult& result) {
  if (!ContextEventNotifier) return;
  const bool success = result.Success != 0;
  if (success) {
    // A destroy sent before the create was answered is still on its way: the
    // context must not be destroyable a second time.
    if (State != csDestroySent) State = csCreated;
  } else {
    ApplyReply(result);
  }
  Notify(cecCreateReply, success);
}

void TMeltarContext::OnDestroyReply(const tMediaReplyResult& result) {
  if (!ContextEventNotifier) return;
  const bool success = result.Success != 0;
  if (success) {
    // Back in csNone, the context accepts RequestCreate again.
    State = csNone;
  } else {
    ApplyReply(result);
  }
  Notify(cecDestroyReply, success);
}

void TMeltarContext::OnQueryReply(bool success) {
  if (!ContextEventNotifier) return;
  Notify(cecQueryReply, success);
}

void TMeltarContext::OnAddReply(const tMediaReplyResult& result) {
  if (!ContextEventNotifier) return;
  const bool success = result.Success != 0;
  if (!success) ApplyReply(result);
  Notify(cecAddReply, success);
}

void TMeltarContext::OnAbort(uint8_t mediaError) {
  if (!ContextEventNotifier) return;
  // Stored before the event so that the handler can read it; the state is left as it was.
  LastMediaError = mediaError;
  Notify(cecAbort, mediaError != 0);
}

TContextHolder::~TContextHolder() {
  Clear();
}

TMeltarContext* TContextHolder::Find(int32_t controller, int32_t contextId) const {
  for (const tContextEntry& entry : contexts_) {
    // Compares the key given to Add, not the context's own ContextId, so a context is still found
    // while RequestDetach has set its id to 0 for a moment.
    if (entry.Controller == controller && entry.ContextId == contextId) return entry.Context;
  }
  return nullptr;
}

bool TContextHolder::Add(int32_t controller, int32_t contextId, TMeltarContext* context) {
  if (context == nullptr || Find(controller, contextId) != nullptr) return false;
  contexts_.push_back({controller, contextId, context});
  return true;
}

bool TContextHolder::Remove(int32_t controller, int32_t contextId) {
  auto it = std::find_if(contexts_.begin(), contexts_.end(), [&](const tContextEntry& entry) {
    return entry.Controller == controller && entry.ContextId == contextId;
  });
  if (it == contexts_.end()) return false;
  TMeltarContext* context = it->Context;
  // The entry goes before the context is deleted, so Find cannot return a context that is being
  // destroyed.
  contexts_.erase(it);
  delete context;
  return true;
}

void TContextHolder::Clear() {
  std::vector<tContextEntry> taken;
  std::swap(taken, contexts_);
  for (tContextEntry& entry : taken) delete entry.Context;
}

int32_t TContextHolder::GetCount() const {
  return static_cast<int32_t>(contexts_.size());
}

TMeltarContext* TContextHolder::GetContext(int32_t index) const {
  // Indexes shift on removal: after the entry at 1 of three is removed, the former entry 2 is at
  // 1.
  if (index < 0 || index >= GetCount()) return nullptr;
  return contexts_[static_cast<size_t>(index)].Context;
}
