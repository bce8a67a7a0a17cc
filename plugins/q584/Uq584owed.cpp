#include "plugins/q584/Uq584owed.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584packet.h"

namespace {
constexpr size_t kPruneFloor = 64;
// A controller that never answers must not grow the record without bound:
// past this many, the oldest message waits are forgotten.
constexpr size_t kMostMessages = 4096;
// Nor may it hold the refusals behind its answers without bound: past this
// many, they all go, out of turn rather than lost.
constexpr size_t kMostHeld = 4096;

// The key a message names, by its code; false for a message no command waits for.
bool MessageKey(const uint8_t* bytes, int32_t count, uint16_t& key) {
  if (bytes == nullptr || count < 2) return false;
  switch (bytes[0]) {
    case msConferenceInfo:
      // A conference without context is reported with 128 added.
      key = bytes[1] & 0x7F;
      return true;
    case msOperConnected:
      return PortReadWord(bytes, count, 1, key);
    case msVoiceOperation:
      // A stop, done or failed, names its node.
      return (bytes[1] & 0x7F) == static_cast<uint8_t>(TVoiceOperationMode::VoiceStopped) &&
             PortReadWord(bytes, count, 2, key);
    default:
      return false;
  }
}
}  // namespace

void TOwedAnswers::AddWaitEntry(const tCommand& command, int32_t node, const tWaitEntry& entry,
                                const TNodeTable& nodes) {
  // The other node of an operator connection hears nothing of it: the
  // operator's entry alone is answered.
  if (entry.IsEmpty() || entry.Kind == ckOperatorPeer) return;
  entries_.push_back({command, node, entry});
  if (entries_.size() < pruneAt_) return;
  entries_ = StillWaiting(nodes);
  pruneAt_ = std::max(kPruneFloor, 2 * entries_.size());
}

void TOwedAnswers::AddMessage(const tCommand& command, uint8_t messageCode, uint16_t key) {
  if (messages_.size() >= kMostMessages) messages_.erase(messages_.begin());
  messages_.push_back({command, messageCode, key});
}

void TOwedAnswers::Sent(const uint8_t* bytes, int32_t count) {
  uint16_t key = 0;
  if (messages_.empty() || !MessageKey(bytes, count, key)) return;
  const auto answered = std::find_if(messages_.begin(), messages_.end(), [&](const tMessageOwed& owed) {
    return owed.Code == bytes[0] && owed.Key == key;
  });
  if (answered != messages_.end()) messages_.erase(answered);
}

std::vector<TOwedAnswers::tWaitEntryOwed> TOwedAnswers::StillWaiting(const TNodeTable& nodes) const {
  // How many entries of each node, context and kind the lists still hold.
  std::map<std::tuple<int32_t, uint16_t, TContextKind>, int32_t> queued;
  for (int32_t n = 0; n < NodeTableSize; ++n)
    for (const tWaitEntry& entry : WaitListEntries(nodes[n].WaitList))
      if (!entry.IsEmpty()) ++queued[{n, entry.ContextId, entry.Kind}];
  // The lists give entries out oldest first, or all of one context at once:
  // those a node still holds are the newest recorded.
  std::vector<bool> held(entries_.size());
  for (size_t i = entries_.size(); i-- > 0;) {
    const auto left = queued.find({entries_[i].Node, entries_[i].Entry.ContextId, entries_[i].Entry.Kind});
    if (left == queued.end() || left->second == 0) continue;
    --left->second;
    held[i] = true;
  }
  // A command is answered once one of its entries is met (a connection of
  // two nodes by the first that reports it whole); the entries of one
  // command lie side by side.
  std::vector<tWaitEntryOwed> still;
  for (size_t first = 0, end = 0; first < entries_.size(); first = end) {
    bool all = true;
    for (end = first; end < entries_.size() && entries_[end].Command.Order == entries_[first].Command.Order; ++end)
      all = all && held[end];
    if (all) still.insert(still.end(), entries_.begin() + first, entries_.begin() + end);
  }
  return still;
}

void TOwedAnswers::AddControllerAnswers(const tCommand& command, int32_t controller, int64_t count) {
  if (count <= 0) return;
  std::deque<tAnswersOwed>& owed = answers_[controller];
  if (!owed.empty() && owed.back().Order == command.Order) owed.back().Count += count;
  else owed.push_back({command.Order, count});
}

bool TOwedAnswers::TakeControllerAnswer(int32_t controller) {
  const auto owed = answers_.find(controller);
  if (owed == answers_.end()) return false;
  // A controller answers in the order it was asked.
  if (--owed->second.front().Count == 0) owed->second.pop_front();
  if (owed->second.empty()) answers_.erase(owed);
  return true;
}

void TOwedAnswers::HoldRefusals(const TNodeTable& nodes) {
  for (const tWaitEntryOwed& owed : StillWaiting(nodes)) held_.push_back(owed.Command);
  for (const tMessageOwed& owed : messages_) held_.push_back(owed.Command);
  entries_.clear();
  messages_.clear();
  pruneAt_ = kPruneFloor;
  std::sort(held_.begin(), held_.end(), [](const tCommand& a, const tCommand& b) { return a.Order < b.Order; });
  // A command that waits for two entries (a connection of two nodes) is refused once.
  held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
}

void TOwedAnswers::HoldRefusal(const tCommand& command) { held_.push_back(command); }

std::vector<TOwedAnswers::tCommand> TOwedAnswers::Due(bool all) {
  uint64_t first = UINT64_MAX;  // the oldest command a controller still answers
  if (!all && held_.size() <= kMostHeld)
    for (const auto& [controller, owed] : answers_) first = std::min(first, owed.front().Order);
  const auto end = std::find_if(held_.begin(), held_.end(), [&](const tCommand& c) { return c.Order >= first; });
  std::vector<tCommand> due(held_.begin(), end);
  held_.erase(held_.begin(), end);
  return due;
}

void TOwedAnswers::Clear() {
  entries_.clear();
  messages_.clear();
  answers_.clear();
  held_.clear();
  pruneAt_ = kPruneFloor;
}
