#pragma once
// The router's event queue: any number of producer threads put elements, the
// one consumer (the router thread) takes them, oldest first, waiting with a
// time-out. The queue never frees an element or its data: from PutElement on
// both belong to the queue, from GetElement on to the caller.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/List.h"

enum MSGType : uint8_t {
  msgBXConnected = 0,
  msgBXDisconnected = 1,
  msgReceive = 2,
  msgSend = 3,  // never produced
  msgIntTimer = 4,
  msgRoutManageSync = 5,
  // The router's own: a controller's link, given up for a changed ControlSet,
  // is made anew once every event of the old one has been handled.
  msgLinkAnew = 6,
  // The router's own: the send queues fell back below their marks, so the
  // posts held meanwhile are handed on.
  msgSendLoadReleased = 7,
};

// The fields in their order, naturally aligned: the record never leaves the
// process, and a packed pointer field would be read misaligned.
struct tQueueElement {
  MSGType Kind;
  int32_t ID;    // controller number, timer period (ms) or the plug-in's identifier
  int32_t Size;  // bytes at Data, 0 when there are none
  void* Data;    // private heap copy of Size bytes, or null
};

// A new element with a private copy of size bytes of data (no data for a size
// of 0 or less). Release it with FreeQueueElement.
tQueueElement* NewQueueElement(MSGType kind, int32_t id, const void* data, int32_t size);
// Frees the element's data, then the element.
void FreeQueueElement(tQueueElement* element);

class tFifoQueue : public TList {
 public:
  static constexpr int32_t MaxCount = 2147483647;
  static constexpr uint32_t Infinite = 0xFFFFFFFFu;  // GetElement waits without a time-out

  tFifoQueue() = default;
  // Elements still listed are not freed: the owner drains the queue first.
  ~tFifoQueue() override = default;

  // Appends the element and wakes the consumer. Never waits for the consumer;
  // at MaxCount elements the element is neither added nor freed.
  void PutElement(tQueueElement* element);
  // The oldest element, waiting at most timeoutMs (0: not at all) for one;
  // null when none came.
  tQueueElement* GetElement(uint32_t timeoutMs);

  void Lock() { lock_.lock(); }
  void UnLock() { lock_.unlock(); }

 private:
  // Semaphore: count of elements put and not yet taken. Its own mutex, so the
  // consumer sleeps without holding the list's lock.
  bool WaitCount(uint32_t timeoutMs);
  void ReleaseCount();

  std::mutex lock_;
  std::mutex countLock_;
  std::condition_variable countSignal_;
  int64_t count_ = 0;
};
