/*
 * Keeps raw pointers in a deque. Methods that take an index pass it through Check before touching
 * the items, so a bad index throws and leaves the list as it was.
 */
#include "platform/List.h"

#include "platform/Exception.h"
#include "platform/Strings.h"

void TList::Check(int index, int limit) const {
  if (index < 0 || index >= limit) THROW_EXC(EListError, "List index out of bounds (" + IntToStr(index) + ")");
}

void* TList::Items(int index) const {
  Check(index, Count());
  return items_[static_cast<size_t>(index)];
}

void TList::SetItem(int index, void* item) {
  Check(index, Count());
  items_[static_cast<size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  // The limit is one higher than elsewhere because index Count() appends: with 3 items, 3 passes
  // and 4 throws.
  Check(index, Count() + 1);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  Check(index, Count());
  items_.erase(items_.begin() + index);
}

int TList::IndexOf(const void* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return static_cast<int>(i);
  return -1;
}

int TList::Remove(const void* item) {
  // Of equal pointers only the first goes.
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}
