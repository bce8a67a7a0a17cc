#pragma once
// The objects a library hands out by id (links, servers), under one lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <typename T>
class IdRegistry {
 public:
  // Registers item under the next id, written to item->id; ids wrap back to 1.
  int32_t Add(const std::shared_ptr<T> &item) {
    std::lock_guard<std::mutex> lk(m_);
    item->id = nextId_++;
    if (nextId_ <= 0) nextId_ = 1;
    items_[item->id] = item;
    return item->id;
  }

  std::shared_ptr<T> Find(int32_t id) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  // Removes the item; null when there is none of that id.
  std::shared_ptr<T> Take(int32_t id) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = items_.find(id);
    if (it == items_.end()) return nullptr;
    std::shared_ptr<T> item = std::move(it->second);
    items_.erase(it);
    return item;
  }

 private:
  std::mutex m_;
  std::map<int32_t, std::shared_ptr<T>> items_;
  int32_t nextId_ = 1;
};
