/*
 * Routes termination, context and resource events to overridable handlers, whose versions here do
 * nothing. Each dispatcher uses the event code as an index into its own table of member pointers
 * and calls the entry found, if there is one, on the current object, so a derived class changes
 * the reaction by overriding a handler and leaves the tables alone. Separately, the load hold
 * keeps the set of sources that are currently raised, under a mutex, and calls a closure when the
 * last of them is lowered.
 */
#include "router/Ucustomsoftswitch.h"

#include <algorithm>
#include <iterator>

namespace {
using TTermHandler = void (TCustomSoftSwitch::*)(TCustomMeltarTermination*, bool);
using TContextHandler = void (TCustomSoftSwitch::*)(TMeltarContext*, bool);
using TResourceHandler = void (TCustomSoftSwitch::*)(tMELTARAcpCNT*, bool);

// Handler of each termination event code, by code; null: no handler. Replies
// 3 and 4 share one handler, the modify reply (14) has none.
constexpr TTermHandler kTermHandlers[] = {
    &TCustomSoftSwitch::ProcessTerm_create,        // 0 create reply
    &TCustomSoftSwitch::ProcessTerm_release,       // 1 release reply
    &TCustomSoftSwitch::ProcessTerm_query,         // 2 query reply
    &TCustomSoftSwitch::ProcessTerm_code3,         // 3
    &TCustomSoftSwitch::ProcessTerm_code3,         // 4
    &TCustomSoftSwitch::ProcessTerm_code5,         // 5
    &TCustomSoftSwitch::ProcessTerm_activate,      // 6 activate reply
    &TCustomSoftSwitch::ProcessTerm_code7,         // 7
    &TCustomSoftSwitch::ProcessTerm_code8,         // 8
    &TCustomSoftSwitch::ProcessTerm_proceeding,    // 9 proceeding signal
    &TCustomSoftSwitch::ProcessTerm_initializing,  // 10 initializing signal
    &TCustomSoftSwitch::ProcessTerm_info,          // 11 info signal
    &TCustomSoftSwitch::ProcessTerm_abort,         // 12 abort signal
    &TCustomSoftSwitch::ProcessTerm_user2user,     // 13 user2user reply and signal
    nullptr,                                       // 14 modify reply
    &TCustomSoftSwitch::ProcessTerm_block,         // 15 block reply
    &TCustomSoftSwitch::ProcessTerm_unblock,       // 16 unblock reply
};

// The position in the table is the event code, so entries must stay in code order; a code without
// a handler needs a nullptr to keep the later ones in place.
constexpr TContextHandler kContextHandlers[] = {
    &TCustomSoftSwitch::ProcessContext_create,   // 0
    &TCustomSoftSwitch::ProcessContext_destroy,  // 1
    &TCustomSoftSwitch::ProcessContext_query,    // 2
    &TCustomSoftSwitch::ProcessContext_add,      // 3
    &TCustomSoftSwitch::ProcessContext_abort,    // 4
};

// The endpoint signal, the rebuilt media groups, the group association and
// the board record reach no handler.
constexpr TResourceHandler kResourceHandlers[] = {
    &TCustomSoftSwitch::ProcessResource_trunk,            // 0 trunk signal
    &TCustomSoftSwitch::ProcessResource_link_isdn,        // 1 ISDN link signal
    &TCustomSoftSwitch::ProcessResource_link_ss7,         // 2 SS7 link signal
    &TCustomSoftSwitch::ProcessResource_gatekeeper,       // 3 gatekeeper signal
    nullptr,                                              // 4 endpoint signal
    &TCustomSoftSwitch::ProcessResource_ext_board,        // 5 extension board signal
    &TCustomSoftSwitch::ProcessResource_state_progress,   // 6 state progress signal
    &TCustomSoftSwitch::ProcessResource_state_end,        // 7 state end signal
    &TCustomSoftSwitch::ProcessResource_version,          // 8 version response
    &TCustomSoftSwitch::ProcessResource_abort,            // 9 abort response
    nullptr,                                              // 10 media groups rebuilt
    nullptr,                                              // 11 group association
    nullptr,                                              // 12 board record
    &TCustomSoftSwitch::ProcessResource_resource_status,  // 13 resource status signal
};

// The handler of code in table, null for a code outside it.
template <typename Handler, size_t N>
Handler HandlerOf(const Handler (&table)[N], int code) {
  // The negative test comes first because a negative code cast to size_t would become a huge
  // number. N is deduced from the table, so the bound follows when entries are added; with the
  // five context handlers, code 4 is the last one accepted.
  if (code < 0 || static_cast<size_t>(code) >= N) return nullptr;
  return table[code];
}
}  // namespace

// Only stores what it is given: the holders are kept as plain pointers and must outlive their use
// by the plug-in.
TCustomSoftSwitch::TCustomSoftSwitch(std::string settingsFile, TTermHolder* termHolder,
                                     TContextHolder* contextHolder, TAcpHolder* acpHolder)
    : SettingsFile(std::move(settingsFile)),
      TermHolder(termHolder),
      ContextHolder(contextHolder),
      AcpHolder(acpHolder) {}

TCustomSoftSwitch::~TCustomSoftSwitch() = default;

// The empty bodies let a plug-in override just the events it cares about; the rest are dispatched
// and have no effect.
void TCustomSoftSwitch::ProcessTerm_create(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_release(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_query(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_code3(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_code5(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_code7(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_code8(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_user2user(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_activate(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_initializing(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_info(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_abort(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_proceeding(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_spare(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_block(TCustomMeltarTermination*, bool) {}
void TCustomSoftSwitch::ProcessTerm_unblock(TCustomMeltarTermination*, bool) {}

void TCustomSoftSwitch::ProcessContext_create(TMeltarContext*, bool) {}
void TCustomSoftSwitch::ProcessContext_destroy(TMeltarContext*, bool) {}
void TCustomSoftSwitch::ProcessContext_query(TMeltarContext*, bool) {}
void TCustomSoftSwitch::ProcessContext_add(TMeltarContext*, bool) {}
void TCustomSoftSwitch::ProcessContext_abort(TMeltarContext*, bool) {}

void TCustomSoftSwitch::ProcessResource_trunk(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_link_isdn(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_link_ss7(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_gatekeeper(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_ext_board(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_state_progress(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_state_end(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_version(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_abort(tMELTARAcpCNT*, bool) {}
void TCustomSoftSwitch::ProcessResource_resource_status(tMELTARAcpCNT*, bool) {}

// Replaces the stored name only; no file is opened here, so reading the settings is up to an
// override.
void TCustomSoftSwitch::LoadSettings(const std::string& settingsFile) { SettingsFile = settingsFile; }

void TCustomSoftSwitch::DispatchContextEvent(TMeltarContext* context, TContextEventCode code, bool flag) {
  // The tables name the base class's members, but they are virtual, so calling through the pointer
  // runs the plug-in's override. Code 3, for example, ends in the plug-in's own
  // ProcessContext_add.
  if (TContextHandler handler = HandlerOf(kContextHandlers, static_cast<int>(code))) (this->*handler)(context, flag);
}

void TCustomSoftSwitch::DispatchResourceEvent(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag) {
  // Null covers two cases alike: a code beyond the table, and a listed code without a handler,
  // such as 4 or 10.
  if (TResourceHandler handler = HandlerOf(kResourceHandlers, static_cast<int>(code)))
    (this->*handler)(controller, flag);
}

void TCustomSoftSwitch::ProcessTimer(int32_t) {}

void TCustomSoftSwitch::DispatchTermEvent(TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
  // Codes 3 and 4 arrive at the same handler, which is not passed the code and so cannot tell them
  // apart by its arguments.
  if (TTermHandler handler = HandlerOf(kTermHandlers, static_cast<int>(code))) (this->*handler)(term, flag);
}

void TCustomSoftSwitch::ProcessPostedData(int32_t, const void*, int32_t) {}

void TCustomSoftSwitch::ProcessControllerLink(int32_t, bool, bool) {}

// Keeps each source at most once, so raising is not counted: raising source 3 twice and lowering
// it once leaves it lowered.
void TSendLoadHold::Set(int32_t source, bool above) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = std::find(raised_.begin(), raised_.end(), source);
  if (above) {
    if (at == raised_.end()) raised_.push_back(source);
    return;
  }
  // Lowering a source that was not raised stops here; otherwise a repeated lowering on an empty
  // list would call the closure again.
  if (at == raised_.end()) return;
  raised_.erase(at);
  // With sources 4 and 7 raised, lowering 4 calls nothing and lowering 7 makes the call. The mutex
  // is still held, so the closure must not call Set, Raised or SetOnRelease on this same object:
  // std::mutex is not recursive.
  if (raised_.empty() && onRelease_) onRelease_();
}

// The answer is a snapshot; another thread may raise or lower a source as soon as the lock is
// dropped.
bool TSendLoadHold::Raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !raised_.empty();
}

// Taking the lock waits for a call in progress to finish, so a caller that clears the closure can
// then dispose of what it used. Setting a closure does not call it, even if nothing is raised at
// that moment.
void TSendLoadHold::SetOnRelease(std::function<void()> onRelease) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The swap leaves the previous closure in the parameter, which is destroyed after the lock
  // guard, so the destructors of whatever it captured run outside the lock.
  onRelease_.swap(onRelease);
}
