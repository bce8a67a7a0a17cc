#pragma once
// Appends to the SEQUENCE OF lists of an outgoing message: every node is a
// fresh heap block that the message owns; Message_Free releases it. Texts for
// the nodes come from MakeCoderText (Urouting.h).
#include <cstring>

#include "protocol/asn1runtime.h"
#include "router/Urouting.h"

// Appends one node holding a copy of value to the end of the list; the
// value's own heap parts move into the node.
template <class T>
void AppendCoderNode(SequenceOf& list, const T& value) {
  auto* node = static_cast<SequenceOfNode*>(
      Value_Alloc(static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET + sizeof(T))));
  std::memcpy(SequenceOfNodeValue(node), &value, sizeof(T));
  if (list.tail == nullptr)
    list.head = node;
  else
    list.tail->next = node;
  list.tail = node;
  ++list.length;
}
