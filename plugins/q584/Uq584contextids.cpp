/*
 * Hands out context ids from two separate ranges and edits the byte strings that serve as wait
 * lists. Conference ids live in one bitset; connection ids live in a bitset for quick tests and a
 * vector that keeps allocation order, and these two must change together. The wait list functions
 * work on whole three-byte entries, adding at the end and consuming from the front.
 */
#include "plugins/q584/Uq584contextids.h"

#include <algorithm>

int32_t TContextIDRegistrator::AllocateConferenceID() {
  for (int32_t id = ConferenceIdFirst; id <= ConferenceIdLast; ++id) {
    // Ids start at 1 and bits at 0: id 128 uses bit 127, the last one.
    if (!conferences_.test(static_cast<size_t>(id - 1))) {
      conferences_.set(static_cast<size_t>(id - 1));
      return id;
    }
  }
  return -1;
}

int32_t TContextIDRegistrator::AllocateContextID() {
  for (int32_t id = ConnectionIdFirst; id <= ConnectionIdLast; ++id) {
    if (!inList_.test(static_cast<size_t>(id))) {
      inList_.set(static_cast<size_t>(id));
      contexts_.push_back(id);
      return id;
    }
  }
  return -1;
}

bool TContextIDRegistrator::FreeID(int32_t id) {
  if (IsConferenceContextId(id)) {
    const bool was = conferences_.test(static_cast<size_t>(id - 1));
    conferences_.reset(static_cast<size_t>(id - 1));
    return was;
  }
  // The range is checked first because test throws on a position beyond the bitset.
  if (id < 0 || id > ConnectionIdLast || !inList_.test(static_cast<size_t>(id))) return false;
  inList_.reset(static_cast<size_t>(id));
  // The set bit guarantees that find succeeds; erasing the end iterator would be undefined.
  contexts_.erase(std::find(contexts_.begin(), contexts_.end(), id));
  return true;
}

bool TContextIDRegistrator::InUse(int32_t id) const {
  if (IsConferenceContextId(id)) return conferences_.test(static_cast<size_t>(id - 1));
  return id >= 0 && id <= ConnectionIdLast && inList_.test(static_cast<size_t>(id));
}

void TContextIDRegistrator::Clear() {
  conferences_.reset();
  contexts_.clear();
  inList_.reset();
}

// ---------------------------------------------------------------- wait list

namespace {

tWaitEntry EntryAt(const std::string& list, size_t index) {
  const size_t at = index * WaitEntrySize;
  tWaitEntry entry;
  // The casts to unsigned matter where char is signed: bytes 81 00 (hex) must read as 129, not as
  // FF81.
  entry.ContextId = static_cast<uint16_t>(static_cast<uint8_t>(list[at]) | (static_cast<uint8_t>(list[at + 1]) << 8));
  entry.Kind = static_cast<TContextKind>(static_cast<uint8_t>(list[at + 2]));
  return entry;
}

}  // namespace

int32_t WaitListCount(const std::string& list) { return static_cast<int32_t>(list.size() / WaitEntrySize); }

bool WaitListFirst(const std::string& list, tWaitEntry& entry) {
  if (list.size() < WaitEntrySize) return false;
  entry = EntryAt(list, 0);
  return true;
}

bool WaitListLast(const std::string& list, tWaitEntry& entry) {
  // The division drops an incomplete tail: 7 bytes count as 2 entries, the last one starting at
  // byte 3.
  const size_t count = list.size() / WaitEntrySize;
  if (count == 0) return false;
  entry = EntryAt(list, count - 1);
  return true;
}

std::vector<tWaitEntry> WaitListEntries(const std::string& list) {
  std::vector<tWaitEntry> entries;
  for (size_t i = 0; i < list.size() / WaitEntrySize; ++i) entries.push_back(EntryAt(list, i));
  return entries;
}

void WaitListAdd(std::string& list, const tWaitEntry& entry) {
  // Whole entries only, so that a stray byte never shifts the ones after it.
  list.resize(list.size() / WaitEntrySize * WaitEntrySize);
  // Id 300 is 012C in hex and is stored as 2C, then 01, the order EntryAt reads.
  list.push_back(static_cast<char>(entry.ContextId & 0xFF));
  list.push_back(static_cast<char>(entry.ContextId >> 8));
  list.push_back(static_cast<char>(Underlying(entry.Kind)));
}

void WaitListAddEmpty(std::string& list) { WaitListAdd(list, tWaitEntry{}); }

void WaitListDeleteFirst(std::string& list) {
  if (list.size() >= WaitEntrySize) list.erase(0, WaitEntrySize);
}

std::vector<TContextKind> WaitListRemoveContext(std::string& list, uint16_t contextId) {
  std::vector<TContextKind> kinds;
  // Runs from the back so that an erase moves only entries already visited, and the indices still
  // to come stay right.
  for (size_t i = list.size() / WaitEntrySize; i-- > 0;) {
    const tWaitEntry entry = EntryAt(list, i);
    if (entry.ContextId != contextId) continue;
    kinds.push_back(entry.Kind);
    list.erase(i * WaitEntrySize, WaitEntrySize);
  }
  return kinds;
}
