#pragma once
// Texts and lists placed into an outgoing message. Every part is a fresh
// heap block that the message owns; Message_Free releases it.
#include <cstring>
#include <string>

#include "protocol/asn1runtime.h"

// "T", the characters and a closing NUL, in a zero-filled block of
// length + 2 bytes.
Charstring MakeCoderText(const std::string& text);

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
