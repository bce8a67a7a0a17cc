#pragma once
// The owner of a value of a generated type: the type's Free operation
// releases its heap parts when the owner goes or is told to, so that no
// caller frees a value by hand. Lent names the parts the value only borrows
// (a shared protocol identifier, a list another value holds): each is
// emptied before the free, so the free leaves it to its owner.
#include "protocol/asn1runtime.h"

template <class T, void (*Free)(T*), auto... Lent>
class OwnedValue {
 public:
  OwnedValue() = default;
  ~OwnedValue() { FreeParts(); }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;

  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T* get() { return &value_; }

  // Frees the parts the value holds on the heap, as the type's Free does
  // (it empties them); its other fields stay as they are.
  void FreeParts() {
    ((value_.*Lent = {}), ...);
    Free(&value_);
  }

 private:
  T value_{};
};

// Releases a value held in a block of the value run-time (Value_Alloc), for
// an owner that keeps it by pointer: the type's Free empties its parts, then
// the block goes. Nothing for null.
template <class T, void (*Free)(T*)>
void ReleaseValueBlock(T* value) {
  if (value == nullptr) return;
  Free(value);
  Value_Free(&value);
}
