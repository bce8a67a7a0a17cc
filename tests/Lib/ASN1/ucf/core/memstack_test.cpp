// Memory stack, pointer bag, open-type lists (deferred appends, bodies) and
// tag tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/coderucf.h"
#include "tests/common/testmodule.h"

using namespace testmodule;

namespace {

// Counts the registered blocks by following the Next links, which lets a test show that a refused
// free left the list unchanged.
int BlockCount(const MemoryStack* stack) {
  int n = 0;
  for (const MemBlockNode* b = stack->FirstBlock; b != nullptr; b = b->Next) ++n;
  return n;
}

TEST(MemoryStack, FreeOnlyWhatIsRegistered) {
  MemoryStack* stack = MemStackCreate();
  void* older = MemStackAlloc(stack, 16);
  void* newer = MemStackAlloc(stack, 32);
  EXPECT_EQ(static_cast<unsigned char*>(newer)[31], 0);  // zero-filled
  int outside = 0;
  // An address the stack did not hand out is refused with 0, and both blocks stay registered.
  EXPECT_EQ(MemStackFree(stack, &outside), 0);
  EXPECT_EQ(BlockCount(stack), 2);
  EXPECT_EQ(MemStackFree(stack, newer), 1);
  EXPECT_EQ(BlockCount(stack), 1);
  EXPECT_EQ(stack->FirstBlock->Block, older);
  EXPECT_EQ(MemStackFree(stack, older), 1);
  // Status 0 means success and requires an empty stack, so both blocks have to be freed first;
  // SuccessWithLeftoversStops shows the other case.
  MemStackRelease(stack, 0);
}

TEST(MemoryStack, ManyBlocksFreedOldestFirstAndSizeZero) {
  MemoryStack* stack = MemStackCreate();
  std::vector<void*> blocks;
  // The count makes a slow lookup visible: if each free searched a newest-first list, releasing
  // the oldest block first would take about 100000 * 100001 / 2, or 5 billion, steps.
  for (int i = 0; i < 100000; ++i) blocks.push_back(MemStackAlloc(stack, 8));
  void* empty1 = MemStackAlloc(stack, 0);
  void* empty2 = MemStackAlloc(stack, 0);
  // Blocks of size 0 still need distinct addresses, because the address is the only key by which
  // MemStackFree finds a block.
  EXPECT_NE(empty1, empty2);
  for (void* block : blocks) ASSERT_EQ(MemStackFree(stack, block), 1);
  // This pass starts only after all the blocks are gone. The two empty blocks were allocated while
  // the others were still live, so their addresses cannot match any of these.
  for (void* block : blocks) ASSERT_EQ(MemStackFree(stack, block), 0);  // gone, and their addresses may be reused
  EXPECT_EQ(MemStackFree(stack, empty2), 1);
  EXPECT_EQ(MemStackFree(stack, empty1), 1);
  EXPECT_EQ(stack->FirstBlock, nullptr);
  MemStackRelease(stack, 0);
}

TEST(MemoryStack, ReleaseAfterFailureEndsDestroysAndFreesBuffers) {
  MemoryStack* stack = MemStackCreate();
  // The returned pointer is dropped on purpose: the block stays registered and is left for the
  // release to free.
  MemStackAlloc(stack, 100);
  // Raw heap buffers, not SmlBufOwner: the stack's release ends and frees them.
  BaseBuf* reading = SmlBufInitBaseBuf(static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf))));
  // SmlBufInitBaseBuf must come first, since it supplies the function pointers; Create then
  // returns the handle that the later calls take through buf.
  reading->buf = reading->Create(reading);
  reading->BeginRead(reading->buf);
  BaseBuf* writing = SmlBufInitBaseBuf(static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf))));
  writing->buf = writing->Create(writing);
  writing->BeginWrite(writing->buf);
  writing->PutByte(writing->buf, 1);
  // The buffers are pushed while one is still open for reading and the other for writing with a
  // byte in it, so the release meets both unfinished states.
  MemStackPushBuffer(stack, reading);
  MemStackPushBuffer(stack, writing);
  BaseBuf other;
  // A buffer that was never pushed is refused with 0.
  EXPECT_EQ(MemStackPopBuffer(stack, &other), 0);
  // Everything left goes with the stack (LeakSanitizer holds the proof).
  MemStackRelease(stack, 75);
}

// The leftover block of 8 bytes makes a release with status 0 stop on its assertion. All of it
// happens in the child process, so the test process itself leaks nothing.
TEST(MemoryStackDeathTest, SuccessWithLeftoversStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MemoryStack* stack = MemStackCreate();
        MemStackAlloc(stack, 8);
        MemStackRelease(stack, 0);
      },
      "MemoryStack->FirstBlock == NULL");
}

TEST(BagPtr, GrowsOnceTo512AndKeepsEveryPointer) {
  MemoryStack* stack = MemStackCreate();
  BagPtr* bag = BagPtrCreate(stack);
  // The vector gets its full size up front, so the 300 element addresses are distinct and stay
  // valid while the bag holds them.
  std::vector<int> items(300);
  for (int& item : items) ASSERT_TRUE(BagPtrAdd(bag, &item, stack));
  EXPECT_EQ(bag->Capacity, 512u);
  EXPECT_EQ(bag->newPtr, 300u);
  // BagPtrAdd also serves as the membership test: it returns false for a pointer already in the
  // bag, even after the array has grown.
  for (int& item : items) ASSERT_FALSE(BagPtrAdd(bag, &item, stack));
  // Removes the pointer added last, &items.back(), which is why adding it again on the next line
  // reports true.
  BagPtrRemoveLast(bag);
  EXPECT_TRUE(BagPtrAdd(bag, &items.back(), stack));
  BagPtrFree(bag, stack);
  MemStackRelease(stack, 0);  // the outgrown array did not stay behind
}

// ------------------------------------------------------- deferred appends

std::vector<std::string>& Appends() {
  // One log serves all the tests of this process, so a test that checks it has to clear it first.
  static std::vector<std::string> log;
  return log;
}

struct Labelled {
  const char* label;
};

// Matches the callback type of OpenTypeListAddAppend. The "list" is only a C string naming the
// target, so label "a1" appended to "a.inner" is logged as "a.inner:a1".
void RecordAppend(void* list, void* element) {
  Appends().push_back(std::string(static_cast<const char*>(list)) + ":" + static_cast<Labelled*>(element)->label);
}

// Records one element of `list` under `parent`, as the decoder does.
OpenTypeList* Element(OpenTypeList* parent, const char* list, const char* label, MemoryStack* stack) {
  // The block belongs to the memory stack, and no test frees it by hand. Since
  // AppendsRunInOrderInnerListsFirst ends with a release of status 0, performing the append or
  // freeing the list must take it off the stack.
  Labelled* block = static_cast<Labelled*>(MemStackAlloc(stack, sizeof(Labelled)));
  block->label = label;
  // The returned node stands for the new element; passing it as parent records items inside that
  // element. The const_cast is only there to fit the void pointer, as RecordAppend does not write
  // through it.
  return OpenTypeListAddAppend(parent, RecordAppend, const_cast<char*>(list), block, stack);
}

// Elements are recorded outermost first (a, a1, a2, b, c) but appended as a1, a2, a, b, c: an
// element joins its list only when its own inner lists are filled, and siblings keep their order.
TEST(OpenTypeList, AppendsRunInOrderInnerListsFirst) {
  Appends().clear();
  MemoryStack* stack = MemStackCreate();
  OpenTypeList* root = OpenTypeListCreate(stack);
  OpenTypeList* a = Element(root, "outer", "a", stack);
  Element(a, "a.inner", "a1", stack);
  Element(a, "a.inner", "a2", stack);
  Element(root, "outer", "b", stack);
  Element(root, "outer", "c", stack);
  EXPECT_TRUE(Appends().empty());  // nothing before the walk is over
  // Binding succeeds when there are no open bodies at all.
  EXPECT_TRUE(OpenTypeListBind(root, stack));
  const TypeNode* open;
  void* value;
  const void* id;
  BaseBuf* buffer;
  // With no bodies to deliver, the first call already returns false, and the output variables are
  // not read.
  EXPECT_FALSE(OpenTypeListNextOpenBody(root, &open, &value, &id, &buffer, stack));
  OpenTypeListFree(root, stack);
  EXPECT_EQ(Appends(), (std::vector<std::string>{"a.inner:a1", "a.inner:a2", "outer:a", "outer:b", "outer:c"}));
  MemStackRelease(stack, 0);
}

TEST(OpenTypeList, FailedWalkPerformsNoAppend) {
  Appends().clear();
  MemoryStack* stack = MemStackCreate();
  OpenTypeList* root = OpenTypeListCreate(stack);
  Element(root, "outer", "a", stack);
  Element(root, "outer", "b", stack);
  // A nonzero status frees the recorded nodes and elements without running their callbacks, so a
  // failed decode leaves the target lists untouched.
  MemStackRelease(stack, 75);
  EXPECT_TRUE(Appends().empty());
}

TEST(OpenTypeList, BodiesBindToTheNearestIdentifierOutward) {
  MemoryStack* stack = MemStackCreate();
  OpenTypeList* root = OpenTypeListCreate(stack);
  // Both identifiers are registered under the same type node, so only their place in the tree
  // tells them apart: the body inside the element must get 2, and the one directly under root must
  // get 1.
  int32_t outerId = 1, innerId = 2;
  int bodyValue1 = 0, bodyValue2 = 0;
  OpenTypeListAddIdentifier(root, &yASN1_TestOpenHolder_INLINE_0, &outerId, stack);
  OpenTypeList* element = Element(root, "outer", "e", stack);
  OpenTypeListAddIdentifier(element, &yASN1_TestOpenHolder_INLINE_0, &innerId, stack);
  OpenTypeListAddOpenBody(element, &yASN1_TestOpenHolder_INLINE_1, &bodyValue1, nullptr, stack);
  OpenTypeListAddOpenBody(root, &yASN1_TestOpenHolder_INLINE_1, &bodyValue2, nullptr, stack);
  // ASSERT, because the loop below dereferences the identifier bound to each body.
  ASSERT_TRUE(OpenTypeListBind(root, stack));
  BagPtr* bag = BagPtrCreate(stack);
  EXPECT_FALSE(OpenTypeListIsRecursive(root, bag, stack));
  BagPtrFree(bag, stack);

  std::vector<std::pair<void*, int32_t>> seen;
  const TypeNode* open;
  void* value;
  const void* id;
  BaseBuf* buffer;
  Appends().clear();
  // Each call delivers one body with its type, value and bound identifier, and false ends the
  // loop. The identifier comes back as an untyped pointer and is read as int32_t, the type
  // registered above.
  while (OpenTypeListNextOpenBody(root, &open, &value, &id, &buffer, stack)) {
    EXPECT_EQ(open, &yASN1_TestOpenHolder_INLINE_1);
    seen.push_back({value, *static_cast<const int32_t*>(id)});
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(static_cast<void*>(&bodyValue1), innerId));
  EXPECT_EQ(seen[1], std::make_pair(static_cast<void*>(&bodyValue2), outerId));
  // Checked before OpenTypeListFree, so the append must have been made by the
  // OpenTypeListNextOpenBody calls themselves.
  EXPECT_EQ(Appends(), (std::vector<std::string>{"outer:e"}));  // performed on the way past
  OpenTypeListFree(root, stack);
  MemStackRelease(stack, 0);
}

// With no identifier at its own level or further out, the body makes the bind return false. The
// list is not freed separately: the release with a nonzero status takes it along.
TEST(OpenTypeList, BodyWithoutIdentifierDoesNotBind) {
  MemoryStack* stack = MemStackCreate();
  OpenTypeList* root = OpenTypeListCreate(stack);
  int body = 0;
  OpenTypeListAddOpenBody(root, &yASN1_TestOpenHolder_INLINE_1, &body, nullptr, stack);
  EXPECT_FALSE(OpenTypeListBind(root, stack));
  MemStackRelease(stack, 47);
}

// -------------------------------------------------------------- tag tests

// The tagged node of a component of TestRecord (id [0], name [1], flag [2]).
const TypeNode* RecordTag(uint32_t component) { return yASN1_TestRecord.Struct.Components[component].Type; }

TEST(TagTests, CanonicalOrderAndOverlapThroughChoice) {
  MemoryStack* stack = MemStackCreate();
  const TypeNode* choiceText = yASN1_TestChoice.Choice.Alternatives[static_cast<int32_t>(TestChoice_text)].Type;
  // This pair shows that the tag class decides before the number: context 5 precedes private 0
  // although 5 is greater than 0.
  static const TypeNode ctx5 = {.TypeClass = tc_TAGGED, .Name = "c5", .TagClass = tg_CONTEXT, .TagNumber = 5,
                                .Tagged = {.BaseType = &yASN1_INTEGER, .TagKind = tk_Implicit}};
  static const TypeNode priv0 = {.TypeClass = tc_TAGGED, .Name = "p0", .TagClass = tg_PRIVATE, .TagNumber = 0,
                                 .Tagged = {.BaseType = &yASN1_INTEGER, .TagKind = tk_Implicit}};
  // The expected results are compared as ints, so the functions must return exactly 0 or 1. Both
  // answers can be 1 together: the choice sorts before [2] and yet overlaps it, because [2] is
  // also one of its alternatives.
  struct Case {
    const TypeNode* a;
    const TypeNode* b;
    int precedes;
    int overlaps;
  } cases[] = {
      {&ctx5, &priv0, 1, 0},
      {&priv0, &ctx5, 0, 0},
      {choiceText, RecordTag(2), 1, 0},          // [1] before [2]
      {&yASN1_TestChoice, RecordTag(2), 1, 1},   // the choice holds [0], [1] and [2]
      {RecordTag(2), &yASN1_TestChoice, 0, 1},
      {&yASN1_TestAlias, &yASN1_BOOLEAN, 0, 0},               // through DEFINED: INTEGER after BOOLEAN
  };
  for (const Case& c : cases) {
    BagPtr* a = BagPtrCreate(stack);
    BagPtr* b = BagPtrCreate(stack);
    EXPECT_EQ(TagPrecedes(c.a, a, c.b, b, stack), c.precedes) << c.a->Name << " " << c.b->Name;
    EXPECT_EQ(TagsOverlap(c.a, a, c.b, b, stack), c.overlaps) << c.a->Name << " " << c.b->Name;
    // The bag is working storage that must be empty again after both calls; a pointer left behind
    // could affect the next call that shares the bag.
    EXPECT_EQ(a->newPtr, 0u);
    BagPtrFree(b, stack);
    BagPtrFree(a, stack);
  }
  BagPtr* bag = BagPtrCreate(stack);
  EXPECT_TRUE(TypeHasTag(&yASN1_TestChoice, bag, tg_CONTEXT, 2, stack));
  // The alternatives carry [0], [1] and [2], so 3 is the first context number that must not be
  // found.
  EXPECT_FALSE(TypeHasTag(&yASN1_TestChoice, bag, tg_CONTEXT, 3, stack));
  BagPtrFree(bag, stack);
  EXPECT_TRUE(TaggedBaseIsUntagged(RecordTag(1)) == 0);
  // The data pointer is null, so the answers below cannot depend on the contents of the string.
  OctetString longString = {1001, 0, nullptr};
  // The same value gives different answers by type: 0x20 as an OCTET STRING, 0 under the tag of
  // the id component, and 0x20 for the record, where the type alone must decide because the value
  // is not a TestRecord.
  EXPECT_EQ(ConstructedFormBit(&yASN1_OCTET_STRING, &longString), 0x20);
  EXPECT_EQ(ConstructedFormBit(RecordTag(0), &longString), 0);
  EXPECT_EQ(ConstructedFormBit(&yASN1_TestRecord, &longString), 0x20);
  MemStackRelease(stack, 0);
}

}  // namespace
