#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/Uqueue.h"

using Clock = std::chrono::steady_clock;

TEST(QueueElement, LayoutAndPrivateCopy) {
  static_assert(sizeof(MSGType) == 1);
  const char bytes[] = {1, 2, 3};
  tQueueElement* e = NewQueueElement(msgReceive, 2, bytes, 3);
  EXPECT_EQ(e->Kind, msgReceive);
  EXPECT_EQ(static_cast<int>(e->ID), 2);
  ASSERT_EQ(static_cast<int>(e->Size), 3);
  ASSERT_NE(e->Data, nullptr);
  EXPECT_NE(e->Data, static_cast<const void*>(bytes));
  EXPECT_EQ(std::memcmp(e->Data, bytes, 3), 0);
  FreeQueueElement(e);
  tQueueElement* tick = NewQueueElement(msgIntTimer, 100, nullptr, 0);
  EXPECT_EQ(tick->Data, nullptr);
  EXPECT_EQ(static_cast<int>(tick->Size), 0);
  FreeQueueElement(tick);
  EXPECT_EQ(static_cast<int>(msgRoutManageSync), 5);
}

TEST(FifoQueue, EmptyQueueGivesNothingAfterItsTimeOut) {
  tFifoQueue q;
  auto start = Clock::now();
  EXPECT_EQ(q.GetElement(0), nullptr);
  EXPECT_EQ(q.GetElement(50), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(q.Count(), 0);
}

TEST(FifoQueue, OldestFirst) {
  tFifoQueue q;
  for (int i = 0; i < 5; ++i) q.PutElement(NewQueueElement(msgRoutManageSync, i, nullptr, 0));
  EXPECT_EQ(q.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    tQueueElement* e = q.GetElement(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->ID), i);
    FreeQueueElement(e);
  }
  EXPECT_EQ(q.GetElement(0), nullptr);
}

TEST(FifoQueue, SeveralProducersOneConsumerEveryElementOnceInOrder) {
  tFifoQueue q;
  constexpr int kProducers = 6, kEach = 3000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&q, p] {
      for (int32_t i = 0; i < kEach; ++i) q.PutElement(NewQueueElement(msgReceive, p, &i, sizeof i));
    });
  std::vector<int32_t> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kEach) {
    tQueueElement* e = q.GetElement(10000);
    ASSERT_NE(e, nullptr) << "lost after " << received;
    int32_t seq;
    ASSERT_EQ(static_cast<int>(e->Size), static_cast<int>(sizeof seq));
    std::memcpy(&seq, e->Data, sizeof seq);
    int p = e->ID;
    ASSERT_GE(p, 0);
    ASSERT_LT(p, kProducers);
    EXPECT_EQ(seq, next[p]) << "producer " << p;
    next[p] = seq + 1;
    ++received;
    FreeQueueElement(e);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q.GetElement(0), nullptr);  // nothing twice
}

TEST(FifoQueue, APutWakesAWaitingConsumerAtOnce) {
  tFifoQueue q;
  std::thread producer([&q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the consumer wait first
    q.PutElement(NewQueueElement(msgBXConnected, 1, nullptr, 0));
  });
  auto start = Clock::now();
  tQueueElement* e = q.GetElement(60000);
  auto waited = Clock::now() - start;
  producer.join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Kind, msgBXConnected);
  EXPECT_LT(waited, std::chrono::seconds(30));  // far below the time-out
  FreeQueueElement(e);
}

TEST(FifoQueue, DeletingTheQueueFreesNoElement) {
  std::vector<tQueueElement*> elements;
  {
    tFifoQueue q;
    for (int i = 0; i < 3; ++i) {
      elements.push_back(NewQueueElement(msgReceive, i, "abc", 3));
      q.PutElement(elements.back());
    }
  }
  // Still ours and intact (a double free would show under the sanitizer).
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int>(elements[i]->ID), i);
    FreeQueueElement(elements[i]);
  }
}

TEST(FifoQueue, OwnerDrainsThroughTheList) {
  tFifoQueue q;
  for (int i = 0; i < 4; ++i) q.PutElement(NewQueueElement(msgReceive, i, "x", 1));
  q.Lock();
  while (q.Count() > 0) {
    FreeQueueElement(static_cast<tQueueElement*>(q.Items(0)));
    q.Delete(0);
  }
  q.UnLock();
  EXPECT_EQ(q.Count(), 0);
}
