#include "plugins/q584/Uq584owed.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584packet.h"

namespace {
constexpr size_t kPruneFloor = 64;
// A controller that never answers must not grow the record without bound:
// past this many, the oldest message waits are forgotten.
constexpr size_t kMostMessages = 4096;
// Nor may a controller slow to answer hold the answers behind its reports
// without bound while the bound on a report runs: past this many, they all
// go, out of turn rather than lost.
constexpr size_t kMostHeld = 4096;

// The later of two ticks, which wrap at 2^32.
uint32_t Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0 ? a : b; }

// The held answers by their commands' order.
struct TByOrder {
  bool operator()(const TOwedAnswers::tAnswer& a, uint64_t order) const { return a.Command.Order < order; }
  bool operator()(uint64_t order, const TOwedAnswers::tAnswer& a) const { return order < a.Command.Order; }
};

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

void TOwedAnswers::AddReport(const tCommand& command, const tResource& resource, uint32_t now) {
  reports_[resource.Controller].push_back({command.Order, resource.Type, resource.Name, now});
  const auto [open, added] = open_.try_emplace(command.Order);
  if (added) open->second.Refusal = command;
  ++open->second.Pending;
}

bool TOwedAnswers::TakeReport(const tResource& resource, uint32_t now, const TPortMessage& report,
                              const std::string& fields, std::vector<tGivenUp>& givenUp) {
  const auto owed = reports_.find(resource.Controller);
  if (owed == reports_.end()) return false;
  std::deque<tReportOwed>& requests = owed->second;
  const auto match = std::find_if(requests.begin(), requests.end(), [&](const tReportOwed& r) {
    return r.Type == resource.Type && r.Name == resource.Name;
  });
  if (match == requests.end()) return false;
  // The controller answers in the order it was asked: what it was asked
  // before this one it passed over.
  std::vector<uint64_t> passed;
  for (auto r = requests.begin(); r != match; ++r) {
    givenUp.push_back({{resource.Controller, r->Type, r->Name}, open_[r->Order].Refusal, true});
    passed.push_back(r->Order);
  }
  const uint64_t order = match->Order;
  requests.erase(requests.begin(), match + 1);
  if (requests.empty()) {
    reports_.erase(owed);
    lastReport_.erase(resource.Controller);
  } else {
    lastReport_[resource.Controller] = now;
  }
  for (const uint64_t o : passed) Resolve(o, false);
  // The report before its command's refusal, if it has one to come.
  Hold({{order}, report, fields});
  Resolve(order, true);
  return true;
}

std::vector<TOwedAnswers::tGivenUp> TOwedAnswers::GiveUp(uint32_t now, uint32_t boundMs) {
  std::vector<tGivenUp> givenUp;
  for (auto owed = reports_.begin(); owed != reports_.end();) {
    const auto heard = lastReport_.find(owed->first);
    std::deque<tReportOwed>& requests = owed->second;
    while (!requests.empty()) {
      const tReportOwed& oldest = requests.front();
      // Quiet for the bound since it was asked and since its last report.
      const uint32_t since = heard != lastReport_.end() ? Later(oldest.AskedAt, heard->second) : oldest.AskedAt;
      if (now - since < boundMs) break;
      givenUp.push_back({{owed->first, oldest.Type, oldest.Name}, open_[oldest.Order].Refusal, false});
      requests.pop_front();
    }
    if (requests.empty()) {
      lastReport_.erase(owed->first);
      owed = reports_.erase(owed);
    } else {
      ++owed;
    }
  }
  std::stable_sort(givenUp.begin(), givenUp.end(),
                   [](const tGivenUp& a, const tGivenUp& b) { return a.Command.Order < b.Command.Order; });
  for (const tGivenUp& g : givenUp) Resolve(g.Command.Order, false);
  return givenUp;
}

void TOwedAnswers::Resolve(uint64_t order, bool answered) {
  const auto open = open_.find(order);
  if (open == open_.end()) return;
  open->second.Refused = open->second.Refused || !answered;
  if (--open->second.Pending > 0) return;
  const tOpenCommand closed = open->second;
  open_.erase(open);
  if (closed.Refused) Hold({closed.Refusal, std::nullopt, {}});
}

void TOwedAnswers::Hold(tAnswer answer) {
  const auto place = std::upper_bound(held_.begin(), held_.end(), answer.Command.Order, TByOrder{});
  held_.insert(place, std::move(answer));
}

void TOwedAnswers::HoldRefusals(const TNodeTable& nodes) {
  for (const tWaitEntryOwed& owed : StillWaiting(nodes)) HoldRefusal(owed.Command);
  for (const tMessageOwed& owed : messages_) HoldRefusal(owed.Command);
  entries_.clear();
  messages_.clear();
  pruneAt_ = kPruneFloor;
}

void TOwedAnswers::HoldRefusal(const tCommand& command) {
  if (const auto open = open_.find(command.Order); open != open_.end()) {
    if (!open->second.Refused) open->second.Refusal = command;
    open->second.Refused = true;
    return;
  }
  // A command that waits for two entries (a connection of two nodes) is refused once.
  const auto [first, last] = std::equal_range(held_.begin(), held_.end(), command.Order, TByOrder{});
  if (std::any_of(first, last, [](const tAnswer& a) { return !a.Report; })) return;
  Hold({command, std::nullopt, {}});
}

std::vector<TOwedAnswers::tAnswer> TOwedAnswers::Due() {
  // The oldest command a report is still owed to; its own reports may go.
  const uint64_t first = open_.empty() ? UINT64_MAX : open_.begin()->first;
  const auto end =
      held_.size() > kMostHeld ? held_.end() : std::upper_bound(held_.begin(), held_.end(), first, TByOrder{});
  std::vector<tAnswer> due(std::make_move_iterator(held_.begin()), std::make_move_iterator(end));
  held_.erase(held_.begin(), end);
  return due;
}

void TOwedAnswers::Clear() {
  entries_.clear();
  messages_.clear();
  reports_.clear();
  lastReport_.clear();
  open_.clear();
  held_.clear();
  pruneAt_ = kPruneFloor;
}
