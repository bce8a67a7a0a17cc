#pragma once
// The class library's pointer list: an array of untyped pointers numbered
// from 0. It never owns what it points to. A bad index throws EListError.
#include <deque>

class TList {
 public:
  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  void* Items(int index) const;
  void SetItem(int index, void* item);
  int Add(void* item);  // returns the new item's index
  void Insert(int index, void* item);
  void Delete(int index);  // the items after it move up by one
  int IndexOf(const void* item) const;  // -1 when absent
  int Remove(const void* item);         // index it had, or -1
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }
  void Clear() { items_.clear(); }

 private:
  void Check(int index, int limit) const;
  // Taking the first item moves none of the others: the router's event
  // queue takes its oldest element so, thousands of them deep under load.
  std::deque<void*> items_;
};
