// Makers of hand-written type nodes, written as a module's generated nodes
// would be (offsets and sizes from offsetof/sizeof at the call), for the
// coder's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Lib/ASN1/ucf/coderexport.h"

namespace typenodes {

// Builds the type descriptions that the coder and the value walks read, each as a plain constexpr
// value. The nodes link by pointer: a component or list points at its element's node, and bounds,
// item arrays and alternatives are kept by address, so whatever is passed in must outlive the
// node. The makers fill in the universal tag from the kind, and they check neither counts nor
// offsets against the arrays and structs described. Enumerated nodes carry the two accessors here,
// which treat the value as one 32-bit word.
inline uint32_t EnumGet(const void* v) { return *static_cast<const uint32_t*>(v); }
inline void EnumPut(void* v, uint32_t p) { *static_cast<uint32_t*>(v) = p; }

// presentOffset counts from the component, not from the enclosing struct: the walks read the flag
// at Offset + PresentOffset, so a component at 8 with presentOffset 4 has its flag at 12.
constexpr Component Comp(const TypeNode* type, const char* name, ComponentPresence presence, size_t offset,
                         size_t size, size_t presentOffset = 0, DefaultProc init = nullptr) {
  return Component{type, name, presence, static_cast<uint32_t>(offset), static_cast<uint32_t>(size),
                   static_cast<uint32_t>(presentOffset), init, nullptr};
}

// Bounds come as pointers so that a missing bound (null) differs from a bound of 0.
constexpr TypeNode IntNode(const char* name, const int32_t* lb, const int32_t* ub, uint8_t ext) {
  return TypeNode{.TypeClass = tc_INTEGER, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = 2,
                  .Integer = {.LowerBound = lb, .UpperBound = ub, .Extensible = ext}};
}

constexpr TypeNode EnumNode(const char* name, const EnumItem* items, uint32_t n, const uint32_t* rootCount) {
  return TypeNode{.TypeClass = tc_ENUMERATED, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = 10,
                  .Enumerated = {items, n, 4, EnumGet, EnumPut, rootCount}};
}

// min is a plain number, so 0 stands for no lower limit, while max needs null to say there is
// none. Each kind but tc_BIT_STRING gets tag 4, that of OCTET STRING.
constexpr TypeNode SizedNode(TypeClass kind, const char* name, int32_t min, const int32_t* max, uint8_t ext) {
  return TypeNode{.TypeClass = kind, .Name = name, .TagClass = tg_UNIVERSAL,
                  .TagNumber = kind == tc_BIT_STRING ? 3u : 4u,
                  .Sized = {.MinSize = min, .MaxSize = max, .Extensible = ext}};
}

constexpr TypeNode CharNode(TypeClass kind, const char* name, int32_t min, const int32_t* max, uint8_t ext,
                            const char* alphabet, uint32_t alphabetLen) {
  return TypeNode{.TypeClass = kind, .Name = name, .TagClass = tg_UNIVERSAL,
                  .TagNumber = kind == tc_NumericString ? 18u : 22u,
                  .Chars = {.MinSize = min, .MaxSize = max, .Extensible = ext,
                            .Alphabet = alphabet, .AlphabetLen = alphabetLen}};
}

// The alphabet's length taken from its text.
constexpr TypeNode CharNode(TypeClass kind, const char* name, int32_t min, const int32_t* max, uint8_t ext,
                            const char* alphabet) {
  // The null test comes first because char_traits::length may not be given null. Counting stops at
  // the first NUL, so "0123" gives 4, and an alphabet that contains NUL needs the overload with an
  // explicit length.
  return CharNode(kind, name, min, max, ext, alphabet,
                  alphabet != nullptr ? static_cast<uint32_t>(std::char_traits<char>::length(alphabet)) : 0u);
}

constexpr TypeNode ListNode(const char* name, const TypeNode* element, size_t elementSize,
                            IncludeComponentProc include, int32_t min, const int32_t* max, uint8_t ext,
                            TypeClass kind = tc_SEQUENCE_OF) {
  return TypeNode{.TypeClass = kind, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = kind == tc_SET_OF ? 17u : 16u,
                  .List = {element, static_cast<uint32_t>(elementSize), include, min, max, ext}};
}

// n must be the true length of comps, since the walks index the array up to it.
constexpr TypeNode StructNode(TypeClass kind, const char* name, const Component* comps, uint32_t n,
                              const uint32_t* rootCount = nullptr, const uint32_t* additionsEnd = nullptr,
                              const ExtensionGroup* groups = nullptr, uint32_t groupCount = 0) {
  return TypeNode{.TypeClass = kind, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = kind == tc_SET ? 17u : 16u,
                  .Struct = {comps, n, rootCount, additionsEnd, groups, groupCount}};
}

// All alternatives lie at the one unionOffset, counted from the start of the choice value. The tag
// number stays 0 because a CHOICE has no universal tag of its own.
constexpr TypeNode ChoiceNode(const char* name, const Alternative* alts, uint32_t n, size_t unionOffset,
                              const uint32_t* rootCount) {
  return TypeNode{.TypeClass = tc_CHOICE, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                  .Choice = {alts, n, static_cast<uint32_t>(unionOffset), 4, rootCount, nullptr, 0}};
}

// Fits the kinds whose base is reached through Ref; a tc_TAGGED node is followed through
// Tagged.BaseType instead, which is not set here.
constexpr TypeNode RefNode(TypeClass kind, const char* name, const TypeNode* base) {
  return TypeNode{.TypeClass = kind, .Name = name, .TagClass = tg_UNIVERSAL, .TagNumber = 0, .Ref = {base}};
}

}  // namespace typenodes
