/*
 * Carries elements from producers to the consumer: PutElement lists one and then raises a count,
 * GetElement lowers the count and then takes the oldest.
 */
#include "app/Uqueue.h"

#include <chrono>
#include <cstring>

tQueueElement* NewQueueElement(MSGType kind, int32_t id, const void* data, int32_t size) {
  auto* element = new tQueueElement{kind, id, 0, nullptr};
  // A positive size with null data leaves Size at 0, so Size and Data agree.
  if (size > 0 && data) {
    auto* copy = new unsigned char[static_cast<size_t>(size)];
    std::memcpy(copy, data, static_cast<size_t>(size));
    element->Data = copy;
    element->Size = size;
  }
  return element;
}

void FreeQueueElement(tQueueElement* element) {
  if (!element) return;
  delete[] static_cast<unsigned char*>(element->Data);
  delete element;
}

void tFifoQueue::PutElement(tQueueElement* element) {
  std::lock_guard<std::mutex> g(lock_);
  if (Count() >= MaxCount) return;
  Add(element);
  // Raised after Add, so a counted element is already listed. This nests countLock_ inside lock_;
  // GetElement never holds both, so the two cannot deadlock.
  ReleaseCount();
}

tQueueElement* tFifoQueue::GetElement(uint32_t timeoutMs) {
  if (!WaitCount(timeoutMs)) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  // Every successful wait stands for one listed element.
  auto* element = static_cast<tQueueElement*>(Items(0));
  Delete(0);
  return element;
}

void tFifoQueue::ReleaseCount() {
  {
    std::lock_guard<std::mutex> g(countLock_);
    ++count_;
  }
  countSignal_.notify_one();
}

bool tFifoQueue::WaitCount(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(countLock_);
  auto ready = [this] { return count_ > 0; };
  if (timeoutMs == Infinite) {
    countSignal_.wait(g, ready);
  } else if (!countSignal_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  // Lowered under the lock that checked it, so one count serves one taker.
  --count_;
  return true;
}
