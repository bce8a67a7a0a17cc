// Per-call working memory of the coder: the memory stack, the pointer bag
// that detects cycles while type trees are walked, the open-type list tree
// (identifiers, deferred SEQUENCE OF appends, pending open bodies) and the
// tag tests of the type check.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"

// ------------------------------------------------------------- memory stack

struct MemBlockNode {
  void* Block;
  MemBlockNode* Next;  // older neighbour
  MemBlockNode* Prev;  // newer neighbour
};

struct MemBufferNode {
  BaseBuf* Buffer;
  MemBufferNode* Next;
};

struct MemoryStack {
  MemBlockNode* FirstBlock;    // newest first
  MemBufferNode* FirstBuffer;  // newest first
  // Index of the block chain (open addressing, block -> node), so that a
  // block is found and unlinked in constant time however many are held.
  MemBlockNode** Index;
  uint32_t IndexCapacity;
  uint32_t IndexCount;
};

// A new stack (from Malloc), both chains empty.
MemoryStack* MemStackCreate();

// A new zero-filled block of `size` octets, registered on the stack. A size
// of 0 gives a distinct one-octet block, so no count taken from input can
// reach Malloc's assertion through the stack.
void* MemStackAlloc(MemoryStack* stack, uint32_t size);

// 1 when `block` was registered: unlinked and freed. 0 otherwise (no change).
int MemStackFree(MemoryStack* stack, void* block);

// Registers / unregisters a temporary buffer (the BaseBuf is not touched by Pop).
void MemStackPushBuffer(MemoryStack* stack, BaseBuf* baseBuf);
int MemStackPopBuffer(MemoryStack* stack, BaseBuf* baseBuf);

// A temporary memory buffer (SmlBuf, forward, bm_NoMode, empty), registered
// on the stack as MemStackPushBuffer does.
BaseBuf* MemStackNewBuffer(MemoryStack* stack);

// Unregisters a buffer from MemStackNewBuffer (its mode already ended) and
// releases it.
void MemStackDropBuffer(MemoryStack* stack, BaseBuf* baseBuf);

// The release at the end of an entry point: on success (errorcode 0) both
// chains must already be empty (asserted). Frees every block left; ends every
// buffer left in its mode, destroys it and Mfree's its BaseBuf; frees the stack.
void MemStackRelease(MemoryStack* stack, int errorcode);

// ------------------------------------------------------------- pointer bag

constexpr uint32_t BAG_PTR_SIZE = 256;

struct BagPtr {
  const void** Ptrs;   // on the stack
  uint32_t newPtr;     // number held
  uint32_t Capacity;   // room of Ptrs
};

BagPtr* BagPtrCreate(MemoryStack* stack);
BagPtr* BagPtrCreateWith(const void* ptr, MemoryStack* stack);
// False (0) when `ptr` is already held; otherwise appends it and returns 1.
int BagPtrAdd(BagPtr* bag, const void* ptr, MemoryStack* stack);
void BagPtrRemoveLast(BagPtr* bag);
void BagPtrFree(BagPtr* bag, MemoryStack* stack);
void BagPtrClear(BagPtr* bag);
void BagPtrKeepFirst(BagPtr* bag);

// ----------------------------------------------------------- open-type list

struct OpenTypeList;

struct AppendNode {
  IncludeComponentProc Append;   // null for a plain child scope
  void* ListValue;
  void* Element;                 // element block on the stack
  OpenTypeList* Child;           // where the element was walked
  AppendNode* Next;
};

struct IdentifierNode {
  const TypeNode* Identifier;    // node of kind tc_OPEN_IDENTIFIER
  const void* Value;             // null in the type check
  OpenTypeList* Child;           // where its base type was walked
  IdentifierNode* Next;
};

struct OpenBodyNode {
  BaseBuf* Buffer;               // encoded body (decoder) or null (checks)
  const TypeNode* Open;          // node of kind tc_OPEN
  void* Value;
  IdentifierNode* Bound;         // null until bound
  OpenBodyNode* Next;
};

struct OpenTypeList {
  OpenTypeList* Outer;           // searched next when an identifier is not found
  OpenTypeList* Scope;           // holder of the visible identifiers
  AppendNode* FirstAppend;       // oldest first
  IdentifierNode* FirstIdentifier;  // newest first
  OpenBodyNode* FirstOpenBody;   // newest first
  AppendNode* LastAppend;        // tail of FirstAppend (constant-time append)
};

// A new root list: no outer scope, its own scope, empty chains.
OpenTypeList* OpenTypeListCreate(MemoryStack* stack);

// Appends an AppendNode at the tail; returns the child list in which the
// element is walked.
OpenTypeList* OpenTypeListAddAppend(OpenTypeList* list, IncludeComponentProc append,
                                    void* listValue, void* element, MemoryStack* stack);

// Registers an identifier in the list's scope; returns the child list.
OpenTypeList* OpenTypeListAddIdentifier(OpenTypeList* list, const TypeNode* identifier,
                                        const void* value, MemoryStack* stack);

// Registers an unbound pending open body.
void OpenTypeListAddOpenBody(OpenTypeList* list, const TypeNode* open, void* value,
                             BaseBuf* buffer, MemoryStack* stack);

// Binds every pending body of the tree; 0 when one finds no identifier.
int OpenTypeListBind(OpenTypeList* list, MemoryStack* stack);

// 1 with the next body to handle (taken off the tree), performing the
// deferred appends passed on the way; 0 when none is left.
int OpenTypeListNextOpenBody(OpenTypeList* list, const TypeNode** open, void** value,
                             const void** identifierValue, BaseBuf** buffer,
                             MemoryStack* stack);

// 1 when the tree reaches one list twice.
int OpenTypeListIsRecursive(OpenTypeList* list, BagPtr* bag, MemoryStack* stack);

// Performs the deferred appends (inner before outer, in order) and releases
// the tree. No pending body may be left (asserted).
void OpenTypeListFree(OpenTypeList* list, MemoryStack* stack);

// ----------------------------------------------------------------- tag tests

int TagsOverlap(const TypeNode* a, BagPtr* bagA, const TypeNode* b, BagPtr* bagB,
                MemoryStack* stack);
int TagPrecedes(const TypeNode* a, BagPtr* bagA, const TypeNode* b, BagPtr* bagB,
                MemoryStack* stack);
int TaggedBaseIsUntagged(const TypeNode* tagged);
int TypeHasTag(const TypeNode* node, BagPtr* bag, uint8_t tagClass, uint32_t tagNumber,
               MemoryStack* stack);
uint8_t ConstructedFormBit(const TypeNode* node, const void* value);
