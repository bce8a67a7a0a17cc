// Plans are worked out on the first use of a type tree, under a lock, while
// other threads may be decoding with the same tree: eight threads decode a
// tree none has used before, all starting at once, and every decoding must
// equal the one along the nodes. The tree's list appends as the value
// run-time does (declared), so the threads also build lists in place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "Lib/ASN1/ucf/codertypeplan.h"
#include "protocol/ValueEngine.h"
#include "protocol/asn1runtime.h"
#include "tests/common/ValueDifference.h"

namespace {

// The descriptors below reach these fields by offset and size alone, so a change of a field here
// needs the matching change in the component table.
struct Item {
  int32_t x;
  Charstring y;
  int32_t y_present;
};

// Both union members start at the same address, which is why kPick needs a single UnionOffset. The
// index says which of them is live.
struct Pick {
  int32_t index;
  union {
    int32_t e;
    Charstring f;
  };
};
// These values must follow the order and InterfaceTag of kPickAlternatives: 0 for e, 1 for f.
enum Pick_Alternative : int32_t { Pick_e, Pick_f };

struct Record {
  int32_t a;
  Charstring b;
  SequenceOf c;
  Pick d;
};

// Integer nodes hold pointers to their bounds, so the bounds need objects that live as long as the
// nodes.
const int32_t k0 = 0, k255 = 255, k1000 = 1000;

// Declared ahead to break a cycle: ItemAppend needs the address of kItems, and the initialiser of
// kItems needs ItemAppend.
extern const TypeNode kItems;
void ItemAppend(void* list, void* element) { ListAppend(&kItems, static_cast<SequenceOf*>(list), element); }

// The range 0 to 255 covers the values Packets stores in a, the largest being 40 * 5 = 200.
const TypeNode kSmall = {.TypeClass = tc_INTEGER, .Name = "yASN1_Small", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
                         .Integer = {.LowerBound = &k0, .UpperBound = &k255, .Extensible = 0}};
// The largest x that Packets makes is 100 * 4 + 5 = 405, well inside the bound of 1000.
const TypeNode kCount = {.TypeClass = tc_INTEGER, .Name = "yASN1_Count", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
                         .Integer = {.LowerBound = &k0, .UpperBound = &k1000, .Extensible = 0}};
// PresentOffset counts from the component, not from the start of Item. With 8-byte pointers y lies
// at 8 and y_present at 16, so the entry for y holds 8.
const Component kItemComponents[] = {
    {.Type = &kCount, .Name = "x", .Presence = cp_Mandatory, .Offset = offsetof(Item, x), .Size = sizeof(int32_t),
     .PresentOffset = 0, .DefaultInit = nullptr, .DefaultFree = nullptr},
    {.Type = &yASN1_IA5String, .Name = "y", .Presence = cp_Optional, .Offset = offsetof(Item, y),
     .Size = sizeof(Charstring), .PresentOffset = offsetof(Item, y_present) - offsetof(Item, y), .DefaultInit = nullptr,
     .DefaultFree = nullptr},
};
const TypeNode kItem = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Item", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                        .Struct = {.Components = kItemComponents, .NumberOfComponents = 2, .RootCount = nullptr,
                                   .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
// ElementSize is the full C++ size of Item, as the list stores whole elements and not just their
// encoded fields.
const TypeNode kItems = {.TypeClass = tc_SEQUENCE_OF, .Name = "yASN1_Items", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                         .List = {.ElementType = &kItem, .ElementSize = sizeof(Item), .IncludeComponent = ItemAppend,
                                  .MinSize = 0, .MaxSize = nullptr, .Extensible = 0}};
const Alternative kPickAlternatives[] = {
    {.Type = &yASN1_BOOLEAN, .Name = "e", .Presence = ap_Normal, .InterfaceTag = 0, .Size = sizeof(int32_t)},
    {.Type = &yASN1_IA5String, .Name = "f", .Presence = ap_Normal, .InterfaceTag = 1, .Size = sizeof(Charstring)},
};
const TypeNode kPick = {.TypeClass = tc_CHOICE, .Name = "yASN1_Pick", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                        .Choice = {.Alternatives = kPickAlternatives, .NumberOfAlternatives = 2,
                                   .UnionOffset = offsetof(Pick, e), .PresentSize = sizeof(int32_t), .RootCount = nullptr,
                                   .ExtensionGroups = nullptr, .NumberOfGroups = 0}};
const Component kRecordComponents[] = {
    {.Type = &kSmall, .Name = "a", .Presence = cp_Mandatory, .Offset = offsetof(Record, a), .Size = sizeof(int32_t),
     .PresentOffset = 0, .DefaultInit = nullptr, .DefaultFree = nullptr},
    {.Type = &yASN1_IA5String, .Name = "b", .Presence = cp_Mandatory, .Offset = offsetof(Record, b),
     .Size = sizeof(Charstring), .PresentOffset = 0, .DefaultInit = nullptr, .DefaultFree = nullptr},
    {.Type = &kItems, .Name = "c", .Presence = cp_Mandatory, .Offset = offsetof(Record, c), .Size = sizeof(SequenceOf),
     .PresentOffset = 0, .DefaultInit = nullptr, .DefaultFree = nullptr},
    {.Type = &kPick, .Name = "d", .Presence = cp_Mandatory, .Offset = offsetof(Record, d), .Size = sizeof(Pick),
     .PresentOffset = 0, .DefaultInit = nullptr, .DefaultFree = nullptr},
};
const TypeNode kRecord = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Record", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                          .Struct = {.Components = kRecordComponents, .NumberOfComponents = 4, .RootCount = nullptr,
                                     .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// Two extra bytes hold the leading mark and the closing NUL: "pick" takes six, and an empty string
// still takes two. The temporary mark lets a later owner take the text over.
Charstring Text(const std::string& s) {
  Charstring t = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(s.size() + 2)));
  t[0] = CHARSTRING_MARK_TEMPORARY;
  std::memcpy(t + 1, s.c_str(), s.size() + 1);
  return t;
}

// Encodings of a few records, and every truncation of them.
std::vector<std::vector<uint8_t>> Packets() {
  std::vector<std::vector<uint8_t>> packets;
  // The six records vary in size and shape: k sets the length of b and the number of items, and
  // its parity picks the alternative of d. k = 0 gives an empty text and an empty list.
  for (int k = 0; k < 6; ++k) {
    Record r{};
    r.a = 40 * k;
    r.b = Text(std::string(static_cast<size_t>(k), 'b'));
    for (int i = 0; i < k; ++i) {
      Item item{};
      item.x = 100 * i + k;
      // Even positions carry the optional text, so a list of two or more items mixes present and
      // absent components.
      if (i % 2 == 0) {
        item.y = Text("item " + std::to_string(i));
        item.y_present = 1;
      }
      ListAppend(&kItems, &r.c, &item);
    }
    r.d.index = k % 2 == 0 ? Pick_e : Pick_f;
    if (r.d.index == Pick_f) r.d.f = Text("pick");
    else r.d.e = 1;
    SmlBufOwner b;
    b.get()->BeginWrite(b.get()->buf);
    // Encoding by plan would work out the tree's plan here, before the threads get to race for it.
    EXPECT_EQ(PEREncodeByNodes(b.get(), &kRecord, &r), 0);
    b.get()->EndWrite(b.get()->buf);
    const std::vector<uint8_t> whole = b.Bytes();
    PerDecFreeParts(&kRecord, &r, 0);  // along the nodes: the free of the plans would make them
    // The bound is inclusive, so n = 0 adds an empty packet and the last n the whole encoding;
    // three octets would give four packets.
    for (size_t n = 0; n <= whole.size(); ++n) packets.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return packets;
}

// Each call fills a buffer of its own, so threads share the type tree and the read-only packets
// but no coder state. The record is left to the caller to release, also when the code is not 0.
int DecodeOne(const std::vector<uint8_t>& octets, bool byNodes, Record* r) {
  SmlBufOwner b;
  b.Fill(octets.data(), octets.size());
  b.get()->BeginRead(b.get()->buf);
  const int code = byNodes ? PERDecodeByNodes(b.get(), &kRecord, r) : PERDecode(b.get(), &kRecord, r);
  b.get()->EndRead(b.get()->buf);
  return code;
}

TEST(PlanThreads, ThreadsDecodingATreeForTheFirstTimeAgreeWithTheWalkAlongTheNodes) {
  // Has to come before the first decoding by plan, because the check at the end expects the plan
  // of kItems to know this callback as a standard append.
  ASN1DeclareListAppend(ItemAppend);
  // The packets are made along the nodes only: the tree has no plan yet.
  const std::vector<std::vector<uint8_t>> packets = Packets();
  // Guards the premise of the test: had anything used kRecord by plan earlier, the threads would
  // find a finished plan and no race would take place.
  ASSERT_EQ(__atomic_load_n(&kRecord.Plan, __ATOMIC_ACQUIRE), nullptr);
  constexpr int kThreads = 8;
  // Holds each thread until all eight have arrived, so that their first decodings overlap instead
  // of following thread creation one by one.
  std::latch start(kThreads);
  std::atomic<int> disagreements{0};
  std::atomic<int> decoded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads run; the locals taken by reference
    // outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < packets.size(); ++i) {
          // Each thread starts seven packets further on than the one before, wrapping at the end:
          // thread 2 begins at index 14. Different packets thus meet the new plan at the same
          // time.
          const auto& packet = packets[(i + static_cast<size_t>(t) * 7) % packets.size()];
          Record planned{}, nodes{};
          int a = DecodeOne(packet, false, &planned);
          int b = DecodeOne(packet, true, &nodes);
          // The records are compared even when both decodings fail with the same code, so what a
          // truncated packet leaves behind must agree too.
          if (a != b || !valuediff::Difference(&kRecord, &planned, &nodes, "Record").empty()) ++disagreements;
          if (a == 0) ++decoded;
          ValueFree(&kRecord, &planned);
          ValueFree(&kRecord, &nodes);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(disagreements.load(), 0);
  // Without this, a run in which both decoders refused each packet alike would pass.
  EXPECT_GT(decoded.load(), 0);
  // The tree's lists were built in place.
  const TypePlan* plan = ASN1TypePlan(&kItems);
  // Building in place takes both: an append callback known as standard and an element whose own
  // plan allows it.
  EXPECT_TRUE(plan->list.standardAppend && plan->list.element.plan->inPlace);
}

}  // namespace
