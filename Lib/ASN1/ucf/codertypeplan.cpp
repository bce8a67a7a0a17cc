/*
 * Turns a tree of type nodes into plans: records that hold the forms, bit counts, offsets and
 * flags a coder would otherwise derive from the nodes for each value. ASN1TypePlanMake returns the
 * plan already published in a node, or takes PlanLock and runs a Builder over the tree. The
 * Builder first makes and fills a plan per resolved node, then Finish derives what depends on the
 * whole tree, each step reading results of earlier ones, and publishes last. A node whose kind or
 * shape is not covered keeps the kind pk_Node. Readers take no lock, so a published plan must not
 * change.
 */
#include "Lib/ASN1/ucf/codertypeplan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codercheck.h"
#include "Lib/ASN1/ucf/codererror.h"

namespace {

// In ascending order, as ASN1CharFormOf takes the last character for the largest one.
constexpr const char kNumericAlphabet[] = " 0123456789";

// Longest chain of tags and references a plan looks through; a longer one
// (or a cycle) is left to the walks along the nodes, which report it.
constexpr uint32_t kLongestChain = 64;

// Nesting of SEQUENCEs flattened into one list of steps, and the longest
// list; deeper or longer ones stay members walked on their own.
constexpr uint32_t kFlatDepth = kFlatSequences;
// Tested only before a nested SEQUENCE is expanded, so a finished list can be longer than this.
constexpr size_t kFlatSteps = 512;

// Largest wire index of an ENUMERATED item that gets a table entry.
constexpr uint32_t kLargestItemIndex = 4096;

// The lock and the declared appends live in static storage, never
// destroyed (a decoding may run while static destructors do) and never on
// the heap.
std::mutex& PlanLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* lock = new (storage) std::mutex;
  return *lock;
}

// The declared list appends (read and written under PlanLock).
constexpr size_t kDeclaredAppends = 4096;
// Only the first gDeclaredCount entries are in use, each a distinct append procedure.
IncludeComponentProc gDeclared[kDeclaredAppends];
size_t gDeclaredCount = 0;

// FillList calls this while ASN1TypePlanMake holds PlanLock, so it must not take the lock itself.
bool Declared(IncludeComponentProc append) {
  return append != nullptr && std::find(gDeclared, gDeclared + gDeclaredCount, append) != gDeclared + gDeclaredCount;
}

// Plans live as long as the process, in memory of their own outside the
// heap: they are reached through the nodes (a node of a test may be gone
// while its plan stays), and making them changes nothing the heap counts
// (tests that count live bytes around a first decoding). Handed out under
// PlanLock, zero-filled.
void* KeepBytes(size_t n) {
  // The unused rest of the current chunk. When a request does not fit, that rest is given up and a
  // new chunk of at least 64 KiB is mapped.
  static char* at = nullptr;
  static size_t left = 0;
  // Rounds up to a multiple of 16 so that the next record starts aligned too: 20 becomes 35 & ~15
  // = 32.
  n = (n + 15u) & ~static_cast<size_t>(15u);
  if (n > left) {
    const size_t chunk = std::max<size_t>(n, size_t{1} << 16);
    void* block = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) ASN1FatalError("Malloc", "No memory for allocate");
    at = static_cast<char*>(block);
    left = chunk;
  }
  void* kept = at;
  at += n;
  left -= n;
  return kept;
}

// No constructor runs: the fields start as the zero bytes of the fresh mapping, and the Builder
// relies on that for fields it leaves unset. A count of 0 is raised to 1, so an empty table still
// has an address of its own.
template <class T>
T* Keep(size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "plan records are plain data");
  return static_cast<T*>(KeepBytes(sizeof(T) * std::max<size_t>(n, 1)));
}

// The acquire pairs with the release store in Finish: a thread that sees the pointer also sees the
// finished contents of the plan.
const TypePlan* Published(const TypeNode* node) {
  return __atomic_load_n(&node->Plan, __ATOMIC_ACQUIRE);
}

// tc_OPEN_IDENTIFIER is not in this set although it has a base type as well; such a node is not
// looked through and gets a pk_Node plan.
bool IsReference(uint8_t typeClass) {
  return typeClass == tc_TAGGED || typeClass == tc_DEFINED || typeClass == tc_SELECTION ||
         typeClass == tc_CONSTRAINED;
}

// Only for nodes that IsReference accepts; the union member read depends on the class.
const TypeNode* BaseOf(const TypeNode* t) {
  return t->TypeClass == tc_TAGGED ? t->Tagged.BaseType : t->Ref.BaseType;
}

// Zero is handled apart because __builtin_clz is undefined for it. 5 gives 3, 256 gives 9.
uint32_t BitLength(uint32_t v) { return v == 0 ? 0 : 32u - static_cast<uint32_t>(__builtin_clz(v)); }

// The node `entry` stands for and the nodes counted on the way.
const TypeNode* Resolve(const TypeNode* entry, uint32_t* levels) {
  // The count includes the entry itself, so a node that is no reference gives 1. When the walk
  // stops at a missing base or at the limit, the result is still a reference node, which Fill
  // leaves as pk_Node.
  const TypeNode* t = entry;
  uint32_t n = 1;
  while (IsReference(t->TypeClass) && BaseOf(t) != nullptr && n < kLongestChain) {
    t = BaseOf(t);
    ++n;
  }
  *levels = n;
  return t;
}

// The form of an index over 0 .. count - 1 (nothing read for one or none).
PlanIntegerForm IndexForm(uint32_t count, uint8_t* bits) {
  // For 5 choices the span is 4, which gives pif_Bits with 3 bits. For one or none `bits` is not
  // written and keeps the zero of the fresh record.
  uint64_t largest;
  if (count <= 1) return pif_Nothing;
  return ASN1NumberForm(count - 1u, bits, &largest);
}

// Used for one tree and then dropped, with PlanLock held throughout. Root makes the plans and
// Finish completes them; until Finish ends, no other thread can reach them.
class Builder {
 public:
  PlanRef Root(const TypeNode* entry) { return Member(entry); }

  // Works out the flags that depend on the whole tree, then makes every
  // plan visible through its node and the entries that stand for it.
  void Finish() {
    // The order matters: FillMemberFlags copies the settled heap flags, and ZeroMarks, Flatten and
    // Footprint read those copies.
    ComputeFixpoints();
    for (TypePlan* p : order_) FillMemberFlags(p);
    // This value marks a depth as open. Depth never stores it as a result, since it turns anything
    // that large into kUnboundedDepth.
    for (TypePlan* p : order_) p->depth = kUnboundedDepth - 1;  // not worked out yet
    std::vector<const TypePlan*> path;
    for (TypePlan* p : order_) Depth(p, path);
    for (TypePlan* p : order_) {
      // Building in place needs the list of marks, so a plan whose marks cannot be collected loses
      // the flag again.
      if (p->inPlace && !ZeroMarks(p)) p->inPlace = false;
    }
    for (TypePlan* p : order_) {
      if (p->kind == pk_Sequence) AbsentAdditions(p);
    }
    for (TypePlan* p : order_) {
      if (p->kind == pk_Sequence) Flatten(p);
    }
    for (TypePlan* p : order_) {
      // A plan for which Footprint gives up keeps a count of zero.
      if (p->heap) Footprint(p);
    }
    // Must stay the last step: from here on other threads use the plans without the lock.
    for (const auto& [entry, plan] : entries_) __atomic_store_n(&entry->Plan, plan, __ATOMIC_RELEASE);
  }

 private:
  const TypePlan* PlanOf(const TypeNode* t) {
    // A plan made with another tree is final: it is used as it is.
    if (const TypePlan* made = Published(t)) return made;
    auto found = plans_.find(t);
    if (found != plans_.end()) return found->second;
    TypePlan* p = Keep<TypePlan>(1);
    p->node = t;
    // The fallback kind. A Fill function that returns early leaves it in place, so a shape it
    // refuses is handled along the nodes.
    p->kind = pk_Node;
    // Entered before Fill runs, so that a recursive type finds its own unfinished plan here
    // instead of descending forever.
    plans_.emplace(t, p);
    order_.push_back(p);
    Fill(p);
    return p;
  }

  // Pairs are only collected here. Storing them in the nodes at once would show unfinished plans
  // to threads that read without the lock.
  void NoteEntry(const TypeNode* entry, const TypePlan* plan) { entries_.emplace_back(entry, plan); }

  // For a tag over a reference over an INTEGER the levels are 3, and all three nodes are entered
  // with the INTEGER's plan. The count belongs to the reference and not to the plan, because other
  // entries may reach the same plan by a shorter chain.
  PlanRef Member(const TypeNode* entry) {
    uint32_t levels;
    const TypeNode* resolved = Resolve(entry, &levels);
    PlanRef r{entry, PlanOf(resolved), levels};
    // Every node on the chain stands for the same plan.
    const TypeNode* t = entry;
    for (uint32_t i = 0; i < r.levels; ++i) {
      NoteEntry(t, r.plan);
      // Not done after the last node, which is usually no reference and has no base to read.
      if (i + 1 < r.levels) t = BaseOf(t);
    }
    return r;
  }

  void Fill(TypePlan* p) {
    const TypeNode* t = p->node;
    NoteEntry(t, p);
    switch (t->TypeClass) {
      case tc_BOOLEAN:
        p->kind = pk_Boolean;
        return;
      case tc_NULL:
        p->kind = pk_Null;
        return;
      case tc_REAL:
        p->kind = pk_Real;
        return;
      case tc_INTEGER:
        return FillInteger(p);
      case tc_ENUMERATED:
        return FillEnumerated(p);
      case tc_BIT_STRING:
      case tc_OCTET_STRING:
        // An extension flag other than 0 and 1 is read differently by the
        // walks along the nodes: left to them.
        if (t->Sized.Extensible > 1) return;
        p->kind = t->TypeClass == tc_BIT_STRING ? pk_BitString : pk_OctetString;
        return FillSized(p, t->Sized.MinSize, t->Sized.MaxSize, t->Sized.Extensible);
      case tc_NumericString:
      case tc_PrintableString:
      case tc_IA5String:
      case tc_VisibleString:
        return FillCharstring(p);
      case tc_OBJECT_IDENTIFIER:
        p->kind = pk_ObjectIdentifier;
        return;
      case tc_SEQUENCE:
        return FillSequence(p);
      case tc_CHOICE:
        return FillChoice(p);
      case tc_SEQUENCE_OF:
        return FillList(p);
      default:
        return;  // SET, SET OF, OPEN and the rest: along the nodes
    }
  }

  // Without a lower bound the form is pif_Unconstrained even if there is an upper one; that bound
  // is then kept for checking, but only when the type is not extensible.
  void FillInteger(TypePlan* p) {
    const IntegerInfo& n = p->node->Integer;
    if (n.Extensible > 1) return;
    auto& i = p->integer;
    i.extensible = n.Extensible == 1;
    if (n.LowerBound == nullptr) {
      i.form = pif_Unconstrained;
      i.upper = i.extensible ? nullptr : n.UpperBound;
    } else if (n.UpperBound == nullptr) {
      i.form = pif_Semi;
      i.lower = *n.LowerBound;
    } else {
      i.lower = *n.LowerBound;
      // Subtracted as unsigned, so that the full range from INT32_MIN to INT32_MAX gives
      // UINT32_MAX without signed overflow.
      i.span = static_cast<uint32_t>(*n.UpperBound) - static_cast<uint32_t>(*n.LowerBound);
      uint64_t largest;  // largest offset the field can carry
      i.form = ASN1NumberForm(i.span, &i.bits, &largest);
      // Tells that the field can carry offsets beyond the range. For 0..4 the span is 4 but 3 bits
      // reach 7, so it is set; for 0..7 it is not.
      i.overRange = !i.extensible && largest > i.span;
    }
    p->kind = pk_Integer;
  }

  void FillEnumerated(TypePlan* p) {
    const EnumeratedInfo& e = p->node->Enumerated;
    if (e.Items == nullptr && e.NumberOfItems > 0) return;
    uint32_t rootItems = 0, extItems = 0;
    for (uint32_t k = 0; k < e.NumberOfItems; ++k) {
      const EnumItem& item = e.Items[k];
      // The tables are as long as the largest index, so one large index would make them huge; the
      // whole type is then left as pk_Node.
      if (item.Index >= kLargestItemIndex) return;
      uint32_t& top = item.ItemFlag == if_FromRoot ? rootItems : extItems;
      // Table lengths are the largest index plus one. Root indexes 0, 1 and 3 give a length of 4,
      // and entry 2 stays -1, meaning no item.
      if (item.ItemFlag == if_FromRoot || item.ItemFlag == if_FromExtension) top = std::max(top, item.Index + 1u);
    }
    auto& en = p->enumerated;
    int32_t* root = Keep<int32_t>(std::max(rootItems, 1u));
    int32_t* ext = Keep<int32_t>(std::max(extItems, 1u));
    std::fill(root, root + std::max(rootItems, 1u), -1);
    std::fill(ext, ext + std::max(extItems, 1u), -1);
    // The first item of an index counts, as in a search in item order.
    for (uint32_t k = e.NumberOfItems; k-- > 0;) {
      const EnumItem& item = e.Items[k];
      if (item.ItemFlag == if_FromRoot) root[item.Index] = static_cast<int32_t>(k);
      else if (item.ItemFlag == if_FromExtension) ext[item.Index] = static_cast<int32_t>(k);
    }
    en.rootItem = root;
    en.rootItems = rootItems;
    en.extItem = ext;
    en.extItems = extItems;
    en.extensible = e.RootCount != nullptr;
    // Without a RootCount the type is not extensible and all its items count as root.
    en.rootCount = e.RootCount != nullptr ? *e.RootCount : e.NumberOfItems;
    en.indexForm = IndexForm(en.rootCount, &en.indexBits);
    p->kind = pk_Enumerated;
  }

  void FillSized(TypePlan* p, int32_t minSize, const int32_t* maxSize, uint8_t extensible) {
    auto& s = p->sized;
    s.form = ASN1SizeFormOf(minSize, maxSize);
    s.extensible = extensible != 0;
    s.minSize = minSize;
    // Needed beside maxSize, which is 0 both for a limit of 0 and for no limit.
    s.bounded = maxSize != nullptr;
    s.maxSize = maxSize != nullptr ? *maxSize : 0;
  }

  void FillCharstring(TypePlan* p) {
    const TypeNode* t = p->node;
    const CharstringInfo& z = t->Chars;
    // A length without permitted characters, or an extension flag other
    // than 0 and 1, is read differently by the walks along the nodes.
    if (z.Extensible > 1 || (z.AlphabetLen > 0 && z.Alphabet == nullptr)) return;
    FillSized(p, z.MinSize, z.MaxSize, z.Extensible);
    auto& s = p->sized;
    ASN1CharForm f = ASN1CharFormOf(t);
    s.charForm = f;
    // The characters a decoding can give and whether the check takes each.
    uint8_t* allowed = Keep<uint8_t>(256);
    bool all = true;
    for (uint32_t v = 0; v < 256; ++v) {
      bool alphabet = z.AlphabetLen == 0 || z.Alphabet == nullptr ||
                      std::memchr(z.Alphabet, static_cast<int>(v), z.AlphabetLen) != nullptr;
      // The zero character is never allowed, not even when the alphabet holds it.
      allowed[v] = v != 0 && alphabet && ASN1CheckCharInKind(t->TypeClass, static_cast<unsigned char>(v));
    }
    if (f.bits <= 8) {
      // Tries each code the field can carry. For a NumericString without its own alphabet that is
      // 16 codes, of which 0 to 10 are tested and 11 to 15 are skipped.
      const uint32_t codes = f.bits == 0 ? 1u : 1u << f.bits;
      for (uint32_t code = 0; code < codes; ++code) {
        uint32_t v = code;
        if (f.indexed) {
          if (code >= f.count) continue;  // refused by the decoder itself
          v = static_cast<uint8_t>(f.chars[code]);
        }
        if (v == 0) v = 0xFF;  // kept so by the decoder
        if (!allowed[v]) all = false;
      }
    } else {
      all = false;
    }
    s.charRule.allowed = allowed;
    // Null when each character a decoding can produce is allowed, so the characters need no check
    // after decoding. charRule itself is filled either way.
    s.decodedRule = all ? nullptr : &s.charRule;
    bool below80 = true;
    // True only if the allowed set is exactly 1 to 0x7F; one character more or less clears it.
    for (uint32_t v = 0; v < 256; ++v) below80 = below80 && allowed[v] == (v != 0 && v < 0x80);
    s.charRule.below80 = below80;
    p->kind = pk_Charstring;
  }

  void FillSequence(TypePlan* p) {
    const StructInfo& s = p->node->Struct;
    const uint32_t n = s.NumberOfComponents;
    if (s.NumberOfGroups > 0 || (s.Components == nullptr && n > 0)) return;
    const bool extensible = s.RootCount != nullptr;
    // Components before R and from E on are root, those between are additions. With 5 components,
    // a root count of 2 and an additions end of 4, the root is 0, 1 and 4. A type that is not
    // extensible has R = E = n and so no additions.
    const uint32_t R = extensible ? *s.RootCount : n;
    const uint32_t E = extensible ? (s.AdditionsEnd != nullptr ? *s.AdditionsEnd : n) : n;
    if (R > n || E > n || E < R) return;
    uint32_t rootBits = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const Component& c = s.Components[i];
      if (c.Type == nullptr) return;
      if (c.Presence != cp_Mandatory && c.Presence != cp_Optional && c.Presence != cp_Flagged) return;
      // Counts the presence bits of the root only; optional additions are not part of this number.
      if ((i < R || i >= E) && c.Presence != cp_Mandatory) ++rootBits;
    }
    if (rootBits > 64) return;
    PlanComponent* comps = Keep<PlanComponent>(std::max(n, 1u));
    auto& q = p->sequence;
    q.components = comps;
    q.count = n;
    q.extensible = extensible;
    q.rootBits = rootBits;
    q.rootCount = R;
    q.additionsEnd = E;
    p->kind = pk_Sequence;
    for (uint32_t i = 0; i < n; ++i) {
      const Component& c = s.Components[i];
      comps[i].offset = c.Offset;
      comps[i].size = c.Size;
      // PresentOffset is relative to the component, so it is added to the component's own offset
      // to get a place within the SEQUENCE's value.
      comps[i].flagOffset = c.Offset + c.PresentOffset;
      comps[i].optional = c.Presence != cp_Mandatory;
      comps[i].type = Member(c.Type);
    }
  }

  void FillChoice(TypePlan* p) {
    const ChoiceInfo& ch = p->node->Choice;
    const uint32_t n = ch.NumberOfAlternatives;
    if (n == 0 || ch.Alternatives == nullptr) return;
    uint32_t largest = 0;
    bool tagIsIndex = true;
    for (uint32_t i = 0; i < n; ++i) {
      const Alternative& a = ch.Alternatives[i];
      if (a.Type == nullptr || a.Presence > ap_Absent) return;
      largest = std::max(largest, a.Size);
      // Stays true only if each alternative's tag equals its position, so that a tag can be used
      // directly as an index.
      if (a.InterfaceTag != i) tagIsIndex = false;
    }
    // A present value that names no alternative.
    uint32_t unknown = UINT32_MAX;
    // Counts down from the largest value to one that no tag uses. It ends after at most n + 1
    // tries, as n alternatives can take no more than n values.
    for (;;) {
      bool used = false;
      for (uint32_t i = 0; i < n; ++i) used = used || ch.Alternatives[i].InterfaceTag == unknown;
      if (!used) break;
      --unknown;
    }
    PlanAlternative* alts = Keep<PlanAlternative>(n);
    auto& q = p->choice;
    q.alternatives = alts;
    q.count = n;
    q.extensible = ch.RootCount != nullptr;
    q.rootCount = ch.RootCount != nullptr ? *ch.RootCount : n;
    q.indexCount = q.extensible ? q.rootCount : n;
    q.indexForm = IndexForm(q.indexCount, &q.indexBits);
    q.unionOffset = ch.UnionOffset;
    // The record size with its largest alternative: a union at 8 with sizes 4 and 16 gives 24.
    q.size = ch.UnionOffset + largest;
    q.unknownPresent = unknown;
    q.tagIsIndex = tagIsIndex;
    p->kind = pk_Choice;
    for (uint32_t i = 0; i < n; ++i) {
      const Alternative& a = ch.Alternatives[i];
      alts[i].tag = a.InterfaceTag;
      alts[i].size = a.Size;
      alts[i].absent = a.Presence == ap_Absent;
      alts[i].type = Member(a.Type);
    }
  }

  void FillList(TypePlan* p) {
    const ListInfo& l = p->node->List;
    if (l.ElementType == nullptr || l.Extensible > 1) return;
    auto& q = p->list;
    q.elementSize = l.ElementSize;
    q.include = l.IncludeComponent;
    // Fixed when the plan is made: an append declared later does not change it.
    q.standardAppend = Declared(l.IncludeComponent);
    // Works on the nodes, since the element's plan may not exist yet at this point.
    q.mayBeEmpty = ASN1MayEncodeEmpty(l.ElementType, 0);
    q.form = ASN1SizeFormOf(l.MinSize, l.MaxSize);
    q.extensible = l.Extensible != 0;
    q.minSize = l.MinSize;
    q.bounded = l.MaxSize != nullptr;
    q.maxSize = l.MaxSize != nullptr ? *l.MaxSize : 0;
    p->kind = pk_SequenceOf;
    q.element = Member(l.ElementType);
  }

  // heap grows and planned / standard shrink until nothing changes (type
  // trees may be recursive).
  void ComputeFixpoints() {
    // The starting values look at each plan alone; the loop below then brings in its members.
    for (TypePlan* p : order_) {
      p->heap = p->kind == pk_BitString || p->kind == pk_OctetString || p->kind == pk_Charstring ||
                p->kind == pk_ObjectIdentifier || p->kind == pk_SequenceOf ||
                (p->kind == pk_Node && IsHeapNode(p->node));
      p->planned = p->kind != pk_Node;
      p->standardBelow = p->kind != pk_SequenceOf || p->list.standardAppend;
    }
    // Ends even for recursive types, because each flag can change only once per plan: heap from
    // false to true, the other two from true to false.
    for (bool changed = true; changed;) {
      changed = false;
      for (TypePlan* p : order_) {
        bool heap = p->heap, planned = p->planned, std = p->standardBelow;
        auto member = [&](const PlanRef& r) {
          heap = heap || r.plan->heap;
          planned = planned && r.plan->planned;
          std = std && r.plan->standardBelow;
        };
        switch (p->kind) {
          case pk_Sequence:
            for (uint32_t i = 0; i < p->sequence.count; ++i) member(p->sequence.components[i].type);
            break;
          case pk_Choice:
            for (uint32_t i = 0; i < p->choice.count; ++i) member(p->choice.alternatives[i].type);
            break;
          case pk_SequenceOf: {
            // A list's heap parts are its nodes whatever the element.
            bool h = heap;
            member(p->list.element);
            heap = h;
            break;
          }
          default:
            break;
        }
        if (heap != p->heap || planned != p->planned || std != p->standardBelow) {
          p->heap = heap;
          p->planned = planned;
          p->standardBelow = std;
          changed = true;
        }
      }
    }
    for (TypePlan* p : order_) p->inPlace = p->planned && p->standardBelow;
  }

  // Most words a footprint holds.
  static constexpr size_t kFootprintWords = 64;

  // The words of a footprint: pointers (read as 64-bit words) and 32-bit
  // words.
  struct Words {
    std::vector<uint32_t> wide, narrow;
    size_t size() const { return 2 * wide.size() + narrow.size(); }
  };

  // Keeps the pointers first and the 32-bit words after them in one array; footprintWide says
  // where the second part begins. A pointer counts as two words, so 3 pointers and 2 narrow words
  // make 8 of the 64 allowed.
  void Footprint(TypePlan* p) {
    Words words;
    if (!FootprintInto(p, 0, words, 0) || words.size() == 0 || words.size() > kFootprintWords) return;
    uint32_t* kept = Keep<uint32_t>(words.wide.size() + words.narrow.size());
    std::copy(words.narrow.begin(), words.narrow.end(), std::copy(words.wide.begin(), words.wide.end(), kept));
    p->footprint = kept;
    p->footprintCount = static_cast<uint32_t>(words.wide.size() + words.narrow.size());
    p->footprintWide = static_cast<uint32_t>(words.wide.size());
  }

  static void Pointer(uint32_t at, Words& words) { words.wide.push_back(at); }

  // Collects offsets from the start of the outermost value, with `at` as the position of the part
  // in hand. It gives up on too much nesting, too many words, or a part that holds heap data but
  // has no plan.
  bool FootprintInto(const TypePlan* p, uint32_t at, Words& words, uint32_t depth) {
    if (depth > kLongestChain || words.size() > kFootprintWords) return false;
    switch (p->kind) {
      case pk_Charstring:
        Pointer(at, words);
        return true;
      case pk_OctetString:
      case pk_BitString:
        Pointer(at + static_cast<uint32_t>(offsetof(OctetString, data)), words);
        return true;
      case pk_ObjectIdentifier:
      case pk_SequenceOf:
        Pointer(at + static_cast<uint32_t>(offsetof(SequenceOf, head)), words);
        return true;
      case pk_Sequence:
        for (uint32_t i = 0; i < p->sequence.heapCount; ++i) {
          const PlanComponent& c = p->sequence.components[p->sequence.heapComponents[i]];
          if (!FootprintInto(c.type.plan, at + c.offset, words, depth + 1)) return false;
        }
        return true;
      case pk_Choice: {
        // The selecting word is recorded together with the parts of the alternative that 0
        // selects. Parts of other alternatives are not covered by offsets of their own.
        words.narrow.push_back(at);
        const PlanAlternative* a = ASN1PlanSelected(p, 0);
        if (a == nullptr || !a->heap) return true;
        return FootprintInto(a->type.plan, at + p->choice.unionOffset, words, depth + 1);
      }
      default:
        // Scalars hold no heap parts and add nothing, which is a success; a pk_Node with heap
        // parts makes the whole footprint fail.
        return !p->heap;
    }
  }

  // Builds the lists for walking a SEQUENCE without recursion where possible. Both flag lists are
  // in component order: `flags` has all optional members, rootFlags only those outside the
  // additions.
  void Flatten(TypePlan* p) {
    auto& q = p->sequence;
    uint32_t* rootFlags = Keep<uint32_t>(std::max(q.rootBits, 1u));
    uint32_t* flags = Keep<uint32_t>(std::max(q.count, 1u));
    uint32_t r = 0, n = 0;
    for (uint32_t i = 0; i < q.count; ++i) {
      const PlanComponent& c = q.components[i];
      if (!c.optional) continue;
      flags[n++] = c.flagOffset;
      if (i < q.rootCount || i >= q.additionsEnd) rootFlags[r++] = c.flagOffset;
    }
    q.rootFlags = rootFlags;
    q.flags = flags;
    q.flagCount = n;
    std::vector<FlatStep> steps;
    FlattenInto(p, 0, 0, steps);
    FlatStep* kept = Keep<FlatStep>(steps.size());
    std::copy(steps.begin(), steps.end(), kept);
    p->sequence.flat = kept;
    p->sequence.flatCount = static_cast<uint32_t>(steps.size());
    std::vector<HeapLeaf> leaves;
    HeapLeavesInto(p, 0, 0, leaves);
    HeapLeaf* heap = Keep<HeapLeaf>(std::max<size_t>(leaves.size(), 1));
    std::copy(leaves.begin(), leaves.end(), heap);
    p->sequence.heapLeaves = heap;
    p->sequence.heapLeafCount = static_cast<uint32_t>(leaves.size());
  }

  // The depth test is also what ends the expansion of a SEQUENCE that contains itself.
  static bool Flattens(const PlanRef& member, uint32_t depth, size_t steps) {
    return member.plan->kind == pk_Sequence && depth + 1 < kFlatDepth && steps < kFlatSteps;
  }

  void FlattenInto(const TypePlan* p, uint32_t base, uint32_t depth, std::vector<FlatStep>& steps) {
    const auto& q = p->sequence;
    // A SEQUENCE with neither extension bit nor presence bits has nothing
    // to do at its start and end but its members.
    const bool bare = !q.extensible && q.rootBits == 0;
    if (!bare) steps.push_back(FlatStep{fo_Begin, 0, base, 0, 0, p, PlanRef{}, pif_Nothing, 0, false, 0, 0});
    for (uint32_t i = 0; i < q.count; ++i) {
      if (i == q.rootCount && q.additionsEnd > q.rootCount) {  // the additions come at the end
        // The loop's increment then lands on additionsEnd. With a root count of 2, an additions
        // end of 4 and 5 components, the members listed are 0, 1 and 4.
        i = q.additionsEnd - 1;
        continue;
      }
      const PlanComponent& c = q.components[i];
      // An index and not a reference, because the pushes that follow may move the vector's
      // contents.
      const size_t at = steps.size();
      if (c.optional) {
        steps.push_back(FlatStep{fo_Optional, 0, base + c.offset, base + c.flagOffset, c.size, c.type.plan,
                                 PlanRef{}, pif_Nothing, 0, false, 0, 0});
      }
      if (Flattens(c.type, depth, steps.size())) {
        FlattenInto(c.type.plan, base + c.offset, depth + 1, steps);
      } else {
        steps.push_back(Leaf(c.type, base + c.offset));
      }
      // The number of steps to jump over when the member is absent. If fo_Optional is at 5 and its
      // member takes steps 6 to 9, this is 10 - 5 - 1 = 4.
      if (c.optional) steps[at].skip = static_cast<uint32_t>(steps.size() - at - 1);
    }
    if (!bare) steps.push_back(FlatStep{fo_End, 0, base, 0, 0, p, PlanRef{}, pif_Nothing, 0, false, 0, 0});
  }

  // Starts as the general fo_Leaf and picks a special operation only for simple forms. Extensible
  // types, semi-constrained integers and those of form pif_Long stay general.
  static FlatStep Leaf(const PlanRef& member, uint32_t offset) {
    FlatStep step{fo_Leaf, 0, offset, 0, 0, nullptr, member, pif_Nothing, 0, false, 0, 0};
    const TypePlan* m = member.plan;
    if (m->kind == pk_Boolean) {
      step.op = fo_Boolean;
    } else if (m->kind == pk_Integer && !m->integer.extensible) {
      const auto& i = m->integer;
      if (i.form == pif_Unconstrained && i.upper == nullptr) {
        step.op = fo_Unconstrained;
      } else if (i.form == pif_Nothing || i.form == pif_Bits || i.form == pif_Octet || i.form == pif_TwoOctets) {
        uint64_t largest = i.form == pif_Nothing ? 0 : i.form == pif_Bits ? (uint64_t{1} << i.bits) - 1u
                                                   : i.form == pif_Octet ? 255u : 65535u;
        // Lower bound plus the largest offset on the wire must fit in 32 bits, not just the upper
        // bound. For 2147483643..2147483647 the 3 bits reach 7 and the sum 2147483650 is too
        // large, so it stays fo_Leaf.
        if (static_cast<int64_t>(i.lower) + static_cast<int64_t>(largest) <= INT32_MAX) {
          step.op = fo_Integer;
          step.form = i.form;
          step.bits = i.bits;
          step.overRange = i.overRange;
          step.lower = i.lower;
          step.span = i.span;
        }
      }
    } else if (m->kind == pk_Enumerated && !m->enumerated.extensible && m->enumerated.rootCount > 0 &&
               m->enumerated.rootItems == m->enumerated.rootCount &&
               (m->enumerated.indexForm == pif_Nothing || m->enumerated.indexForm == pif_Bits)) {
      // With each index naming the item at the same position, the decoded number needs no table.
      // Gaps are already excluded by comparing rootItems with rootCount.
      bool identity = true;
      for (uint32_t k = 0; k < m->enumerated.rootItems; ++k) identity = identity && m->enumerated.rootItem[k] == static_cast<int32_t>(k);
      if (identity) {
        step.op = fo_Enumerated;
        step.form = m->enumerated.indexForm;
        step.bits = m->enumerated.indexBits;
        step.lower = 0;
        step.span = m->enumerated.rootCount - 1u;
        // Three items have a span of 2 in 2 bits, so 3 could arrive and has to be refused.
        step.overRange = (uint64_t{1} << step.bits) - 1u > step.span;
      }
    }
    return step;
  }

  // Goes over heapComponents, so unlike the flat steps it includes the additions and leaves out
  // members without heap parts. A SEQUENCE nested too deeply becomes one leaf with its own plan.
  void HeapLeavesInto(const TypePlan* p, uint32_t base, uint32_t depth, std::vector<HeapLeaf>& leaves) {
    const auto& q = p->sequence;
    for (uint32_t i = 0; i < q.heapCount; ++i) {
      const PlanComponent& c = q.components[q.heapComponents[i]];
      if (c.type.plan->kind == pk_Sequence && depth + 1 < kFlatDepth && leaves.size() < kFlatSteps) {
        HeapLeavesInto(c.type.plan, base + c.offset, depth + 1, leaves);
      } else {
        leaves.push_back(HeapLeaf{base + c.offset, c.type.plan});
      }
    }
  }

  // Which mandatory additions have an absent form (all zero) that the
  // value check might refuse (a null text, a bound above 0 ...).
  static void AbsentAdditions(TypePlan* p) {
    auto& q = p->sequence;
    auto* comps = const_cast<PlanComponent*>(q.components);
    for (uint32_t i = q.rootCount; i < q.additionsEnd; ++i) {
      PlanComponent& c = comps[i];
      if (c.optional) continue;
      // An all-zero value in 8-byte words, which keeps it aligned for pointers. The size is
      // rounded up and one word is added: 12 octets give 3 words, and even size 0 gives one.
      std::vector<uint64_t> zero((c.size + 7u) / 8u + 1u, 0);
      c.absentRefusable = !ASN1PassesPlan(c.type.plan, zero.data());
      q.absentRefusable = q.absentRefusable || c.absentRefusable;
    }
  }

  // Deepest nesting below a plan, worked out once; a plan met again on its
  // own path is recursive.
  uint32_t Depth(TypePlan* p, std::vector<const TypePlan*>& path) {
    if (p->depth != kUnboundedDepth - 1) return p->depth;
    if (std::find(path.begin(), path.end(), p) != path.end()) return kUnboundedDepth;
    // A pk_Node is handled along the nodes, so no bound for it is known here.
    if (p->kind == pk_Node) return p->depth = kUnboundedDepth;
    path.push_back(p);
    uint64_t deepest = 0;
    bool unbounded = false;
    auto member = [&](const PlanRef& r) {
      // Plans of another tree are final already.
      uint32_t d = r.plan->depth;
      // Only plans made by this Builder may be descended into and written; another tree's plan is
      // already in use by other threads.
      if (plans_.count(r.plan->node) != 0 && plans_.at(r.plan->node) == r.plan)
        d = Depth(const_cast<TypePlan*>(r.plan), path);
      // The levels of the chain count too: an INTEGER directly in a SEQUENCE adds 1, one behind a
      // single tag adds 2.
      if (d == kUnboundedDepth) unbounded = true;
      else deepest = std::max<uint64_t>(deepest, uint64_t{r.levels} + d);
    };
    switch (p->kind) {
      case pk_Sequence:
        for (uint32_t i = 0; i < p->sequence.count; ++i) member(p->sequence.components[i].type);
        break;
      case pk_Choice:
        for (uint32_t i = 0; i < p->choice.count; ++i) member(p->choice.alternatives[i].type);
        break;
      case pk_SequenceOf:
        member(p->list.element);
        break;
      default:
        break;
    }
    path.pop_back();
    p->depth = unbounded || deepest >= kUnboundedDepth - 1 ? kUnboundedDepth : static_cast<uint32_t>(deepest);
    return p->depth;
  }

  // Asked only for pk_Node plans. An INTEGER left as pk_Node because of its extension flag still
  // has no heap parts.
  static bool IsHeapNode(const TypeNode* t) {
    switch (t->TypeClass) {
      case tc_BOOLEAN: case tc_INTEGER: case tc_NULL: case tc_REAL: case tc_ENUMERATED:
        return false;
      default:
        return true;  // lists, OPEN and what the plans leave alone: assume parts
    }
  }

  void FillMemberFlags(TypePlan* p) {
    if (p->kind == pk_Sequence) {
      auto* comps = const_cast<PlanComponent*>(p->sequence.components);
      uint32_t* heap = Keep<uint32_t>(std::max(p->sequence.count, 1u));
      uint32_t n = 0;
      for (uint32_t i = 0; i < p->sequence.count; ++i) {
        // Copied out of the member plans so that walks need not follow the plan pointer to see
        // whether a member matters. Valid only once ComputeFixpoints has settled the flags.
        comps[i].heap = comps[i].type.plan->heap;
        if (comps[i].heap) heap[n++] = i;
      }
      p->sequence.heapComponents = heap;
      p->sequence.heapCount = n;
    } else if (p->kind == pk_Choice) {
      auto* alts = const_cast<PlanAlternative*>(p->choice.alternatives);
      for (uint32_t i = 0; i < p->choice.count; ++i) alts[i].heap = alts[i].type.plan->heap;
    }
  }

  // The marks of an all-zero value: what the value run-time's assignment
  // with ASSIGN_MARK_VARIABLE makes variable in it. False when the walk
  // does not end (it then is no candidate for building in place).
  bool ZeroMarks(TypePlan* p) {
    std::vector<uint32_t> marks;
    if (!CollectZeroMarks(p, 0, marks, 0)) return false;
    uint32_t* kept = Keep<uint32_t>(std::max<size_t>(marks.size(), 1));
    std::copy(marks.begin(), marks.end(), kept);
    p->zeroMarks = kept;
    p->zeroMarkCount = static_cast<uint32_t>(marks.size());
    return true;
  }

  // Gathers the offsets of the isVariable fields. A charstring has heap data but adds no mark. In
  // a CHOICE only the alternative selected by 0 is followed, as that is the one an all-zero value
  // holds.
  bool CollectZeroMarks(const TypePlan* p, uint32_t at, std::vector<uint32_t>& marks, uint32_t depth) {
    if (depth > kLongestChain) return false;
    switch (p->kind) {
      case pk_BitString:
      case pk_OctetString:
        marks.push_back(at + static_cast<uint32_t>(offsetof(OctetString, isVariable)));
        return true;
      case pk_ObjectIdentifier:
      case pk_SequenceOf:
        marks.push_back(at + static_cast<uint32_t>(offsetof(SequenceOf, isVariable)));
        return true;
      case pk_Sequence:
        for (uint32_t i = 0; i < p->sequence.count; ++i) {
          const PlanComponent& c = p->sequence.components[i];
          if (c.heap && !CollectZeroMarks(c.type.plan, at + c.offset, marks, depth + 1)) return false;
        }
        return true;
      case pk_Choice: {
        const PlanAlternative* a = ASN1PlanSelected(p, 0);
        if (a == nullptr || !a->heap) return true;
        return CollectZeroMarks(a->type.plan, at + p->choice.unionOffset, marks, depth + 1);
      }
      case pk_Node:
        return !p->heap;
      default:
        return true;
    }
  }

  // Plans made in this run, by resolved node; also how Depth tells its own plans from those of
  // other trees.
  std::unordered_map<const TypeNode*, const TypePlan*> plans_;
  // The same plans in the order they were made, which places a plan before the members first met
  // through it.
  std::vector<TypePlan*> order_;
  // Nodes waiting to have their plan published, including the tags and references on the way to
  // it.
  std::vector<std::pair<const TypeNode*, const TypePlan*>> entries_;
};

}  // namespace

// Chooses the field for an offset 0 .. span and the largest offset that field can carry. `bits` is
// written only for pif_Bits and pif_Long, so callers must start it at zero.
PlanIntegerForm ASN1NumberForm(uint32_t span, uint8_t* bits, uint64_t* largest) {
  const uint32_t range = span + 1u;
  if (range == 1u) {
    *largest = 0;
    return pif_Nothing;
  }
  // The sum wrapped round: a span of UINT32_MAX means the full 32-bit range.
  if (range == 0u) {
    *bits = 32;
    *largest = UINT32_MAX;
    return pif_Bits;
  }
  // A range of 255 still gives a bit field, of 8 bits; 256 is the separate form pif_Octet.
  if (range <= 255u) {
    *bits = static_cast<uint8_t>(BitLength(span));
    *largest = (uint64_t{1} << *bits) - 1u;
    return pif_Bits;
  }
  if (range == 256u) {
    *largest = 255;
    return pif_Octet;
  }
  if (range <= 65536u) {
    *largest = 65535;
    return pif_TwoOctets;
  }
  // At this point the span needs 3 or 4 octets, so the length field has 2 bits. A span of 99999
  // has 17 bits, hence 3 octets, yet the field can announce 4, so the largest offset is
  // UINT32_MAX.
  const uint32_t octets = (BitLength(span) + 7u) / 8u;
  *bits = static_cast<uint8_t>(BitLength(octets - 1u));
  // The length field can announce more octets than the range needs (up to
  // 2 to the `bits`, four at most read).
  const uint32_t longest = std::min(1u << *bits, 4u);
  *largest = longest >= 4 ? UINT32_MAX : (uint64_t{1} << (8 * longest)) - 1u;
  return pif_Long;
}

// 4..4 is fixed and 1..10 constrained. No upper limit, an upper limit of 65536 or more, or one
// below the minimum all give the general form.
PlanSizeForm ASN1SizeFormOf(int32_t minSize, const int32_t* maxSize) {
  if (maxSize == nullptr) return psf_General;
  if (*maxSize == minSize) return minSize < 65536 ? psf_Fixed : psf_General;
  if (*maxSize < 65536 && *maxSize > minSize) return psf_Constrained;
  return psf_General;
}

const TypePlan* ASN1TypePlanMake(const TypeNode* type) {
  if (const TypePlan* p = Published(type)) return p;
  std::lock_guard<std::mutex> hold(PlanLock());
  // Looked up again because another thread may have published the plan while this one waited for
  // the lock.
  if (const TypePlan* p = Published(type)) return p;
  // The mutex is not recursive, so nothing the Builder runs may make another plan or declare an
  // append.
  Builder builder;
  PlanRef root = builder.Root(type);
  builder.Finish();
  return root.plan;
}

PlanRef ASN1PlanRef(const TypeNode* type) {
  const TypePlan* plan = ASN1TypePlan(type);
  if (!IsReference(type->TypeClass)) return PlanRef{type, plan, 1};
  // The levels are counted again for this entry, since the shared plan does not record by which
  // chain it was reached.
  uint32_t levels;
  Resolve(type, &levels);
  return PlanRef{type, plan, levels};
}

// Applies to plans made afterwards, so it has to come before the first use of a type with this
// append. Declaring the same one again has no effect.
void ASN1DeclareListAppend(IncludeComponentProc append) {
  std::lock_guard<std::mutex> hold(PlanLock());
  if (Declared(append)) return;
  ASN1_ASSERT(gDeclaredCount < kDeclaredAppends);
  gDeclared[gDeclaredCount++] = append;
}

ASN1CharForm ASN1CharFormOf(const TypeNode* type) {
  const CharstringInfo& s = type->Chars;
  // The default without an alphabet: 8 bits per character, with the code being the character
  // itself.
  ASN1CharForm f{nullptr, 0, 8, false};
  if (s.AlphabetLen > 0 && s.Alphabet != nullptr) {
    f.chars = s.Alphabet;
    f.count = s.AlphabetLen;
  } else if (type->TypeClass == tc_NumericString) {
    f.chars = kNumericAlphabet;
    f.count = 11;
  }
  if (f.chars != nullptr) {
    uint32_t need = 0;
    for (uint32_t v = f.count - 1u; v != 0; v >>= 1) need++;
    // Rounded up to 0, 1, 2, 4 or 8 bits. The 11 numeric characters need 4 bits for index 10; an
    // alphabet of 17 needs 5 and gets 8.
    f.bits = need == 0 ? 0 : need <= 1 ? 1 : need <= 2 ? 2 : need <= 4 ? 4 : 8;
    uint32_t largest = static_cast<uint8_t>(f.chars[f.count - 1u]);
    // Indexes are used when the largest character does not fit in the bits, else the characters
    // are sent as they are. For "ABCD" 2 bits hold 4 values and 'D' is 68, so codes are indexes.
    // This relies on the alphabet being sorted.
    f.indexed = (1u << f.bits) <= largest;
  }
  return f;
}

// Tells whether a value may take no bits at all, in which case a list's count is not limited by
// the input left. Classes it does not know give true, the cautious answer.
bool ASN1MayEncodeEmpty(const TypeNode* type, uint32_t depth) {
  if (depth > 32) return true;  // deep or recursive: assume the worst
  switch (type->TypeClass) {
    case tc_BOOLEAN:
    case tc_REAL:
    case tc_OBJECT_IDENTIFIER:
    case tc_OPEN:
      return false;
    case tc_NULL:
      return true;
    case tc_INTEGER: {
      const IntegerInfo& i = type->Integer;
      // Only a single permitted value with no extension bit needs nothing on the wire.
      return !i.Extensible && i.LowerBound != nullptr && i.UpperBound != nullptr &&
             *i.LowerBound == *i.UpperBound;
    }
    case tc_ENUMERATED:
      return type->Enumerated.RootCount == nullptr && type->Enumerated.NumberOfItems <= 1;
    case tc_BIT_STRING:
    case tc_OCTET_STRING: {
      const SizedInfo& s = type->Sized;
      return !s.Extensible && s.MaxSize != nullptr && *s.MaxSize == 0 && s.MinSize == 0;
    }
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString: {
      const CharstringInfo& s = type->Chars;
      if (s.Extensible || s.MaxSize == nullptr || *s.MaxSize != s.MinSize) return false;
      // With a fixed size no length is sent, so five characters from a one-letter alphabet take 5
      // times 0 bits.
      return s.MinSize == 0 || ASN1CharFormOf(type).bits == 0;
    }
    case tc_SEQUENCE:
    case tc_SET: {
      const StructInfo& s = type->Struct;
      // An extension bit, or a presence bit below, already makes the encoding non-empty.
      if (s.RootCount != nullptr) return false;
      for (uint32_t i = 0; i < s.NumberOfComponents; i++) {
        if (s.Components[i].Presence != cp_Mandatory) return false;
      }
      for (uint32_t i = 0; i < s.NumberOfComponents; i++) {
        if (!ASN1MayEncodeEmpty(s.Components[i].Type, depth + 1)) return false;
      }
      return true;
    }
    case tc_SEQUENCE_OF:
    case tc_SET_OF: {
      const ListInfo& l = type->List;
      if (l.Extensible || l.MaxSize == nullptr || *l.MaxSize != l.MinSize) return false;
      if (l.MinSize == 0) return true;
      // From 65536 on the general size form applies, which sends a length even for a fixed size.
      if (l.MinSize >= 65536) return false;
      return ASN1MayEncodeEmpty(l.ElementType, depth + 1);
    }
    case tc_CHOICE: {
      const ChoiceInfo& ch = type->Choice;
      // More than one alternative needs an index, and a RootCount an extension bit.
      if (ch.RootCount != nullptr || ch.NumberOfAlternatives > 1) return false;
      if (ch.NumberOfAlternatives == 0) return true;
      return ASN1MayEncodeEmpty(ch.Alternatives[0].Type, depth + 1);
    }
    case tc_TAGGED:
      return ASN1MayEncodeEmpty(type->Tagged.BaseType, depth + 1);
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
    case tc_OPEN_IDENTIFIER:
      return ASN1MayEncodeEmpty(type->Ref.BaseType, depth + 1);
    default:
      return true;
  }
}

