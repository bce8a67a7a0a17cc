// Pooled records: instances with handle cells, frames, signals and plain
// records, each kept on free lists for reuse.
#include <cstring>

#include "protocol/rtinternal.h"

namespace {

// Released instances leave their old handle cell behind, pointing at
// nothing, so an identity kept elsewhere reads as gone; the cells are kept
// here so that they stay owned.
struct RetiredHandle {
  // A listed cell already reads null: Pool_ReleaseInstance clears it before adding it here.
  PoolInstance** cell;
  RetiredHandle* next;
};
RetiredHandle* retiredHandles = nullptr;

// The two process-wide signal free lists.
PoolSignal* sharedSignals32 = nullptr;   // kinds 15 and 18 with record size 32
PoolSignal* sharedSignals40 = nullptr;   // kind 4 with record size 40

// Pops the most recently released record, or allocates a zeroed one when the list is empty. Apart
// from next, a reused record keeps its old contents until the caller overwrites or clears them.
template <class Record>
Record* TakeOrAllocate(Record** freeList, uint32_t recordSize) {
  if (*freeList != nullptr) {
    Record* record = *freeList;
    *freeList = record->next;
    record->next = nullptr;
    return record;
  }
  // A descriptor may give a size smaller than the struct; taking the larger of the two keeps the
  // caller's field writes inside the block.
  uint32_t size = recordSize < sizeof(Record) ? static_cast<uint32_t>(sizeof(Record)) : recordSize;
  return static_cast<Record*>(Value_Alloc(size));
}

// Clears the working fields that follow a record's header.
void ClearWorkingFields(void* record, size_t headerSize, uint32_t recordSize) {
  // Without this test, a record size below the header size would wrap the unsigned subtraction
  // into a huge length.
  if (recordSize > headerSize) std::memset(static_cast<char*>(record) + headerSize, 0, recordSize - headerSize);
}

// Identities hold the address of this cell rather than of the record, so clearing the one cell
// makes every copy of an identity read as gone.
PoolInstance** NewHandleCell(PoolInstance* record) {
  PoolInstance** cell = static_cast<PoolInstance**>(Value_Alloc(sizeof(PoolInstance*)));
  *cell = record;
  return cell;
}

// Follows a single level only: the base's own Base is not looked at.
const PoolInstanceDescriptor* ValueSource(const PoolInstanceDescriptor* d) {
  return d->Base != nullptr ? d->Base : d;
}

// Taking and releasing both choose the list here, so a descriptor's Kind and RecordSize must not
// change while its signals are in use. Kind 15 with size 32 uses a shared list; kind 15 with size
// 40 uses the descriptor's own.
PoolSignal** SignalList(PoolSignalDescriptor* d) {
  if ((d->Kind == 15 || d->Kind == 18) && d->RecordSize == 32) return &sharedSignals32;
  if (d->Kind == 4 && d->RecordSize == 40) return &sharedSignals40;
  return &d->FreeList;
}

}  // namespace

PoolIdentity Pool_NewInstance(PoolInstanceDescriptor* descriptor, int32_t value, PoolInstance* creator) {
  PoolInstance* record;
  // A reused record keeps its descriptor and the fresh handle cell that Pool_ReleaseInstance gave
  // it, so only the allocation path sets them.
  if (descriptor->FreeList != nullptr) {
    record = descriptor->FreeList;
    descriptor->FreeList = record->next;
  } else {
    uint32_t size = descriptor->RecordSize < sizeof(PoolInstance) ? static_cast<uint32_t>(sizeof(PoolInstance))
                                                                  : descriptor->RecordSize;
    record = static_cast<PoolInstance*>(Value_Alloc(size));
    record->descriptor = descriptor;
    record->handle = NewHandleCell(record);
    record->ringNext = record->ringPrev = record;
  }
  // Clearing starts after the PoolInstance part, so the descriptor, handle and ring links survive
  // it.
  ClearWorkingFields(record, sizeof(PoolInstance), descriptor->RecordSize);
  record->currentFrame = nullptr;
  record->descriptorValue = ValueSource(descriptor)->Value;
  record->value = value;
  // Keeps the creator's cell, not its address: once the creator is released the cell reads null,
  // even if its record is reused.
  record->creator = creator != nullptr ? creator->handle : nullptr;
  record->offspring = PoolIdentity{0, nullptr};
  record->prev = nullptr;
  // New instances go to the head of the active list; a null prev marks the head, which
  // Pool_ReleaseInstance relies on.
  record->next = descriptor->ActiveList;
  if (descriptor->ActiveList != nullptr) descriptor->ActiveList->prev = record;
  descriptor->ActiveList = record;
  PoolIdentity identity{1, record->handle};
  // A creator remembers only its latest offspring: after creating B and then C, it holds C.
  if (creator != nullptr) creator->offspring = identity;
  return identity;
}

void Pool_ReleaseInstance(PoolIdentity identity) {
  // Repeating a release with an old identity ends here, because the first one cleared its cell.
  if (identity.handle == nullptr || *identity.handle == nullptr) return;
  PoolInstance* record = *identity.handle;
  PoolInstanceDescriptor* descriptor = record->descriptor;
  if (record->prev != nullptr) record->prev->next = record->next;
  else descriptor->ActiveList = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  record->prev = nullptr;
  record->next = descriptor->FreeList;
  descriptor->FreeList = record;
  // The descriptor's own hook wins over its base's; the two are not chained.
  void (*release)(void*) = descriptor->Release != nullptr ? descriptor->Release
                           : descriptor->Base != nullptr  ? descriptor->Base->Release
                                                          : nullptr;
  if (release != nullptr) release(record);
  *record->handle = nullptr;
  RetiredHandle* retired = static_cast<RetiredHandle*>(Value_Alloc(sizeof(RetiredHandle)));
  retired->cell = record->handle;
  retired->next = retiredHandles;
  retiredHandles = retired;
  // The next use of this record needs a new cell; with the old one, identities from before the
  // release would come alive again.
  record->handle = NewHandleCell(record);
}

// Pushes the frame on the owner's stack of frames, newest first; owner is dereferenced, so it must
// not be null.
PoolFrame* Pool_NewFrame(PoolFrameDescriptor* descriptor, PoolInstance* owner) {
  PoolFrame* frame = TakeOrAllocate(&descriptor->FreeList, descriptor->RecordSize);
  ClearWorkingFields(frame, sizeof(PoolFrame), descriptor->RecordSize);
  frame->owner = owner;
  frame->descriptor = descriptor;
  frame->value = descriptor->Base != nullptr ? descriptor->Base->Value : descriptor->Value;
  frame->next = owner->currentFrame;
  owner->currentFrame = frame;
  return frame;
}

void Pool_ReleaseFrame(PoolFrame** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  PoolFrame* frame = *handle;
  // The frame need not be the newest. Walking the addresses of the links removes the head like any
  // other: releasing B from C, B, A leaves C, A.
  for (PoolFrame** link = &frame->owner->currentFrame; *link != nullptr; link = &(*link)->next) {
    if (*link == frame) {
      *link = frame->next;
      break;
    }
  }
  PoolFrameDescriptor* descriptor = frame->descriptor;
  // The same next field now links the free list, so the owner's chain has to be left first.
  frame->next = descriptor->FreeList;
  descriptor->FreeList = frame;
  void (*release)(void*) = descriptor->Release != nullptr ? descriptor->Release
                           : descriptor->Base != nullptr  ? descriptor->Base->Release
                                                          : nullptr;
  if (release != nullptr) release(frame);
  *handle = nullptr;
}

PoolSignal* Pool_NewSignal(PoolSignalDescriptor* descriptor, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
  PoolSignal* signal = TakeOrAllocate(SignalList(descriptor), descriptor->RecordSize);
  signal->next = signal->prev = nullptr;
  // Set on every use, since a shared list can hand out a signal last used under another
  // descriptor.
  signal->descriptor = descriptor;
  signal->values[0] = v1;
  signal->values[1] = v2;
  signal->values[2] = v3;
  signal->values[3] = v4;
  return signal;
}

// Only recycles the signal and nulls the caller's pointer; the descriptor's Release hook is run by
// Pool_DiscardSignal instead.
void Pool_ReleaseSignal(PoolSignal** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  PoolSignal* signal = *handle;
  PoolSignal** list = SignalList(signal->descriptor);
  signal->prev = nullptr;
  signal->next = *list;
  *list = signal;
  *handle = nullptr;
}

void Pool_DiscardSignal(PoolSignal** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  // The hook runs while the signal is still off the free list and the caller's pointer is still
  // set.
  if ((*handle)->descriptor->Release != nullptr) (*handle)->descriptor->Release(*handle);
  Pool_ReleaseSignal(handle);
}

// The new record belongs to no holder yet; linking it into one is left to the caller.
PoolRecord* Pool_NewRecord(PoolRecordDescriptor* descriptor) {
  PoolRecord* record = TakeOrAllocate(&descriptor->FreeList, descriptor->RecordSize);
  ClearWorkingFields(record, sizeof(PoolRecord), descriptor->RecordSize);
  record->next = nullptr;
  record->descriptor = descriptor;
  record->field = descriptor->InitialValue;
  return record;
}

// Removes the first record of the holder, or of its current holder when one is set; an empty list
// is left alone.
void Pool_ReleaseRecord(PoolRecordHolder* holder) {
  PoolRecordHolder* from = holder->current != nullptr ? holder->current : holder;
  PoolRecord* record = from->first;
  if (record == nullptr) return;
  from->first = record->next;
  PoolRecordDescriptor* descriptor = record->descriptor;
  if (descriptor->Release != nullptr) descriptor->Release(record);
  // next is overwritten only now, after the holder's list has moved on to the following record.
  record->next = descriptor->FreeList;
  descriptor->FreeList = record;
}
