// Plans of type nodes: what the walks over values of a type need to know
// about it, worked out once per node (on the first use of the tree) and
// kept. A plan looks through tags and references, holds the node's numbers
// in the form the walks use them (bounds and field widths, presence bits,
// tables from wire index to item or alternative, which fields hold heap
// parts) and points at the plans of its members, so a walk goes from plan
// to plan without looking at the nodes again. Plans are the same tables as
// the nodes, read faster: a kind the plans do not cover is a plan of kind
// pk_Node, which the walks hand to their walk along the nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"

struct TypePlan;

constexpr uint32_t kUnboundedDepth = 0xFFFFFFFFu;

// One use of a type: the root of a walk, a component, an alternative or a
// list element.
struct PlanRef {
  const TypeNode* entry;   // the node as it is written (a TAGGED node, a DEFINED one ...)
  const TypePlan* plan;    // the plan of the node that `entry` stands for
  uint32_t levels;         // nodes from `entry` to that node, both counted
};

enum PlanKind : uint8_t {
  pk_Node,                 // walked along its node (kinds and forms the plans leave alone)
  pk_Boolean,
  pk_Null,
  pk_Integer,
  pk_Enumerated,
  pk_Real,
  pk_BitString,
  pk_OctetString,
  pk_Charstring,
  pk_ObjectIdentifier,
  pk_Sequence,
  pk_Choice,
  pk_SequenceOf,
};

// How a size-constrained count travels (PER): fixed, as a constrained
// number, or under the general length (also when the extension bit says so).
enum PlanSizeForm : uint8_t {
  psf_Fixed,
  psf_Constrained,
  psf_General,
};

// The form of an INTEGER on the wire (PER), after its extension bit.
enum PlanIntegerForm : uint8_t {
  pif_Nothing,             // a range of one value: no bits
  pif_Bits,                // a range up to 255: a bit field
  pif_Octet,               // 256: one aligned octet
  pif_TwoOctets,           // up to 65536: two aligned octets
  pif_Long,                // larger ranges: a length, then aligned octets
  pif_Semi,                // lower bound only
  pif_Unconstrained,       // no lower bound
};

// The form of a constrained whole number over 0 .. span (span + 1 values,
// 0 standing for the full 32-bit range): *bits is the width of a bit field
// or of a long form's length, *largest the largest offset the form can
// carry (it may lie past span).
PlanIntegerForm ASN1NumberForm(uint32_t span, uint8_t* bits, uint64_t* largest);

// The form of a count under a size constraint when no extension bit says
// otherwise (maxSize null: unbounded).
PlanSizeForm ASN1SizeFormOf(int32_t minSize, const int32_t* maxSize);

// Bits per character and permitted characters of a character string in PER
// (the node's alphabet, NumericString's own, or none).
struct ASN1CharForm {
  const char* chars;   // ascending; null: no permitted-character list
  uint32_t count;
  uint32_t bits;
  bool indexed;        // characters travel as their positions in `chars`
};

// The value check's rule for the characters of a string kind: 1 where a
// character passes; `below80` when the rule is "below 0x80" (an IA5String
// without an alphabet).
struct ASN1CharRule {
  const uint8_t* allowed;
  bool below80;
};

struct PlanComponent {
  PlanRef type;
  uint32_t offset;
  uint32_t size;
  uint32_t flagOffset;     // of the present flag, from the record's start
  uint8_t optional;        // has a present flag (and a presence bit)
  uint8_t heap;            // the field holds heap parts
  // A mandatory extension addition whose absent form (all zero) the value
  // check might refuse.
  uint8_t absentRefusable;
};

struct PlanAlternative {
  PlanRef type;
  uint32_t tag;            // InterfaceTag
  uint32_t size;
  uint8_t absent;          // ap_Absent
  uint8_t heap;
};

// A SEQUENCE flattened: its root components in wire order, a component
// that is itself a SEQUENCE given by its own steps in place, so that a walk
// of the steps is the walk of the nested plans without a call for each. A
// SEQUENCE with no extension bit and no presence bits has no fo_Begin and
// fo_End: its members' steps stand alone.
enum FlatOp : uint8_t {
  fo_Begin,     // a SEQUENCE (`plan`, at `offset`) starts: its extension bit and presence bits
  fo_Optional,  // an optional member: its presence bit; absent, the `skip` steps after it are
                // not walked and the field (`size` octets at `offset`) is zeroed, its flag
                // (at `flag`) set to 0; present, the flag is set to 1
  fo_Leaf,      // a member that is not flattened: `member` at `offset`
  fo_End,       // the SEQUENCE (`plan`, at `offset`) ends: its extension additions
  // Leaves of the commonest kinds, their numbers in the step (`member`
  // still names them):
  fo_Boolean,
  fo_Integer,       // not extensible, bounded, form `form` (no bits, a field, one or two
                    // aligned octets), lower bound `lower`, range `span` + 1; no offset
                    // can overflow the value
  fo_Unconstrained, // an INTEGER with no bounds, not extensible
  fo_Enumerated,    // not extensible, the items in index order: the index is the value
};

// SEQUENCEs open at once along one list of steps, at most.
constexpr uint32_t kFlatSequences = 8;

struct FlatStep {
  FlatOp op;
  uint32_t skip;
  uint32_t offset;  // from the start of the flattened record
  uint32_t flag;
  uint32_t size;
  const TypePlan* plan;  // fo_Begin, fo_End: the SEQUENCE; fo_Optional: the member's
  PlanRef member;        // the leaves
  // fo_Integer, fo_Enumerated (the index: lower 0, span count - 1):
  PlanIntegerForm form;
  uint8_t bits;
  bool overRange;        // offsets above `span` can arrive
  int32_t lower;
  uint32_t span;
};

// A field with heap parts that is not a SEQUENCE, reached through the
// SEQUENCE components of a record, present or not.
struct HeapLeaf {
  uint32_t offset;
  const TypePlan* plan;
};

// The value check after a decoding along the plans (PERDecode) runs only
// when the decoding noted a value the check might refuse; every other rule
// the decoding enforces itself. Rule by rule (codercheck.cpp), what the
// decoding does and, where it cannot vouch for the value, the note it makes
// (PerCheckNote, coderperdecode_internal.h) and where:
//
// | kind              | rule of the value check              | the decoding along the plans                    |
// |-------------------|--------------------------------------|-------------------------------------------------|
// | BOOLEAN           | 0 or 1                               | writes one bit                                  |
// | NULL              | 0                                    | writes 0                                        |
// | INTEGER           | within both bounds (not extensible)  | an offset the field can carry past the range    |
// |                   |                                      | (`overRange`): cn_IntegerRange, PlanInteger and |
// |                   |                                      | the fo_Integer step; upper bound only: the same |
// |                   |                                      | note above it; lower bound only: lower + offset |
// |                   |                                      | (74 past 2^31 - 1)                              |
// | ENUMERATED        | an item's position                   | a root index without an item fails (64); an     |
// |                   |                                      | unknown extension item keeps the value:         |
// |                   |                                      | cn_EnumeratedUnknown, PlanEnumerated            |
// | BIT STRING        | length, size, data, bits 0 or 1      | cn_BitString, Value (always)                    |
// | OCTET STRING      | length and data; size                | builds both; outside the size: cn_Size,         |
// |                   |                                      | PlanOctetString                                 |
// | character strings | a text with mark T or V; size;       | builds the text, mark T (V in a list element    |
// |                   | alphabet and kind's characters       | built in place); outside the size: cn_Size,     |
// |                   |                                      | PlanCharstring; a character the rule refuses    |
// |                   |                                      | (`charRule`; none when `decodedRule` is null):  |
// |                   |                                      | cn_Character, PerReadChars                      |
// | OBJECT IDENTIFIER | two arcs or more, the first 0 to 2,  | non-empty contents give two arcs (75 else), the |
// |                   | the second 0 to 39, the rest below   | chain is built; a first subidentifier of 120 or |
// |                   | 2^31; the chain's shape              | more (the second arc then is below 40 too) or   |
// |                   |                                      | an arc with bit 31: cn_Arc, PerShortArcs and    |
// |                   |                                      | PerParseLongArcs                                |
// | SEQUENCE          | present flags 0 or 1; components     | writes the flags; an absent mandatory addition  |
// |                   |                                      | whose zero value is refused                     |
// |                   |                                      | (`absentRefusable`): cn_AbsentAddition,         |
// |                   |                                      | AbsentAddition                                  |
// | SEQUENCE OF       | size; the chain's shape; elements    | in place: builds the chain, outside the size:   |
// |                   |                                      | cn_Size, PlanList; appended by the list's own   |
// |                   |                                      | callback: cn_OwnAppend, PlanList (always)       |
// | CHOICE            | the present field names an           | a root index without one fails (65, 86); an     |
// |                   | alternative                          | unknown extension alternative:                  |
// |                   |                                      | cn_UnknownAlternative, ChoiceExtension          |
// | any (pk_Node, a   | every rule                           | walked along the nodes: cn_ByNodes, Value       |
// | level too deep)   |                                      |                                                 |
// | REAL              | none                                 |                                                 |
struct TypePlan {
  const TypeNode* node;    // the node the plan is of (no tag or reference)
  PlanKind kind;
  bool heap;               // a value holds heap parts
  // No pk_Node in the tree below: every rule of the value check is known to
  // the walks of the plans (a decoding can tell when the check might fail).
  bool planned;
  // Every list in the tree appends as the value run-time does.
  bool standardBelow;
  // A list element of this type can be decoded straight into its list's
  // node: the tree is planned, every list in it appends as the value
  // run-time does, and marking it variable is known (zeroMarks).
  bool inPlace;
  // The isVariable words that marking an all-zero value of the type
  // variable sets (an absent component of a list element), from the
  // value's start.
  const uint32_t* zeroMarks;
  uint32_t zeroMarkCount;
  // The 32-bit words that a free of an all-zero value reads to find its
  // parts (present words, the halves of pointers), from the value's start:
  // when they are all zero, a free that need not zero the value (its memory
  // is zeroed or freed after it) has nothing to do. footprintCount 0: not
  // known (the value is walked). The first footprintWide entries are
  // pointers, read as one 64-bit word each.
  const uint32_t* footprint;
  uint32_t footprintCount;
  uint32_t footprintWide;
  // Levels of nesting a value may reach below the plan's node (the sum of
  // the members' levels on the deepest path); kUnboundedDepth when the tree
  // is recursive or holds a pk_Node.
  uint32_t depth;

  union {
    struct {
      PlanIntegerForm form;
      bool extensible;
      uint8_t bits;             // pif_Bits: field width; pif_Long: width of the length
      int32_t lower;
      uint32_t span;            // upper - lower (unsigned)
      // Offsets above `span` can arrive (the field holds more values than
      // the range): the value check then has the last word.
      bool overRange;
      const int32_t* upper;     // pif_Unconstrained: the upper bound the check enforces, or null
    } integer;
    struct {
      uint32_t rootCount;       // items in the root (all items when not extensible)
      PlanIntegerForm indexForm;  // of a root index over 0 .. rootCount - 1
      uint8_t indexBits;
      bool extensible;
      const int32_t* rootItem;  // wire index -> item position, -1 when none
      uint32_t rootItems;       // entries of rootItem
      const int32_t* extItem;
      uint32_t extItems;
    } enumerated;
    struct {
      PlanSizeForm form;        // when the extension bit is 0 (or absent)
      bool extensible;
      int32_t minSize;
      int32_t maxSize;          // when bounded
      bool bounded;
      // Character strings: how the characters travel, and the value
      // check's rule for them.
      ASN1CharForm charForm;
      ASN1CharRule charRule;
      // The rule a decoding notes refused characters by: null when every
      // character a decoding can give passes it.
      const ASN1CharRule* decodedRule;
    } sized;
    struct {
      const PlanComponent* components;
      uint32_t count;
      const uint32_t* heapComponents;  // the positions of the components with heap parts
      uint32_t heapCount;
      const FlatStep* flat;            // the SEQUENCE flattened
      uint32_t flatCount;
      const uint32_t* rootFlags;       // the present flags of the root's optional components, in order
      const uint32_t* flags;           // the present flags of all optional components
      uint32_t flagCount;
      const HeapLeaf* heapLeaves;      // its heap fields, through nested SEQUENCEs
      uint32_t heapLeafCount;
      bool extensible;
      bool absentRefusable;     // a mandatory addition has (PlanComponent)
      uint32_t rootBits;        // presence bits of the root
      uint32_t rootCount;       // R
      uint32_t additionsEnd;    // E
    } sequence;
    struct {
      const PlanAlternative* alternatives;
      uint32_t count;
      bool extensible;
      uint32_t rootCount;
      // A root index over 0 .. indexCount - 1 (rootCount, or count when
      // the CHOICE is not extensible).
      uint32_t indexCount;
      PlanIntegerForm indexForm;
      uint8_t indexBits;
      uint32_t unionOffset;
      uint32_t size;            // octets of the record (index word and largest alternative)
      uint32_t unknownPresent;  // the present value of an alternative this type does not know
      // present value -> alternative, when the tags are 0 .. count - 1 in
      // order (else the alternatives are searched)
      bool tagIsIndex;
    } choice;
    struct {
      PlanRef element;
      uint32_t elementSize;
      IncludeComponentProc include;
      bool standardAppend;      // `include` appends as the value run-time does
      bool mayBeEmpty;          // an element may encode in no bits
      PlanSizeForm form;
      bool extensible;
      int32_t minSize;
      int32_t maxSize;
      bool bounded;
    } list;
  };
};

// The plan of the node that `type` stands for, with the plans of its whole
// tree (worked out on the first call for any node of the tree, under a
// lock; later calls read the node). Never null.
const TypePlan* ASN1TypePlanMake(const TypeNode* type);
inline const TypePlan* ASN1TypePlan(const TypeNode* type) {
  if (const TypePlan* p = __atomic_load_n(&type->Plan, __ATOMIC_ACQUIRE)) return p;
  return ASN1TypePlanMake(type);
}

// The plan reference of a use of `type`.
PlanRef ASN1PlanRef(const TypeNode* type);

// Declares `append` a list append callback that does exactly what the value
// run-time's append does for the list node that holds it: it links a new
// zero-filled node (a SequenceOfNode from Malloc, the element's value after
// it) at the list's tail, takes the element's heap parts over marking them
// variable, and adds one to the length. A decoder may then build such a
// list in place. Plans made before the declaration do not see it.
void ASN1DeclareListAppend(IncludeComponentProc append);

ASN1CharForm ASN1CharFormOf(const TypeNode* type);

// True when a value of `type` may encode in no bits at all in PER (deep or
// recursive trees count as such).
bool ASN1MayEncodeEmpty(const TypeNode* type, uint32_t depth);

// The alternative a CHOICE value's present word selects, or null.
inline const PlanAlternative* ASN1PlanSelected(const TypePlan* choice, uint32_t present) {
  const auto& ch = choice->choice;
  if (ch.tagIsIndex) {
    if (present >= ch.count || ch.alternatives[present].absent) return nullptr;
    return &ch.alternatives[present];
  }
  for (uint32_t i = 0; i < ch.count; ++i) {
    const PlanAlternative& a = ch.alternatives[i];
    if (!a.absent && a.tag == present) return &a;
  }
  return nullptr;
}
