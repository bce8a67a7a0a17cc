// Facts about a type's whole node tree, worked out once per node and kept in
// the node (TypeNode::Facts), so that walks over values do not work them out
// again for every value.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"

// Bits of TypeNode::Facts: each answer comes with a bit saying it is known.
constexpr uint8_t tf_OpenKnown = 0x01;
constexpr uint8_t tf_HoldsOpen = 0x02;
constexpr uint8_t tf_HeapKnown = 0x04;
constexpr uint8_t tf_HasHeap = 0x08;

// The bits known so far, and adding some. Threads may race to add the same
// answer; both are atomic.
inline uint8_t ASN1TypeFacts(const TypeNode* type) {
  return __atomic_load_n(&type->Facts, __ATOMIC_RELAXED);
}
inline void ASN1AddTypeFacts(const TypeNode* type, uint8_t facts) {
  __atomic_fetch_or(&type->Facts, facts, __ATOMIC_RELAXED);
}

// The kept CHOICE record size (0 while not worked out), and keeping it.
inline uint32_t ASN1TypeChoiceSize(const TypeNode* type) {
  return __atomic_load_n(&type->ChoiceSize, __ATOMIC_RELAXED);
}
inline void ASN1KeepTypeChoiceSize(const TypeNode* type, uint32_t size) {
  __atomic_store_n(&type->ChoiceSize, size, __ATOMIC_RELAXED);
}

// True when an OPEN or OPEN identifier node is reachable from `type`: only
// then can a value of the type register anything in an open-type list.
bool ASN1TypeHoldsOpen(const TypeNode* type);
