#pragma once
// What each controller has reported over controller management: its resource
// groups, signalling links gathered per trunk, the trunk-to-group
// associations, its boards, its version and the last value of each signal;
// and the controller objects, numbered from 1.
//
// A controller object never reaches the router or the plug-in directly: its
// requests go out through the unit's request sender, what a signal changed
// reaches the plug-in through the unit's event notifier. Its read-sequence
// lines and its resource dump go to the program's published log procedure.
// Router thread only; no locks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Enums.h"
#include "router/model/Urouterlog.h"

// " ACPDebug: " + text through LogProc while it is set, whatever the level.
void AcpDebugLog(const std::string& text);

// ------------------------------------------------------------ resource model

// Kind byte of a resource group. No group of kind 4 exists.
enum TBXGroupKind : uint8_t {
  gkSignalling = 0,  // FXS extension boards
  gkModem = 1,
  gkRTP = 2,
  gkPlayer = 3,
  gkTrunk = 5,
};

// Subkind of a signalling group: only FXS extension boards exist.
constexpr uint8_t SignallingSubKindFXS = 0;
// Modem kind of a modem group.
constexpr uint8_t ModemKindDigital = 0;  // fed by HDLC modem resources
constexpr uint8_t ModemKindAnalog = 1;   // fed by V.90 modem resources
// Channels of every trunk group.
constexpr int32_t TrunkCapacity = 32;

class TCustomBXGroupType {
 public:
  TCustomBXGroupType(uint8_t kind, int32_t capacity) : Kind(kind), Capacity(capacity) {}
  virtual ~TCustomBXGroupType() = default;
  TCustomBXGroupType(const TCustomBXGroupType&) = delete;
  TCustomBXGroupType& operator=(const TCustomBXGroupType&) = delete;

  uint8_t Kind;      // TBXGroupKind
  int32_t Capacity;  // channels of the group
};

class TSignallingBXGroupType : public TCustomBXGroupType {
 public:
  TSignallingBXGroupType(uint8_t subKind, int32_t capacity) : TCustomBXGroupType(gkSignalling, capacity), SubKind(subKind) {}
  uint8_t SubKind;
};

// State of an extension board slot, as the hardware answer carries it.
enum class TExtBoardState : uint8_t {
  kExtBoardInactive = 0,
  kExtBoardActive = 1,
};
using enum TExtBoardState;

// One extension board slot.
class TSignallingFXSBXGroupType : public TSignallingBXGroupType {
 public:
  TSignallingFXSBXGroupType(int32_t slot, int32_t capacity, std::string version)
      : TSignallingBXGroupType(SignallingSubKindFXS, capacity), Slot(slot), Version(std::move(version)) {}
  int32_t Slot;
  TExtBoardState State = kExtBoardInactive;
  std::string Version;
};

class TRTPBXGroupType : public TCustomBXGroupType {
 public:
  TRTPBXGroupType(uint8_t payload, int32_t capacity) : TCustomBXGroupType(gkRTP, capacity), Payload(payload) {}
  uint8_t Payload;  // the protocol's Payload code
};

class TModemBXGroupType : public TCustomBXGroupType {
 public:
  TModemBXGroupType(int32_t capacity, uint8_t modemKind) : TCustomBXGroupType(gkModem, capacity), ModemKind(modemKind) {}
  uint8_t ModemKind;  // ModemKindDigital or ModemKindAnalog
};

class TPlayerBXGroupType : public TCustomBXGroupType {
 public:
  explicit TPlayerBXGroupType(int32_t capacity) : TCustomBXGroupType(gkPlayer, capacity) {}
};

// The values the controller reports, each kept as the octet it came as:
// the protocol's TrunkState, LAPDState, SS7State, BoardState, BuildType and
// ResourceType. Only the items the plug-ins test are named; each is tied to
// its protocol item where the reports are read (router/Uroutinbound.cpp).
enum class TTrunkState : uint8_t {
  kTrunkStateNormal = 0,
};
using enum TTrunkState;

enum class TLapdState : uint8_t {
  kLapdStateMultipleFrameEstablished = 6,
  kLapdStateTimer1Recovery = 7,
};
using enum TLapdState;

enum class TSs7State : uint8_t {
  kSs7StateWorked = 5,
};
using enum TSs7State;

enum class TBoardState : uint8_t {};
enum class TBuildType : uint8_t {};
enum class TResourceType : uint8_t {};

// One trunk.
class TTrunkBXGroupType : public TCustomBXGroupType {
 public:
  TTrunkBXGroupType(int32_t trunkId, TTrunkState trunkState)
      : TCustomBXGroupType(gkTrunk, TrunkCapacity), TrunkId(trunkId), TrunkState(trunkState) {}
  int32_t TrunkId;
  // Never changed by the model; the Q584 plug-in starts its link-group
  // answer from it.
  int32_t LinkGroup = -1;
  TTrunkState TrunkState;
};

// Kind of a signalling link, the byte the hardware answer carries.
enum class TLinkKind : uint8_t {
  LinkKindISDN = 0,
  LinkKindSS7 = 1,
};
using enum TLinkKind;

class TCustomLink {
 public:
  TCustomLink(TLinkKind kind, int32_t trunk, int32_t timeslot) : Kind(kind), Timeslot(timeslot), Trunk(trunk) {}
  virtual ~TCustomLink() = default;
  TCustomLink(const TCustomLink&) = delete;
  TCustomLink& operator=(const TCustomLink&) = delete;

  TLinkKind Kind;
  int32_t Timeslot;
  int32_t Trunk;
};

// An ISDN D-channel.
class TISDNLink : public TCustomLink {
 public:
  TISDNLink(int32_t trunk, int32_t timeslot) : TCustomLink(LinkKindISDN, trunk, timeslot) {}
  int32_t Group = -1;     // the signalling group it serves
  TLapdState LapdState{};
};

class TSS7Link : public TCustomLink {
 public:
  TSS7Link(int32_t trunk, int32_t timeslot) : TCustomLink(LinkKindSS7, trunk, timeslot) {}
  int32_t GetGroupCount() const { return static_cast<int32_t>(groups_.size()); }
  // -1 outside 0..count-1.
  int32_t GetGroup(int32_t index) const;
  void AddGroup(int32_t id) { groups_.push_back(id); }
  void ClearGroups() { groups_.clear(); }
  bool HasGroup(int32_t id) const;

  TSs7State SS7State{};

 private:
  std::vector<int32_t> groups_;
};

// The links of one trunk, at most one per timeslot, in order of creation.
class TLinkSet {
 public:
  explicit TLinkSet(int32_t trunk) : Trunk(trunk) {}
  ~TLinkSet() { Clear(); }
  TLinkSet(const TLinkSet&) = delete;
  TLinkSet& operator=(const TLinkSet&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(links_.size()); }
  TCustomLink* GetLink(int32_t index) const;  // null outside the list
  TCustomLink* FindLink(int32_t timeslot) const;
  void AddLink(TCustomLink* link) { links_.push_back(link); }  // takes it over
  void Clear();

  int32_t Trunk;

 private:
  std::vector<TCustomLink*> links_;
};

// Which signalling group each trunk belongs to. A trunk associated more than
// once (with any group) is in more than one group until the next Clear.
class TGroupsAssosiations {
 public:
  void Add(int32_t group, const int32_t* trunks, int32_t count);
  // -2 in more than one group, -1 never associated, else its group.
  int32_t GetGroupOfTrunk(int32_t trunk) const;
  void Clear();

  const std::vector<int32_t>& Trunks() const { return trunks_; }
  const std::vector<int32_t>& Groups() const { return groups_; }  // parallel to Trunks
  const std::vector<int32_t>& RepeatedTrunks() const { return repeated_; }

 private:
  std::vector<int32_t> trunks_, groups_, repeated_;
};

// The link sets, at most one per trunk, in order of creation; and the
// associations.
class TLinkSetHolder {
 public:
  TLinkSetHolder() = default;
  ~TLinkSetHolder();
  TLinkSetHolder(const TLinkSetHolder&) = delete;
  TLinkSetHolder& operator=(const TLinkSetHolder&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(sets_.size()); }
  TLinkSet* GetLinkSet(int32_t index) const;  // null outside the list
  TLinkSet* FindLinkSet(int32_t trunk) const;
  // Takes it over; the caller has made sure the trunk has no set yet.
  void AddLinkSet(TLinkSet* set) { sets_.push_back(set); }
  // Deletes every set with its links, then empties the associations.
  void Clear();
  // The links that serve the trunk's group, of whatever trunk: group is the
  // trunk's group (GetGroupOfTrunk); negative, the list stays empty. The list
  // refers to links it does not own.
  void GetTrunkLinks(int32_t trunk, std::vector<TCustomLink*>& result, int32_t& group) const;

  TGroupsAssosiations& Associations() { return associations_; }
  const TGroupsAssosiations& Associations() const { return associations_; }

 private:
  std::vector<TLinkSet*> sets_;
  TGroupsAssosiations associations_;
};

// The resource groups of a controller, in order of addition, each group
// object at most once; and its link sets.
class TBXResourceList {
 public:
  TBXResourceList() = default;
  ~TBXResourceList();
  TBXResourceList(const TBXResourceList&) = delete;
  TBXResourceList& operator=(const TBXResourceList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(groups_.size()); }
  TCustomBXGroupType* GetGroup(int32_t index) const;  // null outside the list
  TSignallingFXSBXGroupType* FindFXSGroup(int32_t slot) const;
  TTrunkBXGroupType* FindTrunkGroup(int32_t trunk) const;
  TRTPBXGroupType* FindRTPGroup(uint8_t payload) const;
  TModemBXGroupType* FindModemGroup(uint8_t modemKind) const;
  TPlayerBXGroupType* FindPlayerGroup() const;
  // Takes the group over, unless that object is in the list already.
  void AddGroup(TCustomBXGroupType* group);
  // Nothing for a group that is not in the list; else takes it out, deleting
  // it when asked to.
  void RemoveGroup(TCustomBXGroupType* group, bool deleteIt);
  // Deletes every group, first to last, then empties the link sets.
  void Clear();

  TLinkSetHolder& LinkSets() { return linkSets_; }
  const TLinkSetHolder& LinkSets() const { return linkSets_; }

 private:
  std::vector<TCustomBXGroupType*> groups_;
  TLinkSetHolder linkSets_;
};

struct tVersionInfo {
  TBuildType BuildType{};
  std::string Version;
  std::string Date;
  int32_t Revision = 0;
};

// Used and available channels of one DSP resource of a board.
struct tBXResourceCount {
  int32_t Used = 0;
  int32_t Available = 0;
};

// One board of a controller, keyed by its name.
struct TBXBoardInfo {
  TBoardState State{};
  std::string Name;
  std::string Host;  // the board's network address, without the port
  tBXResourceCount G711, Recorder, G723, G729, T38, ModemV90, ModemHdlc, Bri, Player;
  // Major in Used, minor in Available.
  tBXResourceCount BoardVersion;
  tVersionInfo DriverVersion;
};

// ---------------------------------------------------------- controller object

class tMELTARAcpCNT;

// Codes a request operation hands to the request sender.
enum TAcpRequestCode : int32_t {
  acpReqVersion = 0,         // version
  acpReqStateFirst = 1,      // state1_first
  acpReqStateNext = 2,       // state1_next
  acpReqResourceStatus = 3,  // resource_status of the resource name and type
  acpReqResourceBlock = 4,   // resource_block1 (flag set) or resource_unblock
};

// Codes of the events raised through the event notifier; the flag is always
// true.
enum TResourceEventCode : uint8_t {
  recTrunk = 0,
  recLinkIsdn = 1,
  recLinkSs7 = 2,
  recGatekeeper = 3,
  recEndpoint = 4,
  recExtBoard = 5,
  recStateProgress = 6,
  recStateEnd = 7,
  recVersion = 8,
  recAbort = 9,
  recMediaGroups = 10,  // RTP, modem and player groups rebuilt after a board signal
  recGroupAssociation = 11,
  recBoard = 12,  // board record stored, totals summed
  recResourceStatus = 13,
};

// The request sender: (controller, request code, out sent). Installed by the
// router thread while it runs; empty, nothing is sent. The router's sender
// sets sent when the command was encoded and its link took it.
using TAcpRequestProc = std::function<void(tMELTARAcpCNT* controller, TAcpRequestCode code, bool& sent)>;
// The event notifier: (controller, event code, flag). Installed by the
// termination manager; empty, no event is raised.
using TResourceEventProc = std::function<void(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag)>;

extern TAcpRequestProc AcpRequestSender;
extern TResourceEventProc ResourceEventNotifier;

class tMELTARAcpCNT {
 public:
  explicit tMELTARAcpCNT(int32_t number);
  virtual ~tMELTARAcpCNT();
  tMELTARAcpCNT(const tMELTARAcpCNT&) = delete;
  tMELTARAcpCNT& operator=(const tMELTARAcpCNT&) = delete;

  // Requests; each sets sent to false first.
  void RequestVersion(bool& sent);
  // Writes "Begin ACP read [Controller n].." and empties the resource list,
  // with or without a sender, then asks for state1_first.
  void RequestStateFirst(bool& sent);
  void RequestStateNext(bool& sent);
  // One resource_status per board record, each with the board's name; none
  // without boards. Without a sender nothing changes. sent: the last one
  // went; asked, when given: the names of the boards whose request went.
  void RequestResourceStatus(TResourceType type, bool& sent, std::vector<std::string>* asked = nullptr);
  // resource_block1 when flag is not 0, else resource_unblock. Without a
  // sender nothing changes.
  void RequestResourceBlock(TResourceType type, uint8_t flag, const std::string& name, bool& sent);

  // Signal and response handlers, called by the router's dispatcher. Texts
  // come without their marker, except SetVersion's. Each ends by raising its
  // event; its handler may send a command or start a new read.
  void SetTrunkState(int32_t trunk, TTrunkState state);
  void SetIsdnLink(int32_t trunk, TLapdState lapdState, int32_t timeslot, int32_t group);
  void SetSs7Link(int32_t trunk, TSs7State ss7State, int32_t timeslot, const int32_t* groupIds, int32_t count);
  void OnGatekeeper();
  void SetEndpointGroup(int32_t group);
  void SetExtBoard(int32_t slot, bool active, int32_t channels, const std::string& version);
  void OnStateProgress();
  void OnStateEnd();
  void AddGroupAssociation(int32_t group, const int32_t* trunks, int32_t count);
  // Replaces the record of the same name or appends one, sums the totals
  // again over every record, raises recBoard.
  void SetBoardInfo(const TBXBoardInfo& board);
  // Rebuilds the RTP, modem and player groups from the totals, raises
  // recMediaGroups.
  void RebuildMediaGroups();
  // Only while an event notifier is installed.
  void SetResourceStatus(TResourceType type, uint8_t state, int32_t used, const std::string& name);
  // The texts are the coder's, their marker first; null gives "".
  void SetVersion(int32_t revision, const char* version, const char* date);
  void OnAbort();

  void DumpResources() const;

  int32_t GetBoardInfoCount() const { return static_cast<int32_t>(boards_.size()); }
  const TBXBoardInfo* GetBoardInfo(int32_t index) const;  // null outside the list
  // The addresses its boards reported, each once: where a board connects
  // from. Empty when no board is known, or one without a usable IPv4
  // address, whose connections may come from anywhere.
  std::vector<std::string> BoardAddresses() const;

  const int32_t Number;  // 1..count
  int32_t LastTrunk = 0;
  TTrunkState LastTrunkState{};
  int32_t Revision = 0;
  std::string Version;
  std::string VersionDate;
  int32_t LastExtBoardSlot = 0;
  TLapdState LastLapdState{};
  TSs7State LastSs7State{};
  TExtBoardState LastExtBoardState = kExtBoardInactive;
  // Capacity totals: the available channels summed over every board record.
  // No board resource feeds G711mcc.
  int32_t G711Total = 0, G723Total = 0, G729Total = 0, G711mccTotal = 0, V90Total = 0, HdlcTotal = 0,
          PlayerTotal = 0, RecorderTotal = 0;
  int32_t EndpointGroup = -1;
  TBXResourceList Resources;
  // Resource status: filled by a request before it is sent (the router's
  // sender reads them here) and by a resource_status signal.
  TResourceType ResourceType{};
  uint8_t ResourceFlag = 0;  // 1 blocked, 0 available
  std::string ResourceName;
  int32_t ResourceUsed = 0;

 private:
  void Request(TAcpRequestCode code, bool& sent);
  void Notify(TResourceEventCode code);
  void SumTotals();
  // The link set of the trunk, made when missing.
  TLinkSet* LinkSetOf(int32_t trunk);

  std::vector<TBXBoardInfo*> boards_;
};

// The controller objects 1..count, in order.
class TAcpHolder {
 public:
  // A count below 1 gives none.
  explicit TAcpHolder(int32_t count);
  ~TAcpHolder();
  TAcpHolder(const TAcpHolder&) = delete;
  TAcpHolder& operator=(const TAcpHolder&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(controllers_.size()); }
  // Null for a number outside 1..count.
  tMELTARAcpCNT* GetController(int32_t number) const;

 private:
  std::vector<tMELTARAcpCNT*> controllers_;
};
