// Value helpers of the coder's test module, the types of XCheckModule.asn
// (tests/Lib/ASN1/per/xcheck/), whose structs, enums and nodes are generated
// into "xcheck/XCheckModule.h" (library xcheck_module): heap texts, lists
// and object identifiers, and one valid TestAll value holding every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/coderexport.h"
#include "xcheck/XCheckModule.h"

namespace testmodule {

// ------------------------------------------------------------- value helpers

// A heap text "<mark><chars>\0" from the coder's heap.
inline Charstring Text(const char* chars, char mark = 'T') {
  size_t n = std::strlen(chars);
  Charstring text = static_cast<Charstring>(Malloc(static_cast<uint32_t>(n + 2)));
  text[0] = mark;
  std::memcpy(text + 1, chars, n + 1);
  return text;
}

// Appends a copy of `size` octets of element value at the list's tail.
inline void AppendElement(SequenceOf* list, const void* element, size_t size) {
  SequenceOfNode* node = static_cast<SequenceOfNode*>(Malloc(static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET + size)));
  node->next = nullptr;
  std::memcpy(SequenceOfNodeValue(node), element, size);
  if (list->tail != nullptr) list->tail->next = node;
  else list->head = node;
  list->tail = node;
  ++list->length;
}

inline void AppendSetElement(SequenceOf* list, const void* element, size_t size, uint32_t count = 1) {
  SetOfNode* node = static_cast<SetOfNode*>(Malloc(static_cast<uint32_t>(SET_OF_NODE_VALUE_OFFSET + size)));
  node->next = nullptr;
  node->NoOfItems = count;
  std::memcpy(SetOfNodeValue(node), element, size);
  SequenceOfNode* asNode = reinterpret_cast<SequenceOfNode*>(node);
  if (list->tail != nullptr) list->tail->next = asNode;
  else list->head = asNode;
  list->tail = asNode;
  list->length += static_cast<int32_t>(count);
}

// Frees the nodes of a list whose elements hold no heap parts.
inline void FreeNodes(SequenceOf* list) {
  SequenceOfNode* node = list->head;
  for (int32_t guard = 0; node != nullptr && guard <= list->length; ++guard) {
    SequenceOfNode* next = node->next;
    Mfree(node);
    node = next;
  }
  *list = SequenceOf{nullptr, nullptr, 0, 0};
}

inline ObjectIdentifier Oid(std::initializer_list<uint32_t> arcs) {
  ObjectIdentifier oid = {nullptr, nullptr, 0, 0};
  for (uint32_t arc : arcs) AppendElement(&oid, &arc, sizeof arc);
  return oid;
}

// The identifiers of the objects of the set Kinds.
inline constexpr int32_t kKindInt = 1;
inline constexpr int32_t kKindName = 2;

// A valid TestAll value with every heap part from the coder's heap; release
// it with FreeAll.
inline void MakeAll(TestAll* v) {
  std::memset(v, 0, sizeof *v);
  v->boolean = 1;
  v->integer = 2047;
  v->intExt = 5000;
  v->color = static_cast<TestColor>(4);  // white
  v->real = 2.5;
  v->octets.length = 3;
  v->octets.data = static_cast<uint8_t*>(Malloc(3));
  std::memcpy(v->octets.data, "\x01\x02\x03", 3);
  v->bits.length = 3;
  v->bits.data = static_cast<uint8_t*>(Malloc(3));
  std::memcpy(v->bits.data, "\x01\x00\x01", 3);
  v->name = Text("hello");
  v->digits = Text("12 34", 'V');
  v->print = Text("Ab1 '()+,-./:=?");
  v->abc = Text("CAB");
  v->oid = Oid({1, 1, 1, 1, 1, 1, 1, 1});
  v->alias = 7;
  v->record.id = 1;
  v->record.name = Text("rec");
  v->record.name_present = 1;
  v->record.flag = 0;
  v->record.flag_present = 1;
  v->record.color = static_cast<TestColor>(1);
  v->record.color_present = 1;
  v->set.a = -3;
  v->choice.index = TestChoice_text;
  v->choice.text = Text("alt");
  for (int32_t i = 0; i < 3; ++i) AppendElement(&v->list, &i, sizeof i);
  int32_t yes = 1;
  AppendSetElement(&v->bag, &yes, sizeof yes, 2);
  v->open.kind = kKindName;
  v->open.body.index = TestOpenHolder_INLINE_1_name;
  v->open.body.name = Text("opened");
}

inline void FreeAll(TestAll* v) {
  Mfree(v->octets.data);
  Mfree(v->bits.data);
  Mfree(v->name);
  Mfree(v->digits);
  Mfree(v->print);
  Mfree(v->abc);
  FreeNodes(&v->oid);
  Mfree(v->record.name);
  if (v->choice.index == TestChoice_text) Mfree(v->choice.text);
  FreeNodes(&v->list);
  FreeNodes(&v->bag);
  if (v->open.kind == kKindName) Mfree(v->open.body.name);
  std::memset(v, 0, sizeof *v);
}

}  // namespace testmodule
