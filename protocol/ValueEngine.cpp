/*
 * Carries out assignment, initialisation, freeing, comparison, building and list handling on raw
 * value memory, driven by the type's node. An operation looks through references and tags, picks
 * the shape of the base type and recurses into components, the selected alternative or list
 * elements at the offsets the node gives. Freeing follows a prepared plan instead and returns to
 * the nodes where the plan leaves it to them. A list's isVariable mark decides ownership: zero is
 * a temporary that an operation may take over or release, non-zero a list somebody holds, which is
 * copied when asked for. Heap facts and CHOICE sizes are kept in the nodes.
 */
#include "protocol/ValueEngine.h"

#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codertypefacts.h"
#include "Lib/ASN1/ucf/codertypeplan.h"

static_assert(SEQUENCE_OF_NODE_VALUE_OFFSET == sizeof(SequenceOfNode),
              "a list element must sit right after the node's next pointer");

namespace {

// How a value is held, once references and tags are looked through.
enum class Shape { Word, Real, Text, Bytes, Arcs, List, Sequence, Choice };

// Wrappers nest, so this loops: a tagged reference to a constrained INTEGER takes three steps.
// Callers read Struct, Choice and List from the node returned here, not from the one they were
// given.
[[gnu::always_inline]] inline const TypeNode* Resolve(const TypeNode* t) {
  for (;;) {
    switch (t->TypeClass) {
      case tc_TAGGED:
        t = t->Tagged.BaseType;
        break;
      case tc_DEFINED:
      case tc_SELECTION:
      case tc_CONSTRAINED:
      case tc_OPEN_IDENTIFIER:
        t = t->Ref.BaseType;
        break;
      default:
        return t;
    }
  }
}

// Expects a node that Resolve returned, since the wrapper classes have no case here. NULL is held
// as a word like BOOLEAN. The default asserts that a class not named above it is a character
// string.
[[gnu::always_inline]] inline Shape ShapeOf(const TypeNode* t) {
  switch (t->TypeClass) {
    case tc_BOOLEAN:
    case tc_INTEGER:
    case tc_ENUMERATED:
    case tc_NULL:
      return Shape::Word;
    case tc_REAL:
      return Shape::Real;
    case tc_OCTET_STRING:
    case tc_BIT_STRING:
      return Shape::Bytes;
    case tc_OBJECT_IDENTIFIER:
      return Shape::Arcs;
    case tc_SEQUENCE_OF:
      return Shape::List;
    case tc_SEQUENCE:
      return Shape::Sequence;
    case tc_CHOICE:
      return Shape::Choice;
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      return Shape::Text;
    default:
      ASN1_ASSERT(ASN1IsCharstringClass(t->TypeClass));
      return Shape::Text;
  }
}

char* At(void* v, uint32_t offset) { return static_cast<char*>(v) + offset; }
const char* At(const void* v, uint32_t offset) { return static_cast<const char*>(v) + offset; }

// PresentOffset counts from the component's own start, not from the record's: a component at
// offset 8 with PresentOffset 4 has its flag at byte 12.
int32_t* PresentFlag(void* v, const Component& c) {
  return reinterpret_cast<int32_t*>(At(v, c.Offset + c.PresentOffset));
}

// Whether two values' present flags of a component are the same word: a flag
// other than 0 and 1 holds no value, yet differs from every other flag.
bool SameFlags(const Component& c, const void* a, const void* b) {
  return ComponentPresentFlag(c, a) == ComponentPresentFlag(c, b);
}

// The alternative that a CHOICE value's whole 32-bit index selects, or null.
const Alternative* Selected(const TypeNode* choice, const void* v) {
  uint32_t present = ASN1GetPresent(v);
  for (uint32_t i = 0; i < choice->Choice.NumberOfAlternatives; ++i) {
    const Alternative& a = choice->Choice.Alternatives[i];
    // Alternatives of another presence are passed over, so an index that names one of them gives
    // null, just as an unknown index does.
    if (a.Presence == ap_Normal && a.InterfaceTag == present) return &a;
  }
  return nullptr;
}

// Zero in the node means the size is not worked out yet. The size is the union's offset plus the
// largest alternative: offset 8 with alternatives of 4 and 16 octets gives 24. Nothing is added
// for padding at the end.
uint32_t ChoiceSize(const TypeNode* choice) {
  uint32_t kept = ASN1TypeChoiceSize(choice);
  if (kept != 0) return kept;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < choice->Choice.NumberOfAlternatives; ++i)
    if (choice->Choice.Alternatives[i].Size > largest) largest = choice->Choice.Alternatives[i].Size;
  uint32_t size = choice->Choice.UnionOffset + largest;
  ASN1KeepTypeChoiceSize(choice, size);
  return size;
}

// Copies the header only. The nodes are still those of the value read, so a free through the copy
// releases the original's nodes and leaves the original's header pointing at them.
SequenceOf ReadList(const void* v) {
  SequenceOf list;
  std::memcpy(&list, v, sizeof list);
  return list;
}

// The next pointer and the element share one block, so a single free releases both. The next
// pointer is not set here: the list walks rely on the block arriving zeroed to find the chain's
// end.
SequenceOfNode* NewNode(const TypeNode* list) {
  return static_cast<SequenceOfNode*>(
      Value_Alloc(static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET) + list->List.ElementSize));
}

// Puts one element into a fresh (zeroed) node's value.
void PutElement(const TypeNode* list, SequenceOfNode* node, const void* element, AssignFlags flags) {
  const TypeNode* e = list->List.ElementType;
  if (ValueHasHeap(e))
    ValueAssign(e, SequenceOfNodeValue(node), element, flags);
  else
    std::memcpy(SequenceOfNodeValue(node), element, list->List.ElementSize);
}

// Looks at the head alone, so a stale tail in an empty list does no harm. The node's own next
// pointer is left as it is, which lets ListAppendNodes link a whole chain and then move the tail
// to its end. The length is the caller's to update.
void Link(SequenceOf* target, SequenceOfNode* node) {
  if (target->head == nullptr)
    target->head = node;
  else
    target->tail->next = node;
  target->tail = node;
}

// Appends copies of the source's elements (each assigned with `flags`), up
// to and including its tail: stopping there lets a list append copies of
// itself.
void CopyNodes(const TypeNode* list, SequenceOf* target, const SequenceOf& source, AssignFlags flags) {
  // The nodes go onto the target's chain, but its length and its variable mark are left to the
  // caller.
  for (const SequenceOfNode* n = source.head; n != nullptr; n = n->next) {
    SequenceOfNode* node = NewNode(list);
    PutElement(list, node, SequenceOfNodeValue(n), flags);
    Link(target, node);
    if (n == source.tail) break;
  }
}

void ListFree(const TypeNode* list, SequenceOf* value) {
  const TypeNode* e = list->List.ElementType;
  bool heap = ValueHasHeap(e);
  SequenceOfNode* node = value->head;
  while (node != nullptr) {
    // The next pointer is read before the node goes, and the element's parts are freed before the
    // node, because they can be reached only through it.
    SequenceOfNode* next = node->next;
    if (heap) ValueFree(e, SequenceOfNodeValue(node));
    Value_Free(&node);
    node = next;
  }
  *value = SequenceOf{};
}

// Releases the list when it is temporary (once, even when both operands of
// a comparison are the same list).
void FreeIfTemporary(const TypeNode* list, SequenceOf* value, const SequenceOf* already) {
  if (value->isVariable != 0) return;
  // The same head means that the first free already released these nodes. As that free empties the
  // header it is given, `already` has to be a copy taken before it. Two empty lists also share a
  // head, the null one, which is why null does not count as a match.
  if (already != nullptr && already->isVariable == 0 && already->head == value->head &&
      value->head != nullptr)
    return;
  ListFree(list, value);
}

void ListAssign(const TypeNode* list, SequenceOf* target, const void* sourceValue, AssignFlags flags) {
  // Read before anything is freed, because target and source may be the same header or hold the
  // same chain.
  SequenceOf source = ReadList(sourceValue);
  bool freeOld = (flags & ASSIGN_FREE_OLD) != 0;
  // A target that holds the source's own chain is not freed, since that would release the very
  // nodes being assigned. The next test then leaves its pointers alone, and only the length and
  // the mark are written.
  if (freeOld && target->head != source.head) ListFree(list, target);
  if (!(freeOld && target->head == source.head && target->head != nullptr)) {
    // An empty source is never copied. Otherwise ASSIGN_ALWAYS_COPY copies any list, and
    // ASSIGN_COPY_VARIABLE only one that somebody holds. A temporary of three elements under
    // ASSIGN_COPY_VARIABLE is thus taken over: the target points at its three nodes, and the
    // source must not free them any more.
    bool copy = source.length > 0 && ((flags & ASSIGN_ALWAYS_COPY) ||
                                      ((flags & ASSIGN_COPY_VARIABLE) && source.isVariable));
    if (copy) {
      // The old chain is dropped without a free. With ASSIGN_FREE_OLD it was released above;
      // without it the target is taken to own nothing.
      target->head = target->tail = nullptr;
      // The fresh nodes have nothing old to free, so that flag is removed. The variable mark is
      // added because lists inside the elements now belong to this list, and a later comparison
      // must not release them as temporaries.
      CopyNodes(list, target, source,
                static_cast<AssignFlags>((flags & ~ASSIGN_FREE_OLD) | ASSIGN_MARK_VARIABLE));
    } else {
      target->head = source.head;
      target->tail = source.tail;
    }
  }
  target->length = source.length;
  target->isVariable = (flags & ASSIGN_MARK_VARIABLE) ? 1 : 0;
}

// The characters compared start at the second octet, and a first octet of zero counts as empty. A
// null text, one whose first octet is zero and one with a terminator right after its first octet
// therefore all compare equal.
int TextSame(Charstring a, Charstring b) {
  const char* ca = (a != nullptr && a[0] != '\0') ? a + 1 : "";
  const char* cb = (b != nullptr && b[0] != '\0') ? b + 1 : "";
  return std::strcmp(ca, cb) == 0;
}

// Equality disposes of a CHOICE operand on an index mismatch: assigned into a
// scratch value (copying variable parts, taking over temporary ones), which
// is then freed.
void Dispose(const TypeNode* t, const void* v) {
  // Rounds the size up to a multiple of 8: 12 becomes 16, and 16 stays 16.
  uint32_t size = (ValueSize(t) + 7u) & ~7u;
  void* scratch = Value_Alloc(size);
  ValueAssign(t, scratch, v, ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE);
  ValueFree(t, scratch);
  Value_Free(&scratch);
}

}  // namespace

namespace {

// The answer is about the type, not about one value: a text in an absent OPTIONAL component still
// makes it true. A list is true whatever its elements are, since its nodes are on the heap.
// Stopping at the list also ends the walk for a type that contains itself through one.
bool ComputeHasHeap(const TypeNode* type) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Text:
    case Shape::Bytes:
    case Shape::Arcs:
    case Shape::List:
      return true;
    case Shape::Sequence:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i)
        if (ValueHasHeap(t->Struct.Components[i].Type)) return true;
      return false;
    case Shape::Choice:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i)
        if (ValueHasHeap(t->Choice.Alternatives[i].Type)) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

// The answer is kept in the node, since a SEQUENCE or CHOICE otherwise
// walks its whole subtree on every free, assign and append.
bool ValueHasHeapSlow(const TypeNode* type) {
  bool heap = ComputeHasHeap(type);
  // The facts go into the node that was asked about, even a reference, so the next question needs
  // no walk to the base type. tf_HeapKnown tells a settled "no" from an answer not worked out yet.
  ASN1AddTypeFacts(type, tf_HeapKnown | (heap ? tf_HasHeap : 0));
  return heap;
}

uint32_t ValueSize(const TypeNode* type) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Word:
      return 4;
    case Shape::Real:
      return sizeof(double);
    case Shape::Text:
      return sizeof(Charstring);
    case Shape::Bytes:
      return sizeof(OctetString);
    case Shape::Arcs:
    case Shape::List:
      return sizeof(SequenceOf);
    case Shape::Sequence: {
      uint32_t end = 0;
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        uint32_t e = c.Offset + c.Size;
        // A present flag may lie beyond its component and then sets the end: offset 8, size 4 and
        // PresentOffset 4 give 16 instead of 12. The furthest end counts, so components need not
        // be in order of offset, and no padding is added.
        if (HasPresentFlag(c.Presence) && c.Offset + c.PresentOffset + 4 > e) e = c.Offset + c.PresentOffset + 4;
        if (e > end) end = e;
      }
      return end;
    }
    case Shape::Choice:
      return ChoiceSize(t);
  }
  return 0;
}

void ValueAssign(const TypeNode* type, void* target, const void* source, AssignFlags flags) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Word:
      std::memcpy(target, source, 4);
      return;
    case Shape::Real:
      std::memcpy(target, source, sizeof(double));
      return;
    case Shape::Text: {
      Charstring s;
      std::memcpy(&s, source, sizeof s);
      Charstring_Assign(static_cast<Charstring*>(target), s, flags);
      return;
    }
    case Shape::Bytes: {
      OctetString s;
      std::memcpy(&s, source, sizeof s);
      OctetString_Assign(static_cast<OctetString*>(target), s, flags);
      return;
    }
    case Shape::Arcs:
      ObjectIdentifier_Assign(static_cast<ObjectIdentifier*>(target), ReadList(source), flags);
      return;
    case Shape::List:
      ListAssign(t, static_cast<SequenceOf*>(target), source, flags);
      return;
    case Shape::Sequence:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        // Components are assigned whether present or not, so an absent one must still hold a valid
        // value, such as zeros, or its stale pointers would be followed. The plain branch uses
        // memmove because target and source may be the same memory.
        if (ValueHasHeap(c.Type))
          ValueAssign(c.Type, At(target, c.Offset), At(source, c.Offset), flags);
        else
          std::memmove(At(target, c.Offset), At(source, c.Offset), c.Size);
        // The flag is carried over as it stands, not reduced to 0 or 1, so that SameFlags finds
        // the copy equal to its source.
        if (HasPresentFlag(c.Presence)) *PresentFlag(target, c) = static_cast<int32_t>(ComponentPresentFlag(c, source));
      }
      return;
    case Shape::Choice: {
      uint32_t present = ASN1GetPresent(source);
      // A target that selects another alternative is freed before its index is overwritten,
      // because the index tells the free what the union holds. When both select the same
      // alternative, the old parts are left to the assignment of that alternative below.
      if ((flags & ASSIGN_FREE_OLD) && ASN1GetPresent(target) != present) {
        ValueFree(t, target);
        flags &= 0x0F;
      }
      ASN1SetPresent(target, present);
      const Alternative* a = Selected(t, source);
      // With an index that selects nothing, only the index is carried over; the target's union is
      // not written.
      if (a == nullptr) return;
      void* to = At(target, t->Choice.UnionOffset);
      const void* from = At(source, t->Choice.UnionOffset);
      if (ValueHasHeap(a->Type))
        ValueAssign(a->Type, to, from, flags);
      else
        std::memmove(to, from, a->Size);
      return;
    }
  }
}

// Writes over the value without freeing it, so the memory must not own heap parts at this point.
void ValueInit(const TypeNode* type, void* value) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Word:
      std::memset(value, 0, 4);
      return;
    case Shape::Real:
      std::memset(value, 0, sizeof(double));
      return;
    case Shape::Text:
      *static_cast<Charstring*>(value) = nullptr;
      return;
    case Shape::Bytes:
      *static_cast<OctetString*>(value) = OctetString{};
      return;
    // The last field marks the empty list as variable: it belongs to the value it sits in and is
    // not a temporary for an operation to consume.
    case Shape::Arcs:
    case Shape::List:
      *static_cast<SequenceOf*>(value) = SequenceOf{nullptr, nullptr, 0, 1};
      return;
    case Shape::Sequence:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        ValueInit(c.Type, At(value, c.Offset));
        if (HasPresentFlag(c.Presence)) *PresentFlag(value, c) = 0;
      }
      return;
    case Shape::Choice:
      // Needs at least one alternative. Only the index and the first alternative are written; the
      // rest of a larger union keeps its old content.
      ASN1SetPresent(value, t->Choice.Alternatives[0].InterfaceTag);
      ValueInit(t->Choice.Alternatives[0].Type, At(value, t->Choice.UnionOffset));
      return;
  }
}

namespace {

// The free along the node (what the plans leave to it).
void NodeFree(const TypeNode* type, void* value);

// The free along the plans: only the fields that hold heap parts are
// visited, with no node looked at again. `scrap`: the caller frees or
// zeroes the value's memory right after (a list node, the alternative of a
// CHOICE), so what is freed here needs no zeroing.
// All the words a free of the value would read are zero (an absent
// component a decoding zeroed): no part to free.
[[gnu::always_inline]] inline bool Untouched(const TypePlan* p, const void* value) {
  // No recorded footprint means nothing is known about the value, so the answer is no and the
  // caller does the full free.
  if (p->footprintCount == 0) return false;
  uint64_t any = 0;
  uint32_t i = 0;
  // The first footprintWide offsets are read as 8 octets and the rest as 4. With footprintWide 2
  // and footprintCount 3 that is two pointers, then one word. OR-ing them together leaves a single
  // test at the end.
  for (; i < p->footprintWide; ++i) {
    uint64_t pointer;
    std::memcpy(&pointer, At(value, p->footprint[i]), sizeof pointer);
    any |= pointer;
  }
  for (; i < p->footprintCount; ++i) {
    uint32_t word;
    std::memcpy(&word, At(value, p->footprint[i]), sizeof word);
    any |= word;
  }
  return any == 0;
}

// The parts of the kinds that hold them directly; false for the others.
[[gnu::always_inline]] inline bool FreeDirect(const TypePlan* p, void* value, bool scrap) {
  switch (p->kind) {
    case pk_Charstring: {
      Charstring* text = static_cast<Charstring*>(value);
      MfreeFast(*text);
      if (!scrap) *text = nullptr;
      return true;
    }
    case pk_OctetString:
    case pk_BitString: {
      OctetString* s = static_cast<OctetString*>(value);
      MfreeFast(s->data);
      if (!scrap) *s = OctetString{};
      return true;
    }
    case pk_ObjectIdentifier: {
      ObjectIdentifier* list = static_cast<ObjectIdentifier*>(value);
      // Arcs sit in the nodes themselves, so the chain is released without looking at any element.
      MfreeChainFast(list->head);
      if (!scrap) *list = ObjectIdentifier{};
      return true;
    }
    default:
      return false;
  }
}

void PlanFree(const TypePlan* p, void* value, bool scrap) {
  // A member in the last place is freed in the same call (the alternative of
  // a CHOICE whose memory is scrap already, a SEQUENCE's last heap field).
  for (;;) {
    if (FreeDirect(p, value, scrap)) return;
    switch (p->kind) {
      case pk_SequenceOf: {
        SequenceOf* list = static_cast<SequenceOf*>(value);
        const TypePlan* e = p->list.element.plan;
        // Elements without heap parts need no visit, and the chain goes in one call. Otherwise
        // each element's parts are released before its node.
        if (!e->heap) {
          MfreeChainFast(list->head);
        } else {
          SequenceOfNode* node = list->head;
          while (node != nullptr) {
            SequenceOfNode* next = node->next;
            // Texts, octet strings and arcs are finished by the first call; a deeper element needs
            // the recursion. Both get scrap as true because the node is released on the next line.
            if (!FreeDirect(e, SequenceOfNodeValue(node), true)) PlanFree(e, SequenceOfNodeValue(node), true);
            MfreeFast(node);
            node = next;
          }
        }
        if (!scrap) *list = SequenceOf{};
        return;
      }
      case pk_Sequence: {
        // Its heap fields through the nested SEQUENCEs, in one list.
        const auto& q = p->sequence;
        // Has to leave here: the last leaf is found at heapLeafCount - 1, which would wrap round
        // for a count of zero.
        if (q.heapLeafCount == 0) return;
        // Stops short of the last leaf. Of three leaves, 0 and 1 are freed here, and 2 becomes the
        // value of the next round of the outer loop, which saves a level of recursion.
        for (uint32_t i = 0; i + 1 < q.heapLeafCount; ++i) {
          const HeapLeaf& leaf = q.heapLeaves[i];
          void* field = At(value, leaf.offset);
          if (FreeDirect(leaf.plan, field, scrap)) continue;
          // Skipping is right for scrap memory only. The footprint covers just the words a free
          // reads, while a CHOICE that is kept must end all zero, its plain words included.
          if (scrap && Untouched(leaf.plan, field)) continue;
          PlanFree(leaf.plan, field, scrap);
        }
        const HeapLeaf& last = q.heapLeaves[q.heapLeafCount - 1];
        p = last.plan;
        value = At(value, last.offset);
        continue;
      }
      case pk_Choice: {
        if (scrap && Untouched(p, value)) return;
        const PlanAlternative* a = ASN1PlanSelected(p, ASN1GetPresent(value));
        // A CHOICE that is kept is cleared whole afterwards, so its alternative can be freed as
        // scrap. The clearing must come after the free, which rules out carrying on in the loop
        // here.
        if (!scrap) {
          if (a != nullptr && a->heap) PlanFree(a->type.plan, At(value, p->choice.unionOffset), true);
          std::memset(value, 0, p->choice.size);
          return;
        }
        if (a == nullptr || !a->heap) return;
        value = At(value, p->choice.unionOffset);
        p = a->type.plan;
        continue;
      }
      case pk_Node:
        NodeFree(p->node, value);
        return;
      default:
        return;
    }
  }
}

}  // namespace

// The caller keeps the memory, hence scrap is false: pointers to released parts are cleared, and a
// second free of the same value does not release them twice. Plain fields of a SEQUENCE are not
// touched.
void ValueFree(const TypeNode* type, void* value) { PlanFree(ASN1TypePlan(type), value, false); }

namespace {

// Only this level is walked by its node. Components and alternatives go back through ValueFree and
// so along plans of their own.
void NodeFree(const TypeNode* type, void* value) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Text:
      Charstring_Free(static_cast<Charstring*>(value));
      return;
    case Shape::Bytes:
      OctetString_Free(static_cast<OctetString*>(value));
      return;
    case Shape::Arcs:
      ObjectIdentifier_Free(static_cast<ObjectIdentifier*>(value));
      return;
    case Shape::List:
      ListFree(t, static_cast<SequenceOf*>(value));
      return;
    case Shape::Sequence:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        if (ValueHasHeap(c.Type)) ValueFree(c.Type, At(value, c.Offset));
      }
      return;
    case Shape::Choice: {
      // The alternative is looked up before the memory is cleared, because the clearing wipes the
      // index. The clearing is done even when the index selects nothing or the alternative has no
      // heap parts.
      const Alternative* a = Selected(t, value);
      if (a != nullptr && ValueHasHeap(a->Type)) ValueFree(a->Type, At(value, t->Choice.UnionOffset));
      std::memset(value, 0, ChoiceSize(t));
      return;
    }
    default:
      return;
  }
}

}  // namespace

int ValueEqual(const TypeNode* type, void* a, void* b) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Text:
      return Charstring_Equal(*static_cast<Charstring*>(a), *static_cast<Charstring*>(b));
    case Shape::Bytes:
      return OctetString_Equal(*static_cast<OctetString*>(a), *static_cast<OctetString*>(b));
    case Shape::Arcs:
      return ObjectIdentifier_Equal(ReadList(a), ReadList(b));
    case Shape::List: {
      // The lists are compared by the reading function first, as both may be gone afterwards. The
      // copy of the first header is needed because freeing that list empties it, and the second
      // free could not tell otherwise that the nodes were shared.
      int same = ValueSame(t, a, b);
      SequenceOf* la = static_cast<SequenceOf*>(a);
      SequenceOf* lb = static_cast<SequenceOf*>(b);
      SequenceOf before = *la;
      FreeIfTemporary(t, la, nullptr);
      FreeIfTemporary(t, lb, &before);
      return same;
    }
    case Shape::Sequence: {
      int equal = 1;
      // A difference does not end this loop: the heap components after it must still be visited,
      // or their temporary parts would never be released.
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        bool heap = ValueHasHeap(c.Type);
        bool both = true;
        if (HasPresentFlag(c.Presence)) {
          if (!SameFlags(c, a, b)) equal = 0;
          both = ComponentIsPresent(c, a) && ComponentIsPresent(c, b);
        }
        // A heap component is compared even when one side lacks it, for the sake of the release,
        // but the answer counts only when both have it. Plain components have nothing to release
        // and are skipped once a difference is known.
        if (heap) {
          int e = ValueEqual(c.Type, At(a, c.Offset), At(b, c.Offset));
          if (both && !e) equal = 0;
        } else if (both && equal && !ValueSame(c.Type, At(a, c.Offset), At(b, c.Offset))) {
          equal = 0;
        }
      }
      return equal;
    }
    case Shape::Choice: {
      if (ASN1GetPresent(a) != ASN1GetPresent(b)) {
        if (ValueHasHeap(t)) {
          Dispose(t, a);
          Dispose(t, b);
        }
        return 0;
      }
      const Alternative* alt = Selected(t, a);
      // The same index on both sides that selects nothing counts as equal, with no alternative to
      // compare or release.
      if (alt == nullptr) return 1;
      return ValueEqual(alt->Type, At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset));
    }
    default:
      return ValueSame(t, a, b);
  }
}

int ValueSame(const TypeNode* type, const void* a, const void* b) {
  const TypeNode* t = Resolve(type);
  switch (ShapeOf(t)) {
    case Shape::Word:
      return std::memcmp(a, b, 4) == 0;
    case Shape::Real: {
      double x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      // Compared as numbers, not as octets: 0.0 equals -0.0, and a NaN differs even from itself.
      return x == y;
    }
    case Shape::Text: {
      Charstring x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return TextSame(x, y);
    }
    case Shape::Bytes: {
      OctetString x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      if (x.length != y.length) return 0;
      // Two empty strings are equal without a look at their data pointers, which may be null.
      return x.length <= 0 || std::memcmp(x.data, y.data, static_cast<size_t>(x.length)) == 0;
    }
    case Shape::Arcs:
    case Shape::List: {
      SequenceOf x = ReadList(a), y = ReadList(b);
      if (x.length != y.length) return 0;
      // A null element type stands for an OBJECT IDENTIFIER, whose nodes are compared by arc.
      // Equal lengths alone do not settle the answer: the two chains must also end together.
      const TypeNode* e = t->TypeClass == tc_SEQUENCE_OF ? t->List.ElementType : nullptr;
      const SequenceOfNode* n = x.head;
      const SequenceOfNode* m = y.head;
      for (; n != nullptr && m != nullptr; n = n->next, m = m->next) {
        if (e == nullptr) {
          if (ObjectIdentifierArc(n) != ObjectIdentifierArc(m)) return 0;
        } else if (!ValueSame(e, SequenceOfNodeValue(n), SequenceOfNodeValue(m))) {
          return 0;
        }
      }
      return n == nullptr && m == nullptr;
    }
    case Shape::Sequence:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        // A component absent on both sides is passed over, so whatever its memory still holds does
        // not affect the answer.
        if (HasPresentFlag(c.Presence)) {
          if (!SameFlags(c, a, b)) return 0;
          if (!ComponentIsPresent(c, a)) continue;
        }
        if (!ValueSame(c.Type, At(a, c.Offset), At(b, c.Offset))) return 0;
      }
      return 1;
    case Shape::Choice: {
      if (ASN1GetPresent(a) != ASN1GetPresent(b)) return 0;
      const Alternative* alt = Selected(t, a);
      if (alt == nullptr) return 1;
      return ValueSame(alt->Type, At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset));
    }
  }
  return 0;
}

void ValueMake(const TypeNode* type, void* out, size_t size, const void* const* args) {
  std::memset(out, 0, size);
  const TypeNode* t = Resolve(type);
  ASN1_ASSERT(t->TypeClass == tc_SEQUENCE);
  // Counts the arguments apart from the components, since args has entries for mandatory ones
  // only. For mandatory, OPTIONAL, mandatory, args[0] goes to the first and args[1] to the third;
  // the second stays zero and thus absent. No variable mark is passed on, so lists directly in the
  // result are temporary.
  uint32_t next = 0;
  for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
    const Component& c = t->Struct.Components[i];
    if (c.Presence != cp_Mandatory) continue;
    const void* arg = args[next++];
    if (ValueHasHeap(c.Type))
      ValueAssign(c.Type, At(out, c.Offset), arg, ASSIGN_COPY_VARIABLE);
    else
      std::memcpy(At(out, c.Offset), arg, c.Size);
  }
}

// The position counts through the node's alternatives and is not the index stored in the value:
// that is the InterfaceTag of the alternative found there.
void ValueMakeChoice(const TypeNode* type, void* out, size_t size, uint32_t position,
                     const void* alternative) {
  std::memset(out, 0, size);
  const TypeNode* t = Resolve(type);
  ASN1_ASSERT(t->TypeClass == tc_CHOICE && position < t->Choice.NumberOfAlternatives);
  const Alternative& a = t->Choice.Alternatives[position];
  ASN1SetPresent(out, a.InterfaceTag);
  if (ValueHasHeap(a.Type))
    ValueAssign(a.Type, At(out, t->Choice.UnionOffset), alternative, ASSIGN_COPY_VARIABLE);
  else
    std::memcpy(At(out, t->Choice.UnionOffset), alternative, a.Size);
}

uint32_t ValueEnumGet(const void* value) {
  uint32_t position;
  std::memcpy(&position, value, sizeof position);
  return position;
}

void ValueEnumPut(void* value, uint32_t position) { std::memcpy(value, &position, sizeof position); }

// ------------------------------------------------------------------ lists

void* ListModify(const TypeNode* list, SequenceOf* value, int32_t position) {
  // Gives a pointer into the list's own node, so the caller changes the element in place. An empty
  // list first gains one initialised element, and a position out of range becomes 1: in a list of
  // three, both 0 and 4 give the first element.
  if (value->head == nullptr) {
    SequenceOfNode* node = NewNode(list);
    ValueInit(list->List.ElementType, SequenceOfNodeValue(node));
    value->head = value->tail = node;
    value->length = 1;
    position = 1;
  } else if (position < 1 || position > value->length) {
    position = 1;
  }
  SequenceOfNode* node = value->head;
  // The test of the next pointer keeps the walk inside the chain even if the length says more.
  for (int32_t i = 1; i < position && node->next != nullptr; ++i) node = node->next;
  return SequenceOfNodeValue(node);
}

void ListAppendNodes(const TypeNode* list, SequenceOf* target, SequenceOf source) {
  if (source.head == nullptr) return;
  // Added once for all three branches, as neither CopyNodes nor Link counts. The source header is
  // a copy, so appending a list of three to itself gives 3 + 3 = 6.
  target->length += source.length;
  if (source.head == target->head) {
    // Nodes that the target already holds are copied, their elements whole:
    // linking them again would close the chain into a ring, and a taken-over
    // part would then belong to two elements.
    CopyNodes(list, target, source, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
  } else if (source.isVariable) {
    // Somebody holds this source, so its nodes stay where they are and the target gets new ones.
    CopyNodes(list, target, source, ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE);
  } else {
    // A temporary source hands over its nodes and must not be freed afterwards. Link leaves the
    // tail on the first new node, so the tail has to be moved to the source's last one.
    Link(target, source.head);
    target->tail = source.tail;
  }
}

SequenceOf ListMake(const TypeNode* list, const void* element) {
  SequenceOf result{};
  ListAppend(list, &result, element);
  return result;
}

int32_t ListLength(const TypeNode* list, SequenceOf value) {
  // Read before the release, which empties the header. That header is a copy, so the caller of a
  // temporary list keeps a stale one and must not use it again.
  int32_t length = value.length;
  FreeIfTemporary(list, &value, nullptr);
  return length;
}

namespace {

void ListEnd(const TypeNode* list, SequenceOf value, void* element, size_t size, bool last) {
  std::memset(element, 0, size);
  const TypeNode* e = list->List.ElementType;
  SequenceOfNode* node = last ? value.tail : value.head;
  // An empty list gives the type's initial value. Otherwise the element is taken before the list
  // is released; its variable parts, as ListAppend marks them, are copied and so outlive the
  // nodes.
  if (node == nullptr)
    ValueInit(e, element);
  else if (ValueHasHeap(e))
    ValueAssign(e, element, SequenceOfNodeValue(node), ASSIGN_COPY_VARIABLE);
  else
    std::memcpy(element, SequenceOfNodeValue(node), list->List.ElementSize);
  FreeIfTemporary(list, &value, nullptr);
}

}  // namespace

void ListFirst(const TypeNode* list, SequenceOf value, void* element, size_t size) {
  ListEnd(list, value, element, size, false);
}

void ListLast(const TypeNode* list, SequenceOf value, void* element, size_t size) {
  ListEnd(list, value, element, size, true);
}

SequenceOf ListConcat(const TypeNode* list, SequenceOf a, SequenceOf b) {
  SequenceOf result{};
  if (a.head == nullptr && b.head == nullptr) return result;
  // With one side empty, a temporary other side is returned as it is. A held one goes on to be
  // copied, because the result is a temporary that its consumer may release.
  if (a.head == nullptr && !b.isVariable) return b;
  if (b.head == nullptr && !a.isVariable) return a;
  // Joining a held list of two with a temporary of three makes two new nodes, followed by the
  // temporary's own three. If both sides are the same temporary, the second call finds its nodes
  // already in the result and copies them.
  ListAppendNodes(list, &result, a);
  ListAppendNodes(list, &result, b);
  result.isVariable = 0;
  return result;
}

SequenceOf ListSubstring(const TypeNode* list, SequenceOf value, int32_t start, int32_t count) {
  SequenceOf result{};
  // Positions count from 1, and the sum is done in 64 bits so that large arguments cannot
  // overflow. From a list of five, start 4 with count 2 ends at 5 and fits; count 3 would end at 6
  // and gives an empty result, not a shorter one.
  if (value.length >= 1 && start >= 1 && count >= 1 &&
      static_cast<int64_t>(start) + count - 1 <= value.length) {
    SequenceOfNode* node = value.head;
    for (int32_t i = 1; i < start && node != nullptr; ++i) node = node->next;
    for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next)
      ListAppend(list, &result, SequenceOfNodeValue(node));
  }
  // Runs on either path: a temporary list is consumed even when the range did not fit.
  FreeIfTemporary(list, &value, nullptr);
  return result;
}

// The element's lists are marked variable because this list now holds them, while the mark of the
// list itself stays as the caller set it.
void ListAppend(const TypeNode* list, SequenceOf* value, const void* element) {
  SequenceOfNode* node = NewNode(list);
  Link(value, node);
  PutElement(list, node, element, ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE);
  value->length += 1;
}
