#pragma once
// Media contexts: one connection of terminations on one controller, which the
// controller mixes, each member in the direction of its stream. A context
// never talks to a controller or to the plug-in: its commands go out through
// the unit's request sender, what a reply changed reaches the plug-in through
// the unit's event notifier. Router thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "router/model/Umeltarterminations.h"
#include "router/model/Uroutingrecords.h"

// The protocol value a member may hold, in a block of the value run-time;
// only its owner frees it, through this release.
struct TermParams;
struct tTermParamsRelease {
  void operator()(TermParams* params) const;
};

class TMeltarContext;

// Code a request operation hands to the request sender.
enum TContextRequestCode : uint8_t {
  crcCreate = 0,   // create1 with the member list
  crcDestroy = 1,  // destroy
  crcQuery = 2,    // query; no operation asks for it
  crcAdd = 3,      // add with the member list
};

// Code of an event raised through the event notifier; the flag is the
// reply's success, for the abort signal 1 when its MediaError is not 0.
enum TContextEventCode : uint8_t {
  cecCreateReply = 0,
  cecDestroyReply = 1,
  cecQueryReply = 2,
  cecAddReply = 3,
  cecAbort = 4,
};

enum class TContextState : uint8_t {
  csNone = 0,
  csCreateSent = 1,
  csCreated = 2,
  csDestroySent = 3,
};
using enum TContextState;

// The request sender: (context, request code, out sent). It sets sent only
// when the command went out. The router thread installs it while it runs;
// empty, every request reports not sent and changes nothing.
using TContextRequestProc = std::function<void(TMeltarContext* context, TContextRequestCode code, bool& sent)>;
// The event notifier: (context, event code, flag). The termination manager
// installs it; empty, the reply operations do nothing at all.
using TContextEventProc = std::function<void(TMeltarContext* context, TContextEventCode code, bool flag)>;

extern TContextRequestProc ContextRequestSender;
extern TContextEventProc ContextEventNotifier;

// One member of a context. The list that holds it owns it.
struct tContextMember {
  tContextMember() = default;
  tContextMember(const tContextMember&) = delete;
  tContextMember& operator=(const tContextMember&) = delete;

  int32_t TermId = 0;
  TRefKind RefKind = refOutgoing;
  std::unique_ptr<TermParams, tTermParamsRelease> Params;  // never filled; released with the record
  TMediaStream Stream = streamNeither;  // Stream of the member in the context
  int32_t Gain = 0x7FFF;  // sent when above 0
  uint8_t Enabled = 1;
  // 2 once a failed reply named this member; a member marked other than 0 is
  // left out of every later request.
  uint8_t ErrorMark = 0;
  uint8_t ErrorCode = 0;  // TermError the failed reply gave for this member
};

class TMeltarContext {
 public:
  TMeltarContext(int32_t contextId, int32_t controller);
  TMeltarContext(const TMeltarContext&) = delete;
  TMeltarContext& operator=(const TMeltarContext&) = delete;
  // Frees every member record of both lists.
  virtual ~TMeltarContext();

  // Requests: sent ends true only when the command went out.
  // Only in csNone; once sent the state is csCreateSent.
  void RequestCreate(bool& sent);
  // Only in csCreateSent and csCreated; once sent the state is csDestroySent.
  void RequestDestroy(bool& sent);
  // In any state, with the current member list.
  void RequestAdd(bool& sent);
  // An add for this member alone under context 0, which the controller reads
  // as taking the member out of its context. The member keeps stream 0.
  void RequestDetach(tContextMember* member, bool& sent);

  // Members, in list order, keyed by termination id and reference kind.
  tContextMember* FindMember(int32_t termId, TRefKind refKind) const;
  tContextMember* GetMember(int32_t index) const;  // null outside the list
  int32_t GetMemberCount() const;
  // Takes the record over; false (the caller keeps it) when it is null or its
  // key is present.
  bool AddMember(tContextMember* member);
  // A new member from the termination: its id, reference kind and media
  // stream. False when it is null or already a member.
  bool AddTermination(const TCustomMeltarTermination* term);
  // Frees the record; true when it was present.
  bool RemoveMember(int32_t termId, TRefKind refKind);
  // Empties the spare list, then frees and removes every member.
  void ClearMembers();
  void ClearSpareList();
  // Exchange the member list and the spare list: a request for some members
  // only is UseSpareList, AddMember..., RequestAdd, SwapMemberLists,
  // ClearSpareList.
  void UseSpareList();
  void SwapMemberLists();

  // Of a failed reply: marks the members it names, or keeps its MediaError.
  void ApplyReply(const tMediaReplyResult& result);

  // Replies and the abort signal. While no event notifier is installed they
  // change nothing. The event is raised last: its handler may delete the
  // context. A create answered after its destroy was sent stays destroy sent.
  void OnCreateReply(const tMediaReplyResult& result);
  void OnDestroyReply(const tMediaReplyResult& result);
  void OnQueryReply(bool success);
  void OnAddReply(const tMediaReplyResult& result);
  void OnAbort(uint8_t mediaError);

  int32_t ContextId;  // ContextRef, 0..2047
  int32_t Controller;  // 1..4
  // Of the last failed reply: 1 when it named terminations, 0 when it carried
  // a MediaError.
  uint8_t ReplyPerTermination = 0;
  // MediaError of the last failed reply that carried one, or of the last
  // abort signal.
  uint8_t LastMediaError = 0;
  TContextState State = csNone;
  int32_t Tag = -1;  // the plug-in's
  TCustomMeltarTermination* Player = nullptr;  // the plug-in's, not owned

 private:
  struct tMemberEntry {
    int32_t TermId;
    TRefKind RefKind;
    tContextMember* Member;  // owned
  };
  using tMemberList = std::vector<tMemberEntry>;

  static void FreeList(tMemberList& list);
  tMemberList::const_iterator Locate(int32_t termId, TRefKind refKind) const;
  void Request(TContextRequestCode code, bool& sent);
  void Notify(TContextEventCode code, bool flag);

  tMemberList members_;
  tMemberList spare_;
};

// Owns every context, keyed by controller and context id, in the order they
// were added.
class TContextHolder {
 public:
  TContextHolder() = default;
  TContextHolder(const TContextHolder&) = delete;
  TContextHolder& operator=(const TContextHolder&) = delete;
  ~TContextHolder();

  TMeltarContext* Find(int32_t controller, int32_t contextId) const;
  // Takes the context over; false (the caller keeps it) when it is null or
  // the key is present.
  bool Add(int32_t controller, int32_t contextId, TMeltarContext* context);
  // Deletes the context; true when it was present.
  bool Remove(int32_t controller, int32_t contextId);
  // Deletes every context, first entry first.
  void Clear();
  int32_t GetCount() const;
  TMeltarContext* GetContext(int32_t index) const;  // null outside the list

 private:
  struct tContextEntry {
    int32_t Controller;
    int32_t ContextId;
    TMeltarContext* Context;  // owned
  };
  std::vector<tContextEntry> contexts_;
};
