// Object identifier lists: SequenceOf chains of 32-bit arcs.
#include "protocol/rtinternal.h"

namespace {

SequenceOfNode* NewArcNode(uint32_t arc) {
  SequenceOfNode* node = static_cast<SequenceOfNode*>(Value_Alloc(OBJECT_IDENTIFIER_NODE_SIZE));
  *ObjectIdentifierArc(node) = arc;
  return node;
}

void FreeListIfTemporary(ObjectIdentifier list) {
  if (list.isVariable == 0) ObjectIdentifier_Free(&list);
}

// Frees the temporary operands of a two-operand operation, each distinct
// chain once; a chain that one operand holds as variable is never freed.
void FreeListOperands(ObjectIdentifier a, ObjectIdentifier b) {
  if (a.head != nullptr && a.head == b.head) {
    if (a.isVariable == 0 && b.isVariable == 0) ObjectIdentifier_Free(&a);
    return;
  }
  FreeListIfTemporary(a);
  FreeListIfTemporary(b);
}

// Links copies of the source's arcs, up to and including its tail, after the
// target's tail. Stopping at the source's tail lets a list append copies of
// itself.
void AppendCopies(ObjectIdentifier* target, ObjectIdentifier source) {
  for (const SequenceOfNode* node = source.head; node != nullptr; node = node->next) {
    SequenceOfNode* copy = NewArcNode(ObjectIdentifierArc(node));
    if (target->tail != nullptr) target->tail->next = copy;
    else target->head = copy;
    target->tail = copy;
    if (node == source.tail) break;
  }
}

ObjectIdentifier CopyList(ObjectIdentifier source) {
  ObjectIdentifier copy = {nullptr, nullptr, 0, 0};
  AppendCopies(&copy, source);
  copy.length = source.length;
  return copy;
}

SequenceOfNode* NodeAt(ObjectIdentifier list, int32_t position) {
  SequenceOfNode* node = list.head;
  for (int32_t i = 1; i < position && node != nullptr; ++i) node = node->next;
  return node != nullptr ? node : list.head;
}

}  // namespace

ObjectIdentifier ObjectIdentifier_Make(uint32_t arc) {
  SequenceOfNode* node = NewArcNode(arc);
  return ObjectIdentifier{node, node, 1, 0};
}

void ObjectIdentifier_AppendNodes(ObjectIdentifier* target, ObjectIdentifier source) {
  if (source.head == nullptr) return;
  target->length += source.length;
  // Nodes that the target already holds are copied: linking them again
  // would close the chain into a ring.
  if (source.isVariable != 0 || source.head == target->head) {
    AppendCopies(target, source);
    return;
  }
  if (target->tail != nullptr) target->tail->next = source.head;
  else target->head = source.head;
  target->tail = source.tail;
}

ObjectIdentifier ObjectIdentifier_Concat(ObjectIdentifier a, ObjectIdentifier b) {
  if (a.head == nullptr && b.head == nullptr) return ObjectIdentifier_Empty();
  if (a.head == nullptr || b.head == nullptr) {
    ObjectIdentifier other = a.head != nullptr ? a : b;
    if (other.isVariable == 0) return other;
    return CopyList(other);
  }
  ObjectIdentifier result = {nullptr, nullptr, 0, 0};
  ObjectIdentifier_AppendNodes(&result, a);
  ObjectIdentifier_AppendNodes(&result, b);
  result.isVariable = 0;
  return result;
}

void ObjectIdentifier_Assign(ObjectIdentifier* target, ObjectIdentifier source, AssignFlags flags) {
  bool keep = false;
  if ((flags & ASSIGN_FREE_OLD) != 0) {
    if (target->head != source.head) ObjectIdentifier_Free(target);
    else keep = true;
  }
  if (!keep) {
    bool copy = source.length > 0 &&
                ((flags & ASSIGN_ALWAYS_COPY) != 0 ||
                 ((flags & ASSIGN_COPY_VARIABLE) != 0 && source.isVariable != 0));
    if (copy) {
      ObjectIdentifier c = CopyList(source);
      target->head = c.head;
      target->tail = c.tail;
    } else {
      target->head = source.head;
      target->tail = source.tail;
    }
  }
  target->length = source.length;
  target->isVariable = (flags & ASSIGN_MARK_VARIABLE) != 0 ? 1 : 0;
}

void ObjectIdentifier_Free(ObjectIdentifier* list) {
  SequenceOfNode* node = list->head;
  while (node != nullptr) {
    SequenceOfNode* next = node->next;
    Value_Free(&node);
    node = next;
  }
  *list = ObjectIdentifier{nullptr, nullptr, 0, 0};
}

ObjectIdentifier ObjectIdentifier_Empty() { return ObjectIdentifier{nullptr, nullptr, 0, 0}; }

int32_t ObjectIdentifier_Length(ObjectIdentifier list) {
  int32_t length = list.length;
  FreeListIfTemporary(list);
  return length;
}

uint32_t ObjectIdentifier_First(ObjectIdentifier list) {
  uint32_t arc = list.head != nullptr ? ObjectIdentifierArc(static_cast<const SequenceOfNode*>(list.head)) : 0;
  FreeListIfTemporary(list);
  return arc;
}

uint32_t ObjectIdentifier_Last(ObjectIdentifier list) {
  uint32_t arc = list.tail != nullptr ? ObjectIdentifierArc(static_cast<const SequenceOfNode*>(list.tail)) : 0;
  FreeListIfTemporary(list);
  return arc;
}

ObjectIdentifier ObjectIdentifier_Substring(ObjectIdentifier list, int32_t start, int32_t count) {
  ObjectIdentifier result = {nullptr, nullptr, 0, 0};
  if (list.length >= 1 && start >= 1 && count >= 1 &&
      static_cast<int64_t>(start) + count - 1 <= list.length) {
    const SequenceOfNode* node = NodeAt(list, start);
    for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
      SequenceOfNode* copy = NewArcNode(ObjectIdentifierArc(node));
      if (result.tail != nullptr) result.tail->next = copy;
      else result.head = copy;
      result.tail = copy;
      ++result.length;
    }
  }
  FreeListIfTemporary(list);
  return result;
}

uint32_t* ObjectIdentifier_Modify(ObjectIdentifier* list, int32_t i) {
  if (list->head == nullptr) {
    SequenceOfNode* node = NewArcNode(0);
    list->head = list->tail = node;
    list->length = 1;
    i = 1;
  }
  if (i < 1 || i > list->length) i = 1;
  return ObjectIdentifierArc(NodeAt(*list, i));
}

uint32_t ObjectIdentifier_Extract(ObjectIdentifier list, int32_t i) {
  if (list.head == nullptr) {
    FreeListIfTemporary(list);
    return 0;
  }
  if (i < 1 || i > list.length) i = 1;
  uint32_t arc = ObjectIdentifierArc(static_cast<const SequenceOfNode*>(NodeAt(list, i)));
  FreeListIfTemporary(list);
  return arc;
}

int ObjectIdentifier_Equal(ObjectIdentifier a, ObjectIdentifier b) {
  int result = a.length == b.length;
  const SequenceOfNode* x = a.head;
  const SequenceOfNode* y = b.head;
  for (int32_t i = 0; result && i < a.length; ++i, x = x->next, y = y->next) {
    if (x == nullptr || y == nullptr) {
      result = x == y;
      break;
    }
    if (ObjectIdentifierArc(x) != ObjectIdentifierArc(y)) result = 0;
  }
  FreeListOperands(a, b);
  return result;
}
