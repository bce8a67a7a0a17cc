// Memory stack, pointer bag, open-type list tree and tag tests.
#include "Lib/ASN1/ucf/coderucf.h"

#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"

// ------------------------------------------------------------- memory stack

namespace {

// Hashes a block address to its home slot. The shift drops four address bits that are zero for
// blocks aligned to 16 octets, and the multiplication spreads the rest into the upper half that is
// kept. The mask works only because the capacity is a power of two, and the function must not be
// called while it is 0.
uint32_t IndexSlot(const MemoryStack* stack, const void* block) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & (stack->IndexCapacity - 1);
}

// Linear probing: the node goes into the first free slot from its home on. The loop needs a free
// slot to end, which MemStackAlloc ensures by growing the index before it is more than half full.
void IndexInsert(MemoryStack* stack, MemBlockNode* node) {
  uint32_t slot = IndexSlot(stack, node->Block);
  while (stack->Index[slot] != nullptr) slot = (slot + 1) & (stack->IndexCapacity - 1);
  stack->Index[slot] = node;
  ++stack->IndexCount;
}

// Doubles the index, starting at 64 slots. The new table is filled from the block chain and not
// from the old table, so a node that is already linked gets its slot here and must not be inserted
// a second time.
void IndexGrow(MemoryStack* stack) {
  uint32_t capacity = stack->IndexCapacity == 0 ? 64 : stack->IndexCapacity * 2;
  ASN1_ASSERT(capacity <= 0x40000000u);
  MemBlockNode** index = static_cast<MemBlockNode**>(Malloc(capacity * static_cast<uint32_t>(sizeof(MemBlockNode*))));
  std::memset(index, 0, capacity * sizeof(MemBlockNode*));
  Mfree(stack->Index);
  stack->Index = index;
  stack->IndexCapacity = capacity;
  // IndexInsert counts each node again, so the count has to restart at zero.
  stack->IndexCount = 0;
  for (MemBlockNode* node = stack->FirstBlock; node != nullptr; node = node->Next) IndexInsert(stack, node);
}

// Slot of the block's node, or IndexCapacity when it is not held.
uint32_t IndexFind(const MemoryStack* stack, const void* block) {
  // Before the first allocation there is no table to probe. The 0 returned equals IndexCapacity,
  // so the caller's test for "not held" covers this case too.
  if (stack->IndexCapacity == 0) return 0;
  uint32_t slot = IndexSlot(stack, block);
  while (stack->Index[slot] != nullptr) {
    if (stack->Index[slot]->Block == block) return slot;
    slot = (slot + 1) & (stack->IndexCapacity - 1);
  }
  return stack->IndexCapacity;
}

// Removes one slot and shifts the following run back (no tombstones).
void IndexErase(MemoryStack* stack, uint32_t slot) {
  // A lookup stops at the first empty slot, so a hole left inside a run would hide the entries
  // behind it. The loop walks on to the end of the run and refills the hole whenever an entry may
  // move.
  uint32_t mask = stack->IndexCapacity - 1;
  stack->Index[slot] = nullptr;
  --stack->IndexCount;
  for (uint32_t next = (slot + 1) & mask; stack->Index[next] != nullptr; next = (next + 1) & mask) {
    MemBlockNode* node = stack->Index[next];
    uint32_t home = IndexSlot(stack, node->Block);
    // Move the entry into the hole when its home does not lie in (slot, next].
    bool stays = slot <= next ? (home > slot && home <= next) : (home > slot || home <= next);
    // Example with 64 slots, the hole at 62 and next at 1, so the range wraps: an entry with home
    // 63 stays, since a probe from 63 never meets the hole. One with home 62 moves into it, and
    // slot 1 becomes the new hole.
    if (!stays) {
      stack->Index[slot] = node;
      stack->Index[next] = nullptr;
      slot = next;
    }
  }
}

// A block and its chain node are one allocation: the node first, the block
// after it at malloc's alignment.
constexpr uint32_t kNodeRoom = 32;
static_assert(sizeof(MemBlockNode) <= kNodeRoom && kNodeRoom % 16 == 0, "block keeps 16-octet alignment");

#if MUVA_CODER_POOL
// Every coder call makes a stack and releases it; the released record is
// kept per thread with its (emptied) index for the next call, unless the
// index grew large.
constexpr uint32_t kKeptIndexCapacity = 256;

struct SpareStack {
  ::MemoryStack* stack = nullptr;
  // Runs when the thread ends. A stack kept here has had its blocks and buffers released already,
  // so its index and the record are all that is left to free.
  ~SpareStack() {
    if (stack == nullptr) return;
    Mfree(stack->Index);
    Mfree(stack);
  }
};
thread_local SpareStack tSpare;

// Open-type fields take a temporary buffer each; a few released ones are
// kept per thread (their first block unchanged) for the next.
constexpr uint32_t kKeptBuffers = 4;

// Buffers in `kept` belong to this record and are on no stack's buffer list. Taking one out lowers
// `count`, which hands the ownership over.
struct SpareBuffers {
  BaseBuf* kept[kKeptBuffers] = {};
  uint32_t count = 0;
  ~SpareBuffers() {
    while (count > 0) {
      BaseBuf* b = kept[--count];
      b->Destroy(b->buf);
      Mfree(b);
    }
  }
};
thread_local SpareBuffers tSpareBuffers;
#endif

}  // namespace

MemoryStack* MemStackCreate() {
#if MUVA_CODER_POOL
  if (tSpare.stack != nullptr) {
    ::MemoryStack* stack = tSpare.stack;
    // The spare is taken out, not shared: a second stack created on this thread while the first is
    // in use gets a record of its own.
    tSpare.stack = nullptr;
    return stack;
  }
#endif
  ::MemoryStack* stack = static_cast<::MemoryStack*>(Malloc(sizeof(::MemoryStack)));
  // All zero is the valid empty state: no blocks, no buffers and an index of capacity 0, which the
  // first allocation grows.
  std::memset(stack, 0, sizeof *stack);
  return stack;
}

// Returns a zero-filled block owned by the stack until MemStackFree or MemStackRelease. Callers
// such as NewList rely on the zeroing for the fields they do not set. A size of 0 still gives a
// distinct block of one octet.
void* MemStackAlloc(MemoryStack* stack, uint32_t size) {
  if (size == 0) size = 1;
  // The sum with the node's room is taken in 32 bits: a size of 0xFFFFFFF0 would wrap to an
  // allocation of 16 octets, less than the node itself.
  if (size > UINT32_MAX - kNodeRoom) ASN1FatalError("Malloc", "No memory for allocate");
  MemBlockNode* node = static_cast<MemBlockNode*>(Malloc(kNodeRoom + size));
  void* block = reinterpret_cast<char*>(node) + kNodeRoom;
  std::memset(block, 0, size);
  node->Block = block;
  node->Prev = nullptr;
  // The node must be linked before the index is touched, because IndexGrow rebuilds the table from
  // the chain.
  node->Next = stack->FirstBlock;
  if (node->Next != nullptr) node->Next->Prev = node;
  stack->FirstBlock = node;
  // Keeps the table at most half full. With 64 slots the 32nd block still fits (64 is not above
  // 64), and the 33rd doubles the table to 128. The first block finds capacity 0 and so always
  // grows it.
  if ((stack->IndexCount + 1) * 2 > stack->IndexCapacity) IndexGrow(stack);  // rehashes the new node too
  else IndexInsert(stack, node);
  return block;
}

// Looks the block up by address, so blocks can be freed in any order. A pointer the stack does not
// hold is left alone and gives 0.
int MemStackFree(MemoryStack* stack, void* block) {
  uint32_t slot = IndexFind(stack, block);
  if (slot >= stack->IndexCapacity) return 0;
  MemBlockNode* node = stack->Index[slot];
  IndexErase(stack, slot);
  if (node->Prev != nullptr) node->Prev->Next = node->Next;
  else stack->FirstBlock = node->Next;
  if (node->Next != nullptr) node->Next->Prev = node->Prev;
  // The block lies in the same allocation as its node, so this one call frees both.
  Mfree(node);
  return 1;
}

// Registers a buffer so that MemStackRelease can close and free it after a failure. The list node
// comes straight from Malloc and is not a block of the stack, so it does not count as a leftover
// block.
void MemStackPushBuffer(MemoryStack* stack, BaseBuf* baseBuf) {
  MemBufferNode* node = static_cast<MemBufferNode*>(Malloc(sizeof(MemBufferNode)));
  node->Buffer = baseBuf;
  node->Next = stack->FirstBuffer;
  stack->FirstBuffer = node;
}

// Takes a buffer off the list wherever it stands, not just at the top. The buffer itself is
// neither closed nor freed: the caller has to do that from here on.
int MemStackPopBuffer(MemoryStack* stack, BaseBuf* baseBuf) {
  for (MemBufferNode** link = &stack->FirstBuffer; *link != nullptr; link = &(*link)->Next) {
    MemBufferNode* node = *link;
    if (node->Buffer == baseBuf) {
      *link = node->Next;
      Mfree(node);
      return 1;
    }
  }
  return 0;
}

// The buffer is registered with the stack at once, so an error before MemStackDropBuffer does not
// leak it.
BaseBuf* MemStackNewBuffer(MemoryStack* stack) {
  BaseBuf* b = nullptr;
#if MUVA_CODER_POOL
  if (tSpareBuffers.count > 0) b = tSpareBuffers.kept[--tSpareBuffers.count];
#endif
  if (b == nullptr) {
    b = SmlBufInitBaseBuf(static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf))));
    b->buf = b->Create(b);
  }
  MemStackPushBuffer(stack, b);
  return b;
}

void MemStackDropBuffer(MemoryStack* stack, BaseBuf* baseBuf) {
  // Unregistering comes first: a buffer still on the list would be destroyed again by
  // MemStackRelease, or be in use there and in the spare list at once.
  MemStackPopBuffer(stack, baseBuf);
#if MUVA_CODER_POOL
  const SmlBuf* s = static_cast<const SmlBuf*>(baseBuf->buf);
  // A buffer is worth keeping only in its plain state: no read or write under way, no refill
  // callback, and a first block of the standard size. Any other is destroyed below.
  if (tSpareBuffers.count < kKeptBuffers && baseBuf->bufMode == bm_NoMode && s->refill == nullptr &&
      s->blkEnd - s->blkStart == static_cast<int64_t>(smlBufDataBlkSize)) {
    tSpareBuffers.kept[tSpareBuffers.count++] = baseBuf;
    return;
  }
#endif
  baseBuf->Destroy(baseBuf->buf);
  Mfree(baseBuf);
}

// Ends a coder call. After success the caller must already have freed every block and buffer, as
// the assertions demand; after an error this is the cleanup of whatever the walk left behind.
void MemStackRelease(::MemoryStack* MemoryStack, int errorcode) {
  ASN1_ASSERT((errorcode != ec_SUCCESS) || ((errorcode == ec_SUCCESS) && (MemoryStack->FirstBlock == NULL)));
  ASN1_ASSERT((errorcode != ec_SUCCESS) || ((errorcode == ec_SUCCESS) && (MemoryStack->FirstBuffer == NULL)));
  while (MemoryStack->FirstBlock != nullptr) {
    MemBlockNode* node = MemoryStack->FirstBlock;
    MemoryStack->FirstBlock = node->Next;
    Mfree(node);
  }
#if MUVA_CODER_POOL
  // Decided once, ahead of the index, because index and record share one fate: both are kept or
  // both are freed. A capacity of 256 corresponds to at most 128 blocks held at once.
  const bool keep = tSpare.stack == nullptr && MemoryStack->IndexCapacity <= kKeptIndexCapacity;
  if (keep) {
    // The blocks were freed without erasing their slots, so the table still points at them. After
    // a successful call the count is 0 and the clearing is skipped.
    if (MemoryStack->IndexCount != 0) {
      std::memset(MemoryStack->Index, 0, MemoryStack->IndexCapacity * sizeof(MemBlockNode*));
      MemoryStack->IndexCount = 0;
    }
  } else {
    Mfree(MemoryStack->Index);
  }
#else
  Mfree(MemoryStack->Index);
#endif
  while (MemoryStack->FirstBuffer != nullptr) {
    MemBufferNode* node = MemoryStack->FirstBuffer;
    MemoryStack->FirstBuffer = node->Next;
    BaseBuf* baseBuf = node->Buffer;
    // A buffer abandoned in the middle of reading or writing is taken out of that mode before it
    // is destroyed.
    if (baseBuf->bufMode == bm_ReadMode) baseBuf->EndRead(baseBuf->buf);
    else if (baseBuf->bufMode == bm_WriteMode) baseBuf->EndWrite(baseBuf->buf);
    baseBuf->Destroy(baseBuf->buf);
    Mfree(baseBuf);
    Mfree(node);
  }
#if MUVA_CODER_POOL
  if (keep) {
    tSpare.stack = MemoryStack;
    return;
  }
#endif
  Mfree(MemoryStack);
}

// ------------------------------------------------------------- pointer bag

BagPtr* BagPtrCreate(MemoryStack* stack) {
  // The bag and its array are two separate blocks of the stack, so a successful walk has to give
  // both back through BagPtrFree before MemStackRelease.
  BagPtr* bag = static_cast<BagPtr*>(MemStackAlloc(stack, sizeof(BagPtr)));
  bag->Ptrs = static_cast<const void**>(MemStackAlloc(stack, BAG_PTR_SIZE * sizeof(void*)));
  bag->newPtr = 0;
  bag->Capacity = BAG_PTR_SIZE;
  return bag;
}

BagPtr* BagPtrCreateWith(const void* ptr, MemoryStack* stack) {
  BagPtr* bag = BagPtrCreate(stack);
  BagPtrAdd(bag, ptr, stack);
  return bag;
}

// Adds a pointer unless the bag holds it already; 0 means it was there and nothing changed. The
// walks below read that 0 as "already on this path", which is what ends their recursion.
int BagPtrAdd(BagPtr* bag, const void* ptr, MemoryStack* stack) {
  for (uint32_t i = 0; i < bag->newPtr; ++i) {
    if (bag->Ptrs[i] == ptr) return 0;
  }
  if (bag->newPtr == bag->Capacity) {
    // The old array is released at once: a walk that ends successfully must
    // leave nothing on the stack.
    uint32_t capacity = bag->Capacity * 2;
    const void** ptrs = static_cast<const void**>(MemStackAlloc(stack, capacity * sizeof(void*)));
    std::memcpy(ptrs, bag->Ptrs, bag->newPtr * sizeof(void*));
    MemStackFree(stack, bag->Ptrs);
    bag->Ptrs = ptrs;
    bag->Capacity = capacity;
  }
  bag->Ptrs[bag->newPtr++] = ptr;
  return 1;
}

// Undoes the latest successful BagPtrAdd. It must not follow a refused one, since it would then
// drop an entry that belongs to an outer step of the walk.
void BagPtrRemoveLast(::BagPtr* BagPtr) {
  ASN1_ASSERT(BagPtr->newPtr != 0);
  --BagPtr->newPtr;
}

void BagPtrFree(BagPtr* bag, MemoryStack* stack) {
  // The array goes first, as its address is read from the bag.
  MemStackFree(stack, bag->Ptrs);
  MemStackFree(stack, bag);
}

void BagPtrClear(BagPtr* bag) { bag->newPtr = 0; }

// Sets the count without looking, so the bag must hold at least one entry.
void BagPtrKeepFirst(BagPtr* bag) { bag->newPtr = 1; }

// ----------------------------------------------------------- open-type list

namespace {

// A null `scope` makes the list a scope of its own, the place where identifiers are registered and
// looked up. The remaining fields are empty because the block comes zeroed.
OpenTypeList* NewList(OpenTypeList* outer, OpenTypeList* scope, MemoryStack* stack) {
  OpenTypeList* list = static_cast<OpenTypeList*>(MemStackAlloc(stack, sizeof(OpenTypeList)));
  list->Outer = outer;
  list->Scope = scope != nullptr ? scope : list;
  return list;
}

}  // namespace

OpenTypeList* OpenTypeListCreate(MemoryStack* stack) { return NewList(nullptr, nullptr, stack); }

// Notes an element whose append to its list value has to wait until the open types inside it are
// decoded. The child list returned is a new scope with the current one outside it, so bodies in
// the element see their own identifiers first. Nodes are kept in order, so the elements are
// appended in the order they were added.
OpenTypeList* OpenTypeListAddAppend(OpenTypeList* list, IncludeComponentProc append,
                                    void* listValue, void* element, MemoryStack* stack) {
  AppendNode* node = static_cast<AppendNode*>(MemStackAlloc(stack, sizeof(AppendNode)));
  node->Append = append;
  node->ListValue = listValue;
  node->Element = element;
  node->Child = NewList(list->Scope, nullptr, stack);
  node->Next = nullptr;
  if (list->LastAppend != nullptr) list->LastAppend->Next = node;
  else list->FirstAppend = node;
  list->LastAppend = node;
  return node->Child;
}

// Unlike an append, an identifier opens no new scope: its child shares the parent's scope. The
// node is hung on the scope's list and not on the parent, so that every list of the scope can find
// it, and at the front, so that the latest one is found first.
OpenTypeList* OpenTypeListAddIdentifier(OpenTypeList* Parent, const TypeNode* identifier,
                                        const void* value, MemoryStack* stack) {
  ASN1_ASSERT(Parent != NULL);
  IdentifierNode* node = static_cast<IdentifierNode*>(MemStackAlloc(stack, sizeof(IdentifierNode)));
  node->Identifier = identifier;
  node->Value = value;
  node->Child = NewList(Parent->Outer, Parent->Scope, stack);
  node->Next = Parent->Scope->FirstIdentifier;
  Parent->Scope->FirstIdentifier = node;
  return node->Child;
}

void OpenTypeListAddOpenBody(OpenTypeList* list, const TypeNode* open, void* value,
                             BaseBuf* buffer, MemoryStack* stack) {
  OpenBodyNode* node = static_cast<OpenBodyNode*>(MemStackAlloc(stack, sizeof(OpenBodyNode)));
  node->Buffer = buffer;
  node->Open = open;
  node->Value = value;
  node->Bound = nullptr;
  // Added at the front: OpenTypeListNextOpenBody hands out the bodies of one list last added
  // first.
  node->Next = list->FirstOpenBody;
  list->FirstOpenBody = node;
}

// Ties each open body in the tree to the identifier that decides its type. It returns 0 as soon as
// one body finds none. Bodies bound earlier are skipped, so the call can be repeated after the
// tree has grown.
int OpenTypeListBind(OpenTypeList* list, MemoryStack* stack) {
  if (list == nullptr) return 1;
  for (AppendNode* a = list->FirstAppend; a != nullptr; a = a->Next) {
    if (!OpenTypeListBind(a->Child, stack)) return 0;
  }
  for (IdentifierNode* i = list->FirstIdentifier; i != nullptr; i = i->Next) {
    if (!OpenTypeListBind(i->Child, stack)) return 0;
  }
  for (OpenBodyNode* body = list->FirstOpenBody; body != nullptr; body = body->Next) {
    if (body->Bound != nullptr) continue;
    const TypeNode* wanted = body->Open->Open.IdentifierType;
    // The search runs from the body's own scope outwards and stops at the first match, so an
    // identifier in the same element wins over one of the same type further out.
    for (OpenTypeList* scope = list->Scope; scope != nullptr && body->Bound == nullptr;
         scope = scope->Outer != nullptr ? scope->Outer->Scope : nullptr) {
      for (IdentifierNode* i = scope->FirstIdentifier; i != nullptr; i = i->Next) {
        if (i->Identifier == wanted) {
          body->Bound = i;
          break;
        }
      }
    }
    if (body->Bound == nullptr) return 0;
  }
  return 1;
}

// Hands out one open body per call and returns 0 when none is left. Inner bodies come before outer
// ones, and elements that have become complete are appended on the way. Finished nodes are
// unlinked as it goes, so each call starts again from the root and still finds the next body.
int OpenTypeListNextOpenBody(OpenTypeList* list, const TypeNode** open, void** value,
                             const void** identifierValue, BaseBuf** buffer,
                             MemoryStack* stack) {
  if (list == nullptr) return 0;
  while (list->FirstAppend != nullptr) {
    AppendNode* a = list->FirstAppend;
    if (OpenTypeListNextOpenBody(a->Child, open, value, identifierValue, buffer, stack)) return 1;
    // The element is complete: its own lists first, then the element itself.
    OpenTypeListFree(a->Child, stack);
    if (a->Append != nullptr) a->Append(a->ListValue, a->Element);
    MemStackFree(stack, a->Element);
    list->FirstAppend = a->Next;
    // Without this a later OpenTypeListAddAppend would write its link into the node freed below.
    if (list->FirstAppend == nullptr) list->LastAppend = nullptr;
    MemStackFree(stack, a);
  }
  // Identifier nodes stay in place when their children are exhausted, since waiting bodies still
  // point at them through `Bound`.
  for (IdentifierNode* i = list->FirstIdentifier; i != nullptr; i = i->Next) {
    if (OpenTypeListNextOpenBody(i->Child, open, value, identifierValue, buffer, stack)) return 1;
  }
  OpenBodyNode* body = list->FirstOpenBody;
  if (body == nullptr) return 0;
  // The identifier may lie in an outer scope that this walk has not reached yet, because elements
  // go first. Open bodies inside the identifier's value are therefore handed out before the body
  // that depends on it. A circular dependency would recurse here without end;
  // OpenTypeListIsRecursive detects it.
  if (body->Bound != nullptr &&
      OpenTypeListNextOpenBody(body->Bound->Child, open, value, identifierValue, buffer, stack)) {
    return 1;
  }
  *open = body->Open;
  *value = body->Value;
  *identifierValue = body->Bound != nullptr ? body->Bound->Value : nullptr;
  *buffer = body->Buffer;
  list->FirstOpenBody = body->Next;
  MemStackFree(stack, body);
  return 1;
}

// The bag holds the lists on the path from the root to this one, so a refused add means that a
// list is reached from itself. On a result of 1 the path stays in the bag; on 0 the bag is as it
// was.
int OpenTypeListIsRecursive(OpenTypeList* list, BagPtr* bag, MemoryStack* stack) {
  if (list == nullptr) return 0;
  if (!BagPtrAdd(bag, list, stack)) return 1;
  for (AppendNode* a = list->FirstAppend; a != nullptr; a = a->Next) {
    if (OpenTypeListIsRecursive(a->Child, bag, stack)) return 1;
  }
  for (IdentifierNode* i = list->FirstIdentifier; i != nullptr; i = i->Next) {
    if (OpenTypeListIsRecursive(i->Child, bag, stack)) return 1;
  }
  for (OpenBodyNode* body = list->FirstOpenBody; body != nullptr; body = body->Next) {
    if (body->Bound != nullptr && OpenTypeListIsRecursive(body->Bound->Child, bag, stack)) return 1;
  }
  // Leaving the path matters: two bodies bound to one identifier reach the same child list, which
  // is no recursion.
  BagPtrRemoveLast(bag);
  return 0;
}

void OpenTypeListFree(::OpenTypeList* OpenTypeList, MemoryStack* stack) {
  if (OpenTypeList == nullptr) return;
  // Open bodies must have been drawn through OpenTypeListNextOpenBody before; appends still
  // waiting are carried out below.
  ASN1_ASSERT(OpenTypeList->FirstOpenBody == NULL);
  while (OpenTypeList->FirstAppend != nullptr) {
    AppendNode* a = OpenTypeList->FirstAppend;
    // Inner lists are finished first, so that an element is complete when its own callback
    // receives it.
    OpenTypeListFree(a->Child, stack);
    if (a->Append != nullptr) {
      a->Append(a->ListValue, a->Element);
      MemStackFree(stack, a->Element);
    }
    OpenTypeList->FirstAppend = a->Next;
    MemStackFree(stack, a);
  }
  OpenTypeList->LastAppend = nullptr;
  while (OpenTypeList->FirstIdentifier != nullptr) {
    IdentifierNode* i = OpenTypeList->FirstIdentifier;
    OpenTypeListFree(i->Child, stack);
    OpenTypeList->FirstIdentifier = i->Next;
    MemStackFree(stack, i);
  }
  MemStackFree(stack, OpenTypeList);
}

// ----------------------------------------------------------------- tag tests

namespace {

// The classes whose base type is in Ref.BaseType. A TAGGED node is not among them: it has a tag of
// its own, which ends the tag walks.
bool IsReference(const TypeNode* node) {
  switch (node->TypeClass) {
    case tc_DEFINED: case tc_SELECTION: case tc_CONSTRAINED: case tc_OPEN_IDENTIFIER:
      return true;
    default:
      return false;
  }
}

bool IsUntaggedUnion(const TypeNode* node) {
  return node->TypeClass == tc_CHOICE || node->TypeClass == tc_OPEN;
}

bool CarriesOwnTag(const TypeNode* node) { return !IsReference(node) && !IsUntaggedUnion(node); }

// Expects a CHOICE or OPEN: any other class would be read as an OPEN's table. Callers test with
// IsUntaggedUnion first.
uint32_t MemberCount(const TypeNode* node) {
  return node->TypeClass == tc_CHOICE ? node->Choice.NumberOfAlternatives
                                      : node->Open.Table.NumberOfObjects;
}

const TypeNode* MemberType(const TypeNode* node, uint32_t i) {
  return node->TypeClass == tc_CHOICE ? node->Choice.Alternatives[i].Type
                                      : node->Open.Table.Objects[i].Type;
}

typedef int (*TagRelation)(const TypeNode*, BagPtr*, const TypeNode*, BagPtr*, MemoryStack*);

// Steps shared by the two relations: a CHOICE or OPEN holds when one of its
// members does (each union visited once per path), references follow their
// base.
int ThroughUnions(TagRelation relation, const TypeNode* a, BagPtr* bagA, const TypeNode* b,
                  BagPtr* bagB, MemoryStack* stack, bool* decided) {
  *decided = true;
  if (IsUntaggedUnion(a)) {
    // A union met again on its own path adds no new tags, so it counts as "does not hold", which
    // also ends the recursion of recursive types.
    if (!BagPtrAdd(bagA, a, stack)) return 0;
    int result = 0;
    for (uint32_t i = 0; i < MemberCount(a) && !result; ++i) {
      result = relation(MemberType(a, i), bagA, b, bagB, stack);
    }
    BagPtrRemoveLast(bagA);
    return result;
  }
  if (IsReference(a)) return relation(a->Ref.BaseType, bagA, b, bagB, stack);
  *decided = false;
  return 0;
}

}  // namespace

int TagsOverlap(const TypeNode* a, BagPtr* bagA, const TypeNode* b, BagPtr* bagB,
                MemoryStack* stack) {
  bool decided;
  int result = ThroughUnions(TagsOverlap, a, bagA, b, bagB, stack, &decided);
  if (decided) return result;
  // Once `a` is down to a single tag the sides change places, so the same code takes `b` apart.
  // Each bag moves with its side.
  if (!CarriesOwnTag(b)) return TagsOverlap(b, bagB, a, bagA, stack);
  return a->TagClass == b->TagClass && a->TagNumber == b->TagNumber;
}

int TagPrecedes(const TypeNode* a, BagPtr* bagA, const TypeNode* b, BagPtr* bagB,
                MemoryStack* stack) {
  bool decided;
  int result = ThroughUnions(TagPrecedes, a, bagA, b, bagB, stack, &decided);
  if (decided) return result;
  // Swapped sides need the negated answer: `a` precedes a union when no member of the union
  // precedes `a`. With tag 2 for `a` and members 1 and 3 in the same class, 1 precedes 2 and the
  // result is 0; with members 3 and 5 it is 1.
  if (!CarriesOwnTag(b)) return !TagPrecedes(b, bagB, a, bagA, stack);
  if (static_cast<unsigned>(a->TagClass) != static_cast<unsigned>(b->TagClass)) {
    return static_cast<unsigned>(a->TagClass) < static_cast<unsigned>(b->TagClass);
  }
  return a->TagNumber < b->TagNumber;
}

// Tells whether an implicit tag has nothing to replace, because its base, seen through references,
// is a CHOICE or OPEN. A further TAGGED node stops the loop and gives 0.
int TaggedBaseIsUntagged(const TypeNode* node) {
  const TaggedInfo* TaggedType = &node->Tagged;
  ASN1_ASSERT(TaggedType->TagKind == tk_Implicit);
  const TypeNode* base = TaggedType->BaseType;
  while (base != nullptr && IsReference(base)) base = base->Ref.BaseType;
  return base != nullptr && IsUntaggedUnion(base);
}

int TypeHasTag(const TypeNode* node, BagPtr* bag, uint8_t tagClass, uint32_t tagNumber,
               MemoryStack* stack) {
  if (IsUntaggedUnion(node)) {
    if (!BagPtrAdd(bag, node, stack)) return 0;
    int result = 0;
    for (uint32_t i = 0; i < MemberCount(node) && !result; ++i) {
      result = TypeHasTag(MemberType(node, i), bag, tagClass, tagNumber, stack);
    }
    BagPtrRemoveLast(bag);
    return result;
  }
  if (IsReference(node)) return TypeHasTag(node->Ref.BaseType, bag, tagClass, tagNumber, stack);
  return node->TagClass == tagClass && node->TagNumber == tagNumber;
}

// Gives the constructed bit (0x20) of a BER identifier octet for this value. For strings it
// depends on the value: a length of 1000 gives 0, 1001 gives 0x20.
uint8_t ConstructedFormBit(const TypeNode* node, const void* value) {
  switch (node->TypeClass) {
    case tc_SEQUENCE: case tc_SET: case tc_SEQUENCE_OF: case tc_SET_OF:
      return 0x20;
    case tc_TAGGED:
      if (node->Tagged.TagKind == tk_Explicit) return 0x20;
      // An implicit tag leaves the form of the encoding to its base, while an explicit one wraps a
      // complete encoding and so is constructed.
      return ConstructedFormBit(node->Tagged.BaseType, value);
    case tc_BIT_STRING: case tc_OCTET_STRING:
      return static_cast<const OctetString*>(value)->length > 1000 ? 0x20 : 0;
    case tc_NumericString: case tc_PrintableString: case tc_IA5String: case tc_VisibleString: {
      const char* text = *static_cast<const Charstring*>(value);
      return text != nullptr && std::strlen(text) > 1000 ? 0x20 : 0;
    }
    case tc_BOOLEAN: case tc_INTEGER: case tc_NULL: case tc_OBJECT_IDENTIFIER: case tc_REAL:
    case tc_ENUMERATED:
      return 0;
    case tc_DEFINED: case tc_SELECTION: case tc_CONSTRAINED: case tc_OPEN_IDENTIFIER:
      return ConstructedFormBit(node->Ref.BaseType, value);
    default:
      // A CHOICE or OPEN must not arrive here, not even through a reference or an implicit tag:
      // its form depends on the member selected, which this function does not look up.
      ASN1_ASSERT(node->TypeClass != tc_CHOICE && node->TypeClass != tc_OPEN &&
                  ASN1IsSupportedTypeClass(node->TypeClass));
      return 0;
  }
}
