// PER encoder: constructed and open kinds (SEQUENCE, SET, SEQUENCE OF,
// SET OF, CHOICE, OPEN) and the open-type field they share.
//
// Presence bits are derived from the value while they are written, so a
// SEQUENCE costs no scratch allocation: encoding one command stays cheap.
#include <algorithm>

#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/per/coderperencodekinds.h"
#include "Lib/ASN1/ucf/codercfg.h"

namespace {

const void* At(const void* value, uint32_t offset) {
  return static_cast<const char*>(value) + offset;
}

// ----------------------------------------------------------------- presence


// Writes `count` bits taken one by one from `next` (a callable returning 0 or
// 1): plainly when fewer than 65536, else under the fragmenting length.
template <class NextBit>
int PutBitmap(const PEREncBits& w, uint32_t count, bool general, NextBit next) {
  if (!general) {
    for (uint32_t i = 0; i < count; ++i) {
      if (int rc = PEREncPutBit(w, next())) return rc;
    }
    return 0;
  }
  // Each length chunk starts on an octet boundary. Full chunks are multiples of 16384 bits, so no
  // padding arises between them; a count of 65536 ends with a zero length.
  uint32_t done = 0;
  uint32_t chunk;
  do {
    if (int rc = PEREncLengthChunk(w, count - done, &chunk)) return rc;
    for (uint32_t i = 0; i < chunk; ++i) {
      if (int rc = PEREncPutBit(w, next())) return rc;
    }
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return 0;
}

// Presence bits of the components [from, to) that `take` selects, in index
// order, under the plain or fragmenting form by their number.
template <class Take>
int PutPresenceBits(const PEREncBits& w, const StructInfo& s, const void* record, uint32_t from,
                    uint32_t to, Take take) {
  // The bits are counted before any is written, because the count decides the form and, in the
  // fragmenting one, precedes the bits.
  uint32_t count = 0;
  for (uint32_t i = from; i < to; ++i) {
    if (take(i) && HasPresenceBit(s.Components[i].Presence)) ++count;
  }
  uint32_t cursor = from;
  // The scan for the next selected component has no bound of its own. It stays inside [from, to)
  // because PutBitmap calls it exactly `count` times and the count above uses the same condition;
  // change both together.
  auto next = [&]() -> uint32_t {
    while (!(take(cursor) && HasPresenceBit(s.Components[cursor].Presence))) ++cursor;
    const Component& c = s.Components[cursor++];
    return ComponentIsPresent(c, record) ? 1 : 0;
  };
  return PutBitmap(w, count, count >= PER_LARGE_COUNT, next);
}

// ------------------------------------------------------ extension additions

// One extension addition: a single component or a whole extension group.
struct Addition {
  uint32_t first;
  // Inclusive, unlike the half-open ranges used elsewhere here.
  uint32_t last;
  bool group;
};

// Walks the additions [R, E) in index order; a group counts as one addition.
// The addition count is kept apart from the component index, which jumps
// over every group.
struct AdditionCursor {
  const StructInfo& s;
  uint32_t end;
  // Starts at the first addition, which the creator of the cursor passes in, and then stands just
  // past the addition last returned.
  uint32_t index;
  uint32_t group = 0;

  // Returns false once the additions are used up. With components 3 to 7 as additions and a group
  // over 4 to 5, it yields 3, 4-5, 6 and 7, so four additions. Groups must be sorted by First,
  // since the group index only moves forward.
  bool Next(Addition* a) {
    if (index >= end) return false;
    while (group < s.NumberOfGroups && s.ExtensionGroups[group].First < index) ++group;
    if (group < s.NumberOfGroups && s.ExtensionGroups[group].First == index) {
      a->first = index;
      // The clamp keeps a group from reaching into root components that follow the additions.
      a->last = std::min(s.ExtensionGroups[group].Last, end - 1);
      a->group = true;
      ++group;
    } else {
      a->first = index;
      a->last = index;
      a->group = false;
    }
    index = a->last + 1;
    return true;
  }
};

// One present component makes the whole group present. The same test sets the extension bit, the
// bitmap and the choice of fields to write, so the three agree.
bool AdditionPresent(const StructInfo& s, const void* record, const Addition& a) {
  for (uint32_t i = a.first; i <= a.last; ++i) {
    if (ComponentIsPresent(s.Components[i], record)) return true;
  }
  return false;
}

// Carries FillGroup's arguments through the untyped context pointer of PEREncOpenField. It points
// into the caller's data and is needed only during that call.
struct GroupContext {
  const StructInfo* s;
  const void* record;
  uint32_t first;
  uint32_t last;
};

// An extension group's own encoding: its presence bits, then its components.
int FillGroup(const PEREncBits& inner, const void* context, MemoryStack* stack) {
  const GroupContext& g = *static_cast<const GroupContext*>(context);
  const StructInfo& s = *g.s;
  auto all = [](uint32_t) { return true; };
  // PutPresenceBits takes an exclusive end, hence the + 1.
  if (int rc = PutPresenceBits(inner, s, g.record, g.first, g.last + 1, all)) return rc;
  for (uint32_t i = g.first; i <= g.last; ++i) {
    const Component& c = s.Components[i];
    if (!ComponentIsPresent(c, g.record)) continue;
    // The component continues at the bit position the presence bits left, with no alignment in
    // between.
    if (int rc = PEREncVal(inner.b, c.Type, At(g.record, c.Offset), inner.prevOctet,
                           inner.prevBitsSize, stack)) {
      return rc;
    }
  }
  return 0;
}

// Carries one type and value to FillWhole, so that a single value takes the same open-field path
// as a group.
struct WholeContext {
  const TypeNode* type;
  const void* value;
};

int FillWhole(const PEREncBits& inner, const void* context, MemoryStack* stack) {
  const WholeContext& c = *static_cast<const WholeContext*>(context);
  return PEREncodeWhole(inner.b, c.type, c.value, inner.prevOctet, inner.prevBitsSize, stack);
}

// ----------------------------------------------------------- list cursors

struct SequenceOfCursor {
  // The position is kept between calls, so a list written in fragments resumes where the last
  // fragment stopped.
  const SequenceOfNode* node;
  const void* Next() {
    ASN1_ASSERT(node != nullptr);
    const void* v = SequenceOfNodeValue(node);
    node = node->next;
    return v;
  }
};

// Walks nodes that stand for several equal items: nodes with counts 2 and 1 yield the first value
// twice, then the second once.
struct SetOfCursor {
  const SetOfNode* node;
  uint32_t left;  // repeats of `node` still to write
  const void* Next() {
    // A loop rather than a single step, so that nodes with a count of 0 are passed over.
    while (node && left == 0) {
      node = node->next;
      left = node ? node->NoOfItems : 0;
    }
    ASN1_ASSERT(node != nullptr);
    // The cursor stays on a node after its last repeat and moves on only in the next call. That is
    // why Done() looks at node->next as well as at `left`.
    --left;
    return SetOfNodeValue(node);
  }
  // Every repeat of every node was written.
  bool Done() const { return left == 0 && (!node || !node->next); }
};

// The cursor is taken by reference, so EncList can call this once per fragment and carry on
// through the same list.
template <class Cursor>
int PutElements(const PEREncBits& w, const TypeNode* elementType, Cursor& cursor, uint32_t count,
                MemoryStack* stack) {
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = PEREncVal(w.b, elementType, cursor.Next(), w.prevOctet, w.prevBitsSize, stack)) {
      return rc;
    }
  }
  return 0;
}

template <class Cursor>
int EncList(const PEREncBits& w, const TypeNode* type, int32_t length, Cursor& cursor,
            MemoryStack* stack) {
  const ListInfo& l = type->List;
  PEREncSizeForm form;
  // The prefix selects the form: for a fixed or constrained size the elements follow directly,
  // while the general form gets its lengths from the loop below.
  if (int rc = PEREncSizePrefix(w, length, l.MinSize, l.MaxSize, l.Extensible, &form)) return rc;
  const uint32_t n = static_cast<uint32_t>(length);
  switch (form) {
    case sf_Nothing:
      return 0;
    case sf_Fixed:
    case sf_Constrained:
      return PutElements(w, l.ElementType, cursor, n, stack);
    case sf_General:
      break;
  }
  uint32_t done = 0;
  uint32_t chunk;
  // The body runs at least once, so an empty list still writes a zero length. 16384 elements give
  // 0xC1, the elements, then a closing zero length.
  do {
    if (int rc = PEREncLengthChunk(w, n - done, &chunk)) return rc;
    if (int rc = PutElements(w, l.ElementType, cursor, chunk, stack)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return 0;
}

}  // namespace

// ------------------------------------------------------- open-type fields

int PEREncOpenField(const PEREncBits& w, PEREncFillProc fill, const void* context,
                    MemoryStack* stack) {
  // The length stands before the contents but is known only after encoding them, so they are built
  // in a temporary buffer first. Nested open fields each take a buffer of their own.
  BaseBuf* tmp = MemStackNewBuffer(stack);
  tmp->BeginWrite(tmp->buf);
  uint8_t prevOctet = 0;
  uint32_t prevBitsSize = 0;
  // The contents start with a bit state of their own: their alignment is relative to the start of
  // the field, not to the position in `w`.
  const PEREncBits inner{tmp, &prevOctet, &prevBitsSize};
  if (int rc = fill(inner, context, stack)) return rc;
  // Bits still pending are not in the buffer yet, so this must come before Length() is read.
  if (int rc = PEREncAlign(inner)) return rc;
  // An open type holds at least one octet. A value that takes no bits, such as a list of fixed
  // size 0, becomes 01 00: length one and a zero octet.
  if (tmp->Length(tmp->buf) == 0) {
    if (int rc = PEREncPutAlignedOctet(inner, 0x00)) return rc;
  }
  tmp->EndWrite(tmp->buf);
  tmp->BeginRead(tmp->buf);
  const uint32_t n = static_cast<uint32_t>(tmp->Length(tmp->buf));
  uint32_t done = 0;
  uint32_t chunk;
  do {
    if (int rc = PEREncLengthChunk(w, n - done, &chunk)) return rc;
    // The chunk is 0 after contents whose size is a multiple of 16384; then only the closing
    // length is written.
    if (chunk > 0) {
      const uint8_t* octets = tmp->GetSeg(tmp->buf, chunk);
      if (!octets) return tmp->bufError;
      for (uint32_t i = 0; i < chunk; ++i) {
        // The length chunk leaves `w` aligned and whole octets keep it so, which
        // PEREncPutAlignedOctet asserts.
        if (int rc = PEREncPutAlignedOctet(w, octets[i])) return rc;
      }
    }
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  tmp->EndRead(tmp->buf);
  MemStackDropBuffer(stack, tmp);
  return 0;
}

int PEREncOpenType(const PEREncBits& w, const TypeNode* type, const void* value,
                   MemoryStack* stack) {
  const WholeContext context{type, value};
  return PEREncOpenField(w, FillWhole, &context, stack);
}

// ------------------------------------------------------------ SEQUENCE, SET

int PEREncSequence(const PEREncBits& w, const TypeNode* type, const void* value,
                   MemoryStack* stack) {
  const StructInfo& s = type->Struct;
  const uint32_t count = s.NumberOfComponents;
  // A null RootCount marks a type without extension marker; it gets no extension bit.
  const bool extensible = s.RootCount != nullptr;
  const uint32_t rootEnd = extensible ? std::min(*s.RootCount, count) : count;
  uint32_t additionsEnd = count;
  // With 10 components, RootCount 4 and AdditionsEnd 8, the additions are 4 to 7 and the root is 0
  // to 3 plus 8 to 9. Without AdditionsEnd the additions run to the last component.
  if (extensible && s.AdditionsEnd) additionsEnd = std::max(rootEnd, std::min(*s.AdditionsEnd, count));
  // Components from AdditionsEnd on belong to the root.
  auto inRoot = [&](uint32_t i) { return i < rootEnd || i >= additionsEnd; };

  // The extension bit comes first on the wire, so the additions are walked once before anything is
  // written. Absent ones are counted too, since the bitmap has a bit for each.
  uint32_t additions = 0;
  bool anyPresent = false;
  if (extensible) {
    AdditionCursor cursor{s, additionsEnd, rootEnd};
    Addition a;
    while (cursor.Next(&a)) {
      ++additions;
      if (AdditionPresent(s, value, a)) anyPresent = true;
    }
    if (int rc = PEREncPutBit(w, anyPresent ? 1 : 0)) return rc;
  }

  // All root presence bits precede the first root value, including those of root components after
  // the additions.
  if (int rc = PutPresenceBits(w, s, value, 0, count, inRoot)) return rc;

  for (uint32_t i = 0; i < count; ++i) {
    const Component& c = s.Components[i];
    if (!inRoot(i) || !ComponentIsPresent(c, value)) continue;
    if (int rc = PEREncVal(w.b, c.Type, At(value, c.Offset), w.prevOctet, w.prevBitsSize, stack)) {
      return rc;
    }
  }

  // Also the exit for types that are not extensible. Past this point there is at least one
  // addition, so additions - 1 cannot wrap.
  if (!anyPresent) return 0;

  // Normally small length of the addition bitmap, then the bitmap.
  AdditionCursor bits{s, additionsEnd, rootEnd};
  // Each call advances the cursor by one addition. It walks the same range as the counting pass,
  // so it lasts for exactly `additions` calls.
  auto nextBit = [&]() -> uint32_t {
    Addition a;
    const bool more = bits.Next(&a);
    ASN1_ASSERT(more);
    return AdditionPresent(s, value, a) ? 1 : 0;
  };
  // The count is written less one in seven bits, the first of them 0: 3 additions give 0000010,
  // and 64 give 0111111.
  if (additions <= 64) {
    if (int rc = PEREncPutBits(w, additions - 1, 7)) return rc;
    if (int rc = PutBitmap(w, additions, false, nextBit)) return rc;
  } else {
    // From 65 on, a 1 bit is followed by an aligned general length: 70 additions give 1, padding,
    // 0x46 and 70 bits.
    if (int rc = PEREncPutBit(w, 1)) return rc;
    if (int rc = PutBitmap(w, additions, true, nextBit)) return rc;
  }

  // Each present addition as an open-type field.
  AdditionCursor fields{s, additionsEnd, rootEnd};
  Addition a;
  // The fields follow in the order of their bits in the bitmap, which is how a decoder matches
  // them.
  while (fields.Next(&a)) {
    if (!AdditionPresent(s, value, a)) continue;
    int rc;
    // A group puts its own presence bits inside the field; a single addition is just its value.
    if (a.group) {
      const GroupContext context{&s, value, a.first, a.last};
      rc = PEREncOpenField(w, FillGroup, &context, stack);
    } else {
      const Component& c = s.Components[a.first];
      rc = PEREncOpenType(w, c.Type, At(value, c.Offset), stack);
    }
    if (rc) return rc;
  }
  return 0;
}

// ------------------------------------------------------ SEQUENCE OF, SET OF

int PEREncSequenceOf(const PEREncBits& w, const TypeNode* type, const void* value,
                     MemoryStack* stack) {
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  SequenceOfCursor cursor{list.head};
  // list.length fixes both the length written and the number of nodes read. A chain shorter than
  // that trips the cursor's assertion.
  return EncList(w, type, list.length, cursor, stack);
}

int PEREncSetOf(const PEREncBits& w, const TypeNode* type, const void* value,
                MemoryStack* stack) {
  // A SET OF is read through the SequenceOf header, but its nodes are SetOfNode. Its length counts
  // repeats, not nodes: counts 2 and 1 need length 3.
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  const SetOfNode* head = reinterpret_cast<const SetOfNode*>(list.head);
  // Next() loads a count only when it moves to a new node, so the first node's count is set here.
  SetOfCursor cursor{head, head ? head->NoOfItems : 0};
  if (int rc = EncList(w, type, list.length, cursor, stack)) return rc;
  // The length already written must equal the sum of the repeats. Next() asserts when it is too
  // large, this check when it is too small.
  const bool _NoOfItems = !cursor.Done();
  ASN1_ASSERT(_NoOfItems == 0);
  return 0;
}

// ----------------------------------------------------------------- CHOICE

int PEREncChoice(const PEREncBits& w, const TypeNode* type, const void* value,
                 MemoryStack* stack) {
  const ChoiceInfo& ch = type->Choice;
  const uint32_t present = ASN1GetPresent(value);
  const uint32_t len = ch.NumberOfAlternatives;
  uint32_t index = 0;
  // The tag in the value only finds the alternative; what goes on the wire is its position in the
  // table. Entries whose Presence is not ap_Normal never match but still take up an index.
  while (index < len && !(ch.Alternatives[index].Presence == ap_Normal &&
                          ch.Alternatives[index].InterfaceTag == present)) {
    ++index;
  }
  ASN1_ASSERT(index < len);
  const Alternative& alt = ch.Alternatives[index];
  const void* altValue = At(value, ch.UnionOffset);
  if (!ch.RootCount) {
    // A single alternative leaves nothing to choose, so no index is written. With 5 alternatives,
    // index 3 takes three bits: 011.
    if (len >= 2) {
      if (int rc = PEREncConstrained(w, index, len)) return rc;
    }
    return PEREncVal(w.b, alt.Type, altValue, w.prevOctet, w.prevBitsSize, stack);
  }
  const uint32_t root = *ch.RootCount;
  if (index < root) {
    if (int rc = PEREncPutBit(w, 0)) return rc;
    // The range is the root count alone, so alternatives added after the root do not change the
    // width of a root index.
    if (root >= 2) {
      if (int rc = PEREncConstrained(w, index, root)) return rc;
    }
    return PEREncVal(w.b, alt.Type, altValue, w.prevOctet, w.prevBitsSize, stack);
  }
  if (int rc = PEREncPutBit(w, 1)) return rc;
  // Additions are numbered from 0 after the root: with 3 root alternatives, index 4 is written as
  // 1, in the bits 0000001.
  if (int rc = PEREncNormallySmall(w, index - root)) return rc;
  // The open-type field gives the alternative a length, so a decoder that does not know it can
  // skip it.
  return PEREncOpenType(w, alt.Type, altValue, stack);
}

// ------------------------------------------------------------------- OPEN

int PEREncOpen(const PEREncBits& w, const TypeNode* type, const void* value, MemoryStack* stack) {
  const OpenInfo& o = type->Open;
  const uint32_t present = ASN1GetPresent(value);
  uint32_t currLen = o.Table.NumberOfObjects;
  const OpenObject* object = o.Table.Objects;
  // The count is tested first, so `object` is not read once it has moved past the last entry.
  while (currLen != 0 && object->InterfaceTag != present) {
    ++object;
    --currLen;
  }
  ASN1_ASSERT(currLen != 0);
  // Neither the tag nor the position in the table is written, so the stream itself does not say
  // which type the field holds.
  return PEREncOpenType(w, object->Type, At(value, o.UnionOffset), stack);
}
