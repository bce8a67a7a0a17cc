#pragma once
// Context ids of the Q584 plug-in, the kinds of its contexts, and the
// per-node wait list of the context changes a node still expects.
//
// Ids 1..128 are conferences (conference number N of the port protocol is
// context id N + 1, always on controller 1); connections and voice
// connections take 129..2047; 0 is never handed out.
//
// A command that requests a context appends one wait entry per node:
//   id = registrator.AllocateContextID();            // -1: none free
//   ... create the context, RequestCreate ...
//   WaitListAdd(node.WaitList, {uint16_t(id), ckNodes});
// and an empty entry (WaitListAddEmpty) for each node it asks to leave its
// present context. The terminations' reports then consume the entries in
// order (TQ584SoftSwitch::ProcessContextState).
#include <bitset>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Enums.h"
#include "router/model/Umeltarcontext.h"

// Kind of a Q584 connection, kept in a context's Tag and in a node's
// connection kind and wait entries.
enum class TContextKind : uint8_t {
  ckNone = 0,
  ckOperator = 1,      // operator connection; the operator node's kind
  ckNodes = 2,         // connection of two nodes
  ckConference = 3,
  ckVoice = 4,         // voice player connection; the listening node's kind
  ckOperatorPeer = 5,  // operator connection seen from the other node
};
using enum TContextKind;

// The model keeps a context's Tag for its plug-in as a plain number: the
// plug-in reads and sets its kind there through these two alone. A Tag that
// holds no kind's byte (the model's -1 of a context never given a kind)
// reads as ckNone.
inline TContextKind ContextKindOf(const TMeltarContext& context) {
  return std::in_range<std::underlying_type_t<TContextKind>>(context.Tag) ? static_cast<TContextKind>(context.Tag)
                                                                          : ckNone;
}
inline void SetContextKind(TMeltarContext& context, TContextKind kind) { context.Tag = Underlying(kind); }

inline constexpr int32_t ConferenceIdFirst = 1;
inline constexpr int32_t ConferenceIdLast = 128;
inline constexpr int32_t ConnectionIdFirst = 129;
inline constexpr int32_t ConnectionIdLast = 2047;
// Conference contexts live on this controller.
inline constexpr int32_t ConferenceController = 1;

inline bool IsConferenceContextId(int32_t id) { return id >= ConferenceIdFirst && id <= ConferenceIdLast; }
inline int32_t ConferenceOfContextId(int32_t id) { return id - 1; }
inline int32_t ContextIdOfConference(int32_t conference) { return conference + 1; }

// Hands out context ids. Router thread only.
class TContextIDRegistrator {
 public:
  TContextIDRegistrator() = default;
  TContextIDRegistrator(const TContextIDRegistrator&) = delete;
  TContextIDRegistrator& operator=(const TContextIDRegistrator&) = delete;
  virtual ~TContextIDRegistrator() = default;

  // The lowest free conference id 1..128, now in use; -1 when none is free.
  int32_t AllocateConferenceID();
  // The smallest free id 129..2047, now in use; -1 when none is free.
  int32_t AllocateContextID();
  // True when the id was in use; it is free afterwards either way.
  bool FreeID(int32_t id);
  bool InUse(int32_t id) const;
  // Every id free again.
  void Clear();

 private:
  std::bitset<ConferenceIdLast> conferences_;   // bit id - 1
  std::vector<int32_t> contexts_;               // in allocation order
  std::bitset<ConnectionIdLast + 1> inList_;    // what contexts_ holds
};

// One wait entry: 16-bit context id (low byte first), then the kind the node
// is expected to take in it. Id 0 with kind 0 is the empty entry: the node
// is expected to leave its present context.
struct tWaitEntry {
  uint16_t ContextId = 0;
  TContextKind Kind = ckNone;

  bool IsEmpty() const { return ContextId == 0 && Kind == ckNone; }
  bool operator==(const tWaitEntry&) const = default;
};

inline constexpr size_t WaitEntrySize = 3;

// The wait list is a byte string of 3-byte entries, oldest first.
int32_t WaitListCount(const std::string& list);
// The oldest or the newest entry; false when the list holds no whole entry.
bool WaitListFirst(const std::string& list, tWaitEntry& entry);
bool WaitListLast(const std::string& list, tWaitEntry& entry);
void WaitListAdd(std::string& list, const tWaitEntry& entry);
void WaitListAddEmpty(std::string& list);
// Every whole entry, oldest first.
std::vector<tWaitEntry> WaitListEntries(const std::string& list);
// Removes the oldest entry when there is one.
void WaitListDeleteFirst(std::string& list);
// Removes every entry naming the context id, newest first, and answers
// their kinds in that order.
std::vector<TContextKind> WaitListRemoveContext(std::string& list, uint16_t contextId);

// Bits of a node's flags that the context handling reads (set by the call
// commands).
enum : uint32_t {
  nfLeftVoice = 1,             // the node was taken out of a voice connection
  nfAnsweredFromVoice = 2,     // an answered call took it out of a voice connection
  nfAnsweredFromNodes = 4,     // an answered call took it out of a two-node connection
};

inline void SetNodeFlag(uint32_t& flags, uint32_t bits, bool set) {
  if (set) {
    flags |= bits;
  } else {
    flags &= ~bits;
  }
}
inline uint32_t TestNodeFlag(uint32_t flags, uint32_t bits) { return flags & bits; }
