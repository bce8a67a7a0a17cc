/*
 * Keeps what the controllers report and makes it available as resource groups, links and totals. A
 * signal enters through a handler of the controller object, which as a rule stores the report and
 * raises its event last; a request goes the other way, leaving its arguments in the object's
 * fields for the shared sender. A state read begins by emptying groups, link sets and
 * associations, while board records and totals outlive it. Storing a board only sums the totals; a
 * separate rebuild turns them into groups. The lists own their objects, so pointers looked up
 * earlier die with a clear or rebuild.
 */
#include "router/model/Umeltaracp.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/Networks.h"

// One sender and one notifier serve all controller objects, which is why both take the controller
// as their first argument.
TAcpRequestProc AcpRequestSender;
TResourceEventProc ResourceEventNotifier;
void AcpDebugLog(const std::string& text) { PublishLog(" ACPDebug: " + text); }

namespace {
template <class T>
T* At(const std::vector<T*>& list, int32_t index) {
  // The sign is tested before the cast to size_t, where -1 would turn into a huge index.
  if (index < 0 || index >= static_cast<int32_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(index)];
}

template <class T>
void DeleteAll(std::vector<T*>& list) {
  // The pointers are owned, so each is deleted before the list is emptied; clearing afterwards
  // makes a second call harmless.
  for (T* item : list) delete item;
  list.clear();
}

// A coder text without its marker; null and the bare marker give "".
std::string WithoutMarker(const char* text) {
  // The test for an empty text keeps text + 1 from pointing past the terminator.
  if (text == nullptr || text[0] == '\0') return std::string();
  return std::string(text + 1);
}

template <class... A>
std::string Format(const char* format, A... args) {
  // A longer line is cut to 159 characters plus the terminator. The arguments pass through C
  // varargs, so they must be numbers or C strings that match the format, not std::string objects.
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// The board counts come from the controller: a sum that leaves 32 bits
// stays at the bound instead of wrapping.
int32_t SaturatedSum(int64_t sum) {
  // The callers add in 64 bits and narrow only here: two boards with 2000000000 channels each give
  // 4000000000, which becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// "№" as the 8-bit log text has it (Windows-1251).
constexpr const char* kNumberSign = "\xB9";

std::string LapdStateName(TLapdState lapdState) {
  const uint8_t state = Underlying(lapdState);
  // The position in the table is the state's octet, so the order must stay: 6 gives
  // isdn_multiple_frame_established, matching kLapdStateMultipleFrameEstablished.
  static const char* const kNames[] = {
      "isdn_tei_unassigned",          "isdn_tei_assign_awaiting", "isdn_tei_establish_awaiting",
      "isdn_tei_assigned",            "isdn_awaiting_establishment", "isdn_awaiting_release",
      "isdn_multiple_frame_established", "isdn_timer1_recovery"};
  // A controller may send an octet beyond the table; 9, for one, falls through to the text with
  // the bare number.
  if (state < std::size(kNames)) return kNames[state];
  return std::string("Unknown isdn state code ") + kNumberSign + std::to_string(state);
}

std::string Ss7StateName(TSs7State ss7State) {
  const uint8_t state = Underlying(ss7State);
  // Indexed by the octet as well: 0 to 5 have names, and 5, ss7_worked, is kSs7StateWorked.
  static const char* const kNames[] = {"ss7_idle",    "ss7_not1_aligned",  "ss7_aligned",
                                       "ss7_proving", "ss7_aligned_ready", "ss7_worked"};
  if (state < std::size(kNames)) return kNames[state];
  return std::string("Unknown ss7 state code ") + kNumberSign + std::to_string(state);
}

const char* LinkKindName(TLinkKind kind) { return kind == LinkKindISDN ? "ISDN" : "SS7"; }
}  // namespace

// ------------------------------------------------------------ resource model

int32_t TSS7Link::GetGroup(int32_t index) const {
  if (index < 0 || index >= GetGroupCount()) return -1;
  return groups_[static_cast<size_t>(index)];
}

bool TSS7Link::HasGroup(int32_t id) const { return std::find(groups_.begin(), groups_.end(), id) != groups_.end(); }

TCustomLink* TLinkSet::GetLink(int32_t index) const { return At(links_, index); }

TCustomLink* TLinkSet::FindLink(int32_t timeslot) const {
  for (TCustomLink* link : links_)
    if (link->Timeslot == timeslot) return link;
  return nullptr;
}

void TLinkSet::Clear() { DeleteAll(links_); }

void TGroupsAssosiations::Add(int32_t group, const int32_t* trunks, int32_t count) {
  // A null array adds nothing, whatever the count says.
  if (trunks == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t trunk = trunks[i];
    if (std::find(trunks_.begin(), trunks_.end(), trunk) != trunks_.end()) {
      // The first association stays in trunks_ and groups_, and the trunk is only marked here.
      // Adding trunk 5 to group 1 and then to group 2 leaves groups_ at 1 and puts 5 into
      // repeated_, so its lookup gives -2.
      repeated_.push_back(trunk);
    } else {
      trunks_.push_back(trunk);
      groups_.push_back(group);
    }
  }
}

int32_t TGroupsAssosiations::GetGroupOfTrunk(int32_t trunk) const {
  // This must come before the search in trunks_, since a repeated trunk is still listed there with
  // its first group.
  if (std::find(repeated_.begin(), repeated_.end(), trunk) != repeated_.end()) return -2;
  const auto at = std::find(trunks_.begin(), trunks_.end(), trunk);
  if (at == trunks_.end()) return -1;
  // trunks_ and groups_ grow together in Add, so one position serves both.
  return groups_[static_cast<size_t>(at - trunks_.begin())];
}

void TGroupsAssosiations::Clear() {
  trunks_.clear();
  groups_.clear();
  repeated_.clear();
}

TLinkSetHolder::~TLinkSetHolder() { DeleteAll(sets_); }

TLinkSet* TLinkSetHolder::GetLinkSet(int32_t index) const { return At(sets_, index); }

TLinkSet* TLinkSetHolder::FindLinkSet(int32_t trunk) const {
  for (TLinkSet* set : sets_)
    if (set->Trunk == trunk) return set;
  return nullptr;
}

void TLinkSetHolder::Clear() {
  // Each set deletes its own links in its destructor, so a list filled earlier by GetTrunkLinks
  // refers to dead links after this.
  DeleteAll(sets_);
  associations_.Clear();
}

void TLinkSetHolder::GetTrunkLinks(int32_t trunk, std::vector<TCustomLink*>& result, int32_t& group) const {
  result.clear();
  // The link need not lie on the trunk asked for. With trunks 3 and 4 associated with group 7 and
  // an ISDN link of group 7 on trunk 3, a question about trunk 4 returns that link.
  group = associations_.GetGroupOfTrunk(trunk);
  // Both -1 and -2 stop here. Without this, -1 would match ISDN links whose Group is still at its
  // default of -1.
  if (group < 0) return;
  for (const TLinkSet* set : sets_) {
    for (int32_t i = 0; i < set->GetCount(); ++i) {
      TCustomLink* link = set->GetLink(i);
      if (const auto* isdn = dynamic_cast<const TISDNLink*>(link)) {
        if (isdn->Group == group) result.push_back(link);
      } else if (const auto* ss7 = dynamic_cast<const TSS7Link*>(link)) {
        // An SS7 link may serve several groups, so membership in its list is tested, where an ISDN
        // link has a single group to compare.
        if (ss7->HasGroup(group)) result.push_back(link);
      }
    }
  }
}

TBXResourceList::~TBXResourceList() { DeleteAll(groups_); }

TCustomBXGroupType* TBXResourceList::GetGroup(int32_t index) const { return At(groups_, index); }

TSignallingFXSBXGroupType* TBXResourceList::FindFXSGroup(int32_t slot) const {
  for (TCustomBXGroupType* group : groups_) {
    // Kind is a cheap test that spares the cast for other groups; the cast and SubKind then
    // confirm the exact class before Slot is read.
    if (group->Kind != gkSignalling) continue;
    auto* fxs = dynamic_cast<TSignallingFXSBXGroupType*>(group);
    if (fxs != nullptr && fxs->SubKind == SignallingSubKindFXS && fxs->Slot == slot) return fxs;
  }
  return nullptr;
}

TTrunkBXGroupType* TBXResourceList::FindTrunkGroup(int32_t trunk) const {
  for (TCustomBXGroupType* group : groups_) {
    auto* found = group->Kind == gkTrunk ? dynamic_cast<TTrunkBXGroupType*>(group) : nullptr;
    if (found != nullptr && found->TrunkId == trunk) return found;
  }
  return nullptr;
}

TRTPBXGroupType* TBXResourceList::FindRTPGroup(uint8_t payload) const {
  for (TCustomBXGroupType* group : groups_) {
    auto* found = group->Kind == gkRTP ? dynamic_cast<TRTPBXGroupType*>(group) : nullptr;
    // The first match is enough, because RebuildMediaGroups removes the old group of a payload
    // before it adds a new one.
    if (found != nullptr && found->Payload == payload) return found;
  }
  return nullptr;
}

TModemBXGroupType* TBXResourceList::FindModemGroup(uint8_t modemKind) const {
  for (TCustomBXGroupType* group : groups_) {
    auto* found = group->Kind == gkModem ? dynamic_cast<TModemBXGroupType*>(group) : nullptr;
    if (found != nullptr && found->ModemKind == modemKind) return found;
  }
  return nullptr;
}

TPlayerBXGroupType* TBXResourceList::FindPlayerGroup() const {
  for (TCustomBXGroupType* group : groups_) {
    auto* found = group->Kind == gkPlayer ? dynamic_cast<TPlayerBXGroupType*>(group) : nullptr;
    if (found != nullptr) return found;
  }
  return nullptr;
}

void TBXResourceList::AddGroup(TCustomBXGroupType* group) {
  // The list owns its groups, so the same object entered twice would be deleted twice by Clear.
  if (group == nullptr || std::find(groups_.begin(), groups_.end(), group) != groups_.end()) return;
  groups_.push_back(group);
}

void TBXResourceList::RemoveGroup(TCustomBXGroupType* group, bool deleteIt) {
  const auto at = std::find(groups_.begin(), groups_.end(), group);
  // Null is accepted so that callers can pass the result of a Find method straight in, found or
  // not.
  if (group == nullptr || at == groups_.end()) return;
  groups_.erase(at);
  // Without deleteIt the group leaves the list alive, and the caller owns it from then on.
  if (deleteIt) delete group;
}

void TBXResourceList::Clear() {
  DeleteAll(groups_);
  linkSets_.Clear();
}

// ---------------------------------------------------------- controller object

tMELTARAcpCNT::tMELTARAcpCNT(int32_t number) : Number(number) {}

// Only the board records need deleting by hand; Resources frees its groups and link sets in its
// own destructor.
tMELTARAcpCNT::~tMELTARAcpCNT() { DeleteAll(boards_); }

void tMELTARAcpCNT::Request(TAcpRequestCode code, bool& sent) {
  // Cleared first, so that a missing sender reads as not sent.
  sent = false;
  if (AcpRequestSender) AcpRequestSender(this, code, sent);
}

void tMELTARAcpCNT::Notify(TResourceEventCode code) {
  // The notifier runs inside this call, and its handler may start a new read that empties
  // Resources. Handlers therefore finish storing first and touch no group or link pointer after
  // Notify.
  if (ResourceEventNotifier) ResourceEventNotifier(this, code, true);
}

void tMELTARAcpCNT::RequestVersion(bool& sent) { Request(acpReqVersion, sent); }

void tMELTARAcpCNT::RequestStateFirst(bool& sent) {
  sent = false;
  AcpDebugLog("Begin ACP read [Controller " + std::to_string(Number) + "]..");
  // Emptied before the request goes out, so that the answers meet an empty list. Associations kept
  // from the last read would make a trunk reported again count as repeated, and its lookup would
  // give -2.
  Resources.Clear();
  Request(acpReqStateFirst, sent);
}

void tMELTARAcpCNT::RequestStateNext(bool& sent) { Request(acpReqStateNext, sent); }

void tMELTARAcpCNT::RequestResourceStatus(TResourceType type, bool& sent, std::vector<std::string>* asked) {
  sent = false;
  if (!AcpRequestSender) return;
  // The sender receives only the code, so type and name must be in the object's fields before
  // Request is called.
  ResourceType = type;
  // By index: the sender may in principle reach back into the model.
  for (int32_t i = 0; i < GetBoardInfoCount(); ++i) {
    ResourceName = boards_[static_cast<size_t>(i)]->Name;
    // Each request overwrites sent. With three boards of which only the second fails, sent ends
    // true, while asked holds the first and third names.
    Request(acpReqResourceStatus, sent);
    if (sent && asked != nullptr) asked->push_back(ResourceName);
  }
}

void tMELTARAcpCNT::RequestResourceBlock(TResourceType type, uint8_t flag, const std::string& name, bool& sent) {
  sent = false;
  if (!AcpRequestSender) return;
  ResourceType = type;
  ResourceName = name;
  // The sender picks blocking or unblocking by this flag, so it has to be set before the request.
  ResourceFlag = flag;
  Request(acpReqResourceBlock, sent);
}

TLinkSet* tMELTARAcpCNT::LinkSetOf(int32_t trunk) {
  TLinkSetHolder& holder = Resources.LinkSets();
  TLinkSet* set = holder.FindLinkSet(trunk);
  // Looking up before adding keeps the one-set-per-trunk rule, which AddLinkSet leaves to its
  // caller.
  if (set == nullptr) {
    set = new TLinkSet(trunk);
    holder.AddLinkSet(set);
  }
  return set;
}

void tMELTARAcpCNT::SetTrunkState(int32_t trunk, TTrunkState state) {
  LastTrunk = trunk;
  LastTrunkState = state;
  TTrunkBXGroupType* group = Resources.FindTrunkGroup(trunk);
  // A known group is reused, so it keeps its place in the list and its LinkGroup; only a trunk not
  // seen since the last clear gets a new object.
  if (group == nullptr) {
    group = new TTrunkBXGroupType(trunk, state);
    Resources.AddGroup(group);
  }
  group->TrunkState = state;
  Notify(recTrunk);
}

void tMELTARAcpCNT::SetIsdnLink(int32_t trunk, TLapdState lapdState, int32_t timeslot, int32_t group) {
  LastTrunk = trunk;
  LastLapdState = lapdState;
  TLinkSet* set = LinkSetOf(trunk);
  TCustomLink* found = set->FindLink(timeslot);
  auto* link = dynamic_cast<TISDNLink*>(found);
  // The cast gives null both for a free timeslot and for a link of the other kind; found tells
  // them apart. A dropped signal raises no event, though LastTrunk and LastLapdState already hold
  // its values.
  if (found != nullptr && link == nullptr) {
    // A timeslot keeps the kind it was first reported with until the next read.
    AcpDebugLog(Format("ISDN link signal for the %s link [Controller %d, Trunk %d, TS %d] dropped",
                       LinkKindName(found->Kind), Number, trunk, timeslot));
    return;
  }
  if (link == nullptr) {
    link = new TISDNLink(trunk, timeslot);
    set->AddLink(link);
    // Associated only when the link is new: doing it on every state change would mark the trunk as
    // repeated, and GetTrunkLinks would then find no links for it.
    Resources.LinkSets().Associations().Add(group, &trunk, 1);
  }
  link->Group = group;
  link->LapdState = lapdState;
  Notify(recLinkIsdn);
}

void tMELTARAcpCNT::SetSs7Link(int32_t trunk, TSs7State ss7State, int32_t timeslot, const int32_t* groupIds,
                               int32_t count) {
  LastTrunk = trunk;
  LastSs7State = ss7State;
  TLinkSet* set = LinkSetOf(trunk);
  TCustomLink* found = set->FindLink(timeslot);
  auto* link = dynamic_cast<TSS7Link*>(found);
  // The same rule as for ISDN, seen from the other side: an ISDN link already on this timeslot is
  // neither replaced nor changed.
  if (found != nullptr && link == nullptr) {
    AcpDebugLog(Format("SS7 link signal for the %s link [Controller %d, Trunk %d, TS %d] dropped",
                       LinkKindName(found->Kind), Number, trunk, timeslot));
    return;
  }
  if (link == nullptr) {
    link = new TSS7Link(trunk, timeslot);
    set->AddLink(link);
  }
  link->SS7State = ss7State;
  // The report replaces the group list instead of adding to it: groups 1 and 2 followed by a
  // report of 2 leave only 2. A null array leaves the link without groups.
  link->ClearGroups();
  for (int32_t i = 0; groupIds != nullptr && i < count; ++i) link->AddGroup(groupIds[i]);
  Notify(recLinkSs7);
}

void tMELTARAcpCNT::OnGatekeeper() { Notify(recGatekeeper); }

void tMELTARAcpCNT::SetEndpointGroup(int32_t group) {
  EndpointGroup = group;
  Notify(recEndpoint);
}

void tMELTARAcpCNT::SetExtBoard(int32_t slot, bool active, int32_t channels, const std::string& version) {
  LastExtBoardSlot = slot;
  LastExtBoardState = active ? kExtBoardActive : kExtBoardInactive;
  TSignallingFXSBXGroupType* group = Resources.FindFXSGroup(slot);
  if (group == nullptr) {
    group = new TSignallingFXSBXGroupType(slot, channels, version);
    Resources.AddGroup(group);
  }
  // Set for new and known groups alike, since the constructor takes no state and starts at
  // inactive.
  group->State = LastExtBoardState;
  group->Version = version;
  Notify(recExtBoard);
}

void tMELTARAcpCNT::OnStateProgress() { Notify(recStateProgress); }

void tMELTARAcpCNT::OnStateEnd() {
  // Dumped before the event, because its handler may start a new read, and that empties the
  // resources.
  DumpResources();
  AcpDebugLog("End ACP read [Controller " + std::to_string(Number) + "].");
  Notify(recStateEnd);
}

void tMELTARAcpCNT::AddGroupAssociation(int32_t group, const int32_t* trunks, int32_t count) {
  // A null trunk array changes nothing here, yet the event is still raised.
  Resources.LinkSets().Associations().Add(group, trunks, count);
  Notify(recGroupAssociation);
}

void tMELTARAcpCNT::SetBoardInfo(const TBXBoardInfo& board) {
  TBXBoardInfo* record = nullptr;
  for (TBXBoardInfo* known : boards_)
    if (known->Name == board.Name) {
      record = known;
      break;
    }
  // The known record is overwritten in place, so its position and any pointer from GetBoardInfo
  // stay valid.
  if (record != nullptr)
    *record = board;
  else
    boards_.push_back(new TBXBoardInfo(board));
  // Summed afresh so that a replaced record's old counts drop out: boards with 30 and 10 channels
  // give 40, and once the first reports 20 the total is 30. The media groups keep their old
  // capacity until RebuildMediaGroups runs.
  SumTotals();
  Notify(recBoard);
}

void tMELTARAcpCNT::SumTotals() {
  int64_t g711 = 0, g723 = 0, g729 = 0, v90 = 0, hdlc = 0, player = 0, recorder = 0;
  for (const TBXBoardInfo* board : boards_) {
    g711 += board->G711.Available;
    g723 += board->G723.Available;
    g729 += board->G729.Available;
    v90 += board->ModemV90.Available;
    hdlc += board->ModemHdlc.Available;
    player += board->Player.Available;
    recorder += board->Recorder.Available;
  }
  G711Total = SaturatedSum(g711);
  G723Total = SaturatedSum(g723);
  G729Total = SaturatedSum(g729);
  G711mccTotal = 0;
  V90Total = SaturatedSum(v90);
  HdlcTotal = SaturatedSum(hdlc);
  PlayerTotal = SaturatedSum(player);
  RecorderTotal = SaturatedSum(recorder);
}

void tMELTARAcpCNT::RebuildMediaGroups() {
  auto rtp = [this](uint8_t payload, int32_t total) {
    // The old group goes even when the total is 0, so a group exists only while it has channels.
    // Each rebuild makes new objects, and pointers to the old ones must not be kept.
    Resources.RemoveGroup(Resources.FindRTPGroup(payload), true);
    if (total > 0) Resources.AddGroup(new TRTPBXGroupType(payload, total));
  };
  // Both G.711 laws are first taken out, then added again in order.
  Resources.RemoveGroup(Resources.FindRTPGroup(0), true);
  Resources.RemoveGroup(Resources.FindRTPGroup(1), true);
  if (G711Total > 0) {
    // Both groups get the full total because they draw on the same channels: a total of 60 gives
    // 60 and 60, so the two capacities must not be added together.
    Resources.AddGroup(new TRTPBXGroupType(0, G711Total));
    Resources.AddGroup(new TRTPBXGroupType(1, G711Total));
  }
  rtp(2, G723Total);
  rtp(3, G729Total);
  // No board resource feeds the G.711mcc total: its groups only go.
  Resources.RemoveGroup(Resources.FindRTPGroup(4), true);
  Resources.RemoveGroup(Resources.FindRTPGroup(5), true);
  Resources.RemoveGroup(Resources.FindModemGroup(ModemKindAnalog), true);
  // Capacity comes first here, while TRTPBXGroupType takes its payload first; both are integers,
  // so a swap would still compile.
  if (V90Total > 0) Resources.AddGroup(new TModemBXGroupType(V90Total, ModemKindAnalog));
  Resources.RemoveGroup(Resources.FindModemGroup(ModemKindDigital), true);
  if (HdlcTotal > 0) Resources.AddGroup(new TModemBXGroupType(HdlcTotal, ModemKindDigital));
  Resources.RemoveGroup(Resources.FindPlayerGroup(), true);
  if (PlayerTotal > 0) Resources.AddGroup(new TPlayerBXGroupType(PlayerTotal));
  Notify(recMediaGroups);
}

void tMELTARAcpCNT::SetResourceStatus(TResourceType type, uint8_t state, int32_t used, const std::string& name) {
  // Without a notifier even the fields stay untouched, unlike in the other handlers, which store
  // their values regardless.
  if (!ResourceEventNotifier) return;
  // Requests fill these same fields, so the values last only until the next request or status
  // signal.
  ResourceType = type;
  ResourceUsed = used;
  ResourceName = name;
  ResourceFlag = state;
  Notify(recResourceStatus);
}

void tMELTARAcpCNT::SetVersion(int32_t revision, const char* version, const char* date) {
  Revision = revision;
  Version = WithoutMarker(version);
  VersionDate = WithoutMarker(date);
  Notify(recVersion);
}

void tMELTARAcpCNT::OnAbort() { Notify(recAbort); }

const TBXBoardInfo* tMELTARAcpCNT::GetBoardInfo(int32_t index) const { return At(boards_, index); }

std::vector<std::string> tMELTARAcpCNT::BoardAddresses() const {
  std::vector<std::string> addresses;
  for (const TBXBoardInfo* board : boards_) {
    uint32_t address = 0;
    // One board whose host does not parse, or parses to zero, empties the whole answer, including
    // addresses already collected; a partial list would wrongly look complete.
    if (!ParseIPv4Address(board->Host, address) || address == 0) return {};
    // Hosts are compared as text, so three boards on two hosts give two entries, in board order.
    if (std::find(addresses.begin(), addresses.end(), board->Host) == addresses.end())
      addresses.push_back(board->Host);
  }
  return addresses;
}

void tMELTARAcpCNT::DumpResources() const {
  for (int32_t i = 0; i < Resources.GetCount(); ++i) {
    const TCustomBXGroupType* group = Resources.GetGroup(i);
    // The casts pick the line by the object's class; a group of some other class would be passed
    // over silently.
    if (const auto* fxs = dynamic_cast<const TSignallingFXSBXGroupType*>(group)) {
      AcpDebugLog(Format("FXS info [Controller %d, SlotID %-2d, State %d, Capacity %-3d]", Number, fxs->Slot,
                         Underlying(fxs->State), fxs->Capacity));
    } else if (const auto* rtp = dynamic_cast<const TRTPBXGroupType*>(group)) {
      AcpDebugLog(Format("RTP info [Controller %d, Payload %d, Capacity %-3d]", Number, rtp->Payload, rtp->Capacity));
    } else if (const auto* trunk = dynamic_cast<const TTrunkBXGroupType*>(group)) {
      AcpDebugLog(Format("Trunk info [Controller %d, TrunkID %-2d, TrunkState %d, Capacity %-3d]", Number,
                         trunk->TrunkId, Underlying(trunk->TrunkState), trunk->Capacity));
    } else if (const auto* modem = dynamic_cast<const TModemBXGroupType*>(group)) {
      // Both formats take the same two arguments in the same order, and must go on doing so, as
      // one argument list serves either.
      AcpDebugLog(Format(modem->ModemKind == ModemKindDigital ? "Digital modem info [Controller %d, Capacity %-3d]"
                                                              : "Analog modem info [Controller %d, Capacity %-3d]",
                         Number, modem->Capacity));
    } else if (const auto* player = dynamic_cast<const TPlayerBXGroupType*>(group)) {
      AcpDebugLog(Format("Player info [Controller %d, Capacity %-3d]", Number, player->Capacity));
    }
  }
  AcpDebugLog("-----Links info-----");
  const TLinkSetHolder& sets = Resources.LinkSets();
  for (int32_t i = 0; i < sets.GetCount(); ++i) {
    const TLinkSet* set = sets.GetLinkSet(i);
    AcpDebugLog("--Linkset info--");
    AcpDebugLog("--Trunk " + std::to_string(set->Trunk) + " consists of " + std::to_string(set->GetCount()) + " links");
    for (int32_t j = 0; j < set->GetCount(); ++j) {
      const TCustomLink* link = set->GetLink(j);
      if (const auto* isdn = dynamic_cast<const TISDNLink*>(link)) {
        AcpDebugLog("--ISDN LINK {STATE='" + LapdStateName(isdn->LapdState) + "', GROUPID=" +
                    std::to_string(isdn->Group) + ", TS=" + std::to_string(isdn->Timeslot) + "}");
      } else if (const auto* ss7 = dynamic_cast<const TSS7Link*>(link)) {
        std::string ids;
        // The separator goes before every group but the first, so groups 3 and 5 print as 3|5.
        for (int32_t k = 0; k < ss7->GetGroupCount(); ++k) ids += (k > 0 ? "|" : "") + std::to_string(ss7->GetGroup(k));
        AcpDebugLog("--SS7 LINK {STATE='" + Ss7StateName(ss7->SS7State) + "', GROUPIDList='" + ids +
                    "', TS=" + std::to_string(ss7->Timeslot) + "}");
      }
    }
    AcpDebugLog("----------------");
  }
}

// ------------------------------------------------------------------ holder

TAcpHolder::TAcpHolder(int32_t count) {
  // Pushing in number order puts controller n at index n - 1, which GetController relies on.
  for (int32_t number = 1; number <= count; ++number) controllers_.push_back(new tMELTARAcpCNT(number));
}

TAcpHolder::~TAcpHolder() { DeleteAll(controllers_); }

tMELTARAcpCNT* TAcpHolder::GetController(int32_t number) const {
  // Tested before subtracting, since number - 1 would overflow for the lowest 32-bit value; At
  // checks the upper end, so with two controllers 3 becomes index 2 and gives null.
  if (number < 1) return nullptr;
  return At(controllers_, number - 1);
}
