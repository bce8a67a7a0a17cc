// Pooled records: reuse through free lists, handle cells, shared signal lists.
#include <gtest/gtest.h>

#include "protocol/asn1runtime.h"

namespace {

// The release hook counts here; each test sets it back to 0 before its own checks, so the counts
// don't depend on test order.
int released;
void CountRelease(void*) { ++released; }

// Reads next before Value_Free, which frees the record and nulls the pointer handed to it. An
// empty list is fine.
template <class Record>
void FreeList(Record* record) {
  while (record != nullptr) {
    Record* next = record->next;
    Value_Free(&record);
    record = next;
  }
}

TEST(Pools, InstancesAreReusedAndOldIdentitiesReadAsGone) {
  released = 0;
  // Only the base descriptor holds 77 and the release hook. The derived one has 0 and null there,
  // so the value read below and the count after the first release both show the fallback to the
  // base.
  PoolInstanceDescriptor base = {0, nullptr, nullptr, 77, nullptr, CountRelease};
  PoolInstanceDescriptor d = {sizeof(PoolInstance) + 16, nullptr, nullptr, 0, &base, nullptr};
  PoolIdentity parent = Pool_NewInstance(&d, 1, nullptr);
  ASSERT_EQ(parent.kind, 1);
  PoolInstance* p = *parent.handle;
  EXPECT_EQ(p->descriptorValue, 77);  // from the base descriptor
  PoolIdentity child = Pool_NewInstance(&d, 2, p);
  PoolInstance* c = *child.handle;
  EXPECT_EQ(c->creator, p->handle);
  EXPECT_EQ(p->offspring.handle, child.handle);
  EXPECT_EQ(d.ActiveList, c);
  Pool_ReleaseInstance(child);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(*child.handle, nullptr);  // the old identity names nothing now
  EXPECT_EQ(d.FreeList, c);
  // The new cell matters: if the old one were filled again, a stale child identity would suddenly
  // name the new instance.
  PoolIdentity again = Pool_NewInstance(&d, 3, nullptr);
  EXPECT_EQ(*again.handle, c);  // reused record, new handle cell
  EXPECT_NE(again.handle, child.handle);

  PoolFrameDescriptor fd = {0, nullptr, 5, nullptr, CountRelease};
  // Frames stack on the instance: the newest is current, and releasing it makes the one before
  // current again.
  PoolFrame* f1 = Pool_NewFrame(&fd, p);
  PoolFrame* f2 = Pool_NewFrame(&fd, p);
  EXPECT_EQ(p->currentFrame, f2);
  EXPECT_EQ(f1->value, 5);
  Pool_ReleaseFrame(&f2);
  EXPECT_EQ(f2, nullptr);
  EXPECT_EQ(p->currentFrame, f1);
  Pool_ReleaseFrame(&f1);
  Pool_ReleaseFrame(&f1);  // null handle: nothing

  Pool_ReleaseInstance(parent);
  Pool_ReleaseInstance(again);
  FreeList(fd.FreeList);
  // FreeList is not enough here, since each instance record also owns a separately allocated
  // handle cell that has to go before the record.
  for (PoolInstance* r = d.FreeList; r != nullptr;) {
    PoolInstance* next = r->next;
    Value_Free(&r->handle);
    Value_Free(&r);
    r = next;
  }
}

TEST(Pools, SignalsShareListsByKindAndSize) {
  released = 0;
  PoolSignalDescriptor k15 = {15, 32, nullptr, CountRelease};
  PoolSignalDescriptor k18 = {18, 32, nullptr, nullptr};
  PoolSignalDescriptor k7 = {7, 48, nullptr, nullptr};
  PoolSignal* s = Pool_NewSignal(&k15, 1, 2, 3, 4);
  EXPECT_EQ(s->values[3], 4);
  PoolSignal* kept = s;
  Pool_DiscardSignal(&s);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(s, nullptr);
  PoolSignal* t = Pool_NewSignal(&k18, 5, 6, 7, 8);
  EXPECT_EQ(t, kept);  // from the list shared by kinds 15 and 18
  EXPECT_EQ(t->descriptor, &k18);
  PoolSignal* u = Pool_NewSignal(&k7, 0, 0, 0, 0);
  Pool_ReleaseSignal(&u);
  EXPECT_EQ(k7.FreeList != nullptr, true);
  FreeList(k7.FreeList);
  // Freed directly instead of released, because the test has no access to the shared list to empty
  // it afterwards.
  Value_Free(&t);
}

TEST(Pools, RecordsComeFromTheCurrentSubHolder) {
  released = 0;
  PoolRecordDescriptor d = {sizeof(PoolRecord) + 8, nullptr, 42, CountRelease};
  PoolRecord* a = Pool_NewRecord(&d);
  EXPECT_EQ(a->field, 42);
  PoolRecord* b = Pool_NewRecord(&d);
  // The release follows holder.current when it is set, so b leaves the sub-holder and a stays.
  // With current null, the holder's own first record is released.
  PoolRecordHolder sub = {b, nullptr};
  PoolRecordHolder holder = {a, &sub};
  Pool_ReleaseRecord(&holder);
  EXPECT_EQ(sub.first, nullptr);
  EXPECT_EQ(holder.first, a);
  EXPECT_EQ(d.FreeList, b);
  holder.current = nullptr;
  Pool_ReleaseRecord(&holder);
  EXPECT_EQ(released, 2);
  // The record released last is handed out first, which leaves only b for FreeList.
  EXPECT_EQ(Pool_NewRecord(&d), a);
  Value_Free(&a);
  FreeList(d.FreeList);
}

}  // namespace
