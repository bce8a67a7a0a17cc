// The words, flags and marks of a value that may be made wrong without
// making an encoder read memory the value does not own, each with its wrong
// settings: what the encoding's value check must refuse alike along the
// plans and along the nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "Lib/ASN1/ucf/coderexport.h"
#include "tests/common/ValueDifference.h"

namespace valuespots {

// Collects the places in a value that can be spoiled, each with the settings to try there. One
// walk gathers whole words and their wrong settings, the other gathers the character texts, and
// both follow the type's nodes after stripping the wrappers. They append to the caller's list and
// leave the value itself unchanged, so the pointers hold only as long as the value does, and the
// settings are worked out from what it contained during the walk.
struct Spot {
  int32_t* word;
  std::vector<int32_t> wrong;
};

// A length, flag or selector is added before the spots inside the part it governs.
inline void Spots(const TypeNode* type, void* value, std::vector<Spot>& out) {
  const TypeNode* t = valuediff::Strip(type);
  char* v = static_cast<char*>(value);
  int32_t* w = static_cast<int32_t*>(value);
  switch (t->TypeClass) {
    case tc_BOOLEAN:
      out.push_back({w, {2, -1}});
      return;
    case tc_NULL:
      out.push_back({w, {1}});
      return;
    case tc_ENUMERATED:
      // Valid words are the positions 0 to NumberOfItems - 1, so three items give -1 and 3 as
      // wrong settings.
      out.push_back({w, {-1, static_cast<int32_t>(t->Enumerated.NumberOfItems)}});
      return;
    case tc_INTEGER: {
      std::vector<int32_t> wrong;
      // The nearest value outside each bound: a range of 0 to 255 gives -1 and 256. A bound at the
      // very end of int32_t is passed over, as stepping beyond it would overflow, and an integer
      // with neither bound adds no spot.
      if (t->Integer.LowerBound && *t->Integer.LowerBound > INT32_MIN) wrong.push_back(*t->Integer.LowerBound - 1);
      if (t->Integer.UpperBound && *t->Integer.UpperBound < INT32_MAX) wrong.push_back(*t->Integer.UpperBound + 1);
      if (!wrong.empty()) out.push_back({w, wrong});
      return;
    }
    case tc_OCTET_STRING:
    case tc_BIT_STRING: {
      // Shorter only: a longer length would read past the data.
      OctetString* s = static_cast<OctetString*>(value);
      // A length of 5 gives -1 and 4; an empty string gives -1 alone.
      std::vector<int32_t> wrong{-1};
      if (s->length > 0) wrong.push_back(s->length - 1);
      out.push_back({&s->length, wrong});
      return;
    }
    case tc_IA5String:
    case tc_NumericString:
    case tc_PrintableString:
    case tc_VisibleString:
      // The mark, as a word would be too wide: see Texts.
      return;
    case tc_OBJECT_IDENTIFIER:
    case tc_SEQUENCE_OF:
    case tc_SET_OF: {
      SequenceOf* list = static_cast<SequenceOf*>(value);
      // Either setting makes the length disagree with the chain of nodes. Longer is possible here,
      // unlike for strings, because the chain ends in null by itself. An empty list gives 1 and
      // -1.
      out.push_back({&list->length, {list->length + 1, list->length - 1}});
      // An object identifier stops at its length; its arcs add no spots.
      if (t->TypeClass == tc_SEQUENCE_OF) {
        for (SequenceOfNode* n = list->head; n != nullptr; n = n->next) Spots(t->List.ElementType, SequenceOfNodeValue(n), out);
      } else if (t->TypeClass == tc_SET_OF) {
        for (SetOfNode* n = reinterpret_cast<SetOfNode*>(list->head); n != nullptr; n = n->next) {
          // The settings lie on either side of a count of 1.
          out.push_back({reinterpret_cast<int32_t*>(&n->NoOfItems), {0, 2}});
          Spots(t->List.ElementType, SetOfNodeValue(n), out);
        }
      }
      return;
    }
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        if (c.Presence == cp_Absent) continue;
        // The flag gets 2, which is neither absent nor present, and the opposite of its current
        // state: a flag of 1 gives 2 and 0, a flag of 0 gives 2 and 1.
        if (c.Presence != cp_Mandatory && c.Presence != cp_Present) {
          int32_t* flag = reinterpret_cast<int32_t*>(v + c.Offset + c.PresentOffset);
          // An absent component is all zero: making it present shows zeros.
          out.push_back({flag, {2, *flag == 0 ? 1 : 0}});
          // Nothing inside an absent component is walked, since its words carry no value.
          if (*flag == 0) continue;
        }
        Spots(c.Type, v + c.Offset, out);
      }
      return;
    case tc_CHOICE: {
      // The selector is the value's first word; three alternatives give 3 and -1.
      out.push_back({w, {static_cast<int32_t>(t->Choice.NumberOfAlternatives), -1}});
      uint32_t present = ASN1GetPresent(value);
      // Only the selected alternative is walked: the others share its memory but would read it as
      // different types.
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i)
        if (t->Choice.Alternatives[i].Presence == ap_Normal && t->Choice.Alternatives[i].InterfaceTag == present)
          return Spots(t->Choice.Alternatives[i].Type, v + t->Choice.UnionOffset, out);
      return;
    }
    case tc_OPEN_IDENTIFIER:
      return Spots(t->Ref.BaseType, value, out);
    case tc_OPEN: {
      out.push_back({w, {-1}});
      uint32_t present = ASN1GetPresent(value);
      for (uint32_t i = 0; i < t->Open.Table.NumberOfObjects; ++i)
        if (t->Open.Table.Objects[i].InterfaceTag == present)
          return Spots(t->Open.Table.Objects[i].Type, v + t->Open.UnionOffset, out);
      return;
    }
    // Kinds without a case, tc_REAL among them, add no spot.
    default:
      return;
  }
}

// Every text of a value, for its mark.
inline void Texts(const TypeNode* type, void* value, std::vector<char*>& out) {
  const TypeNode* t = valuediff::Strip(type);
  char* v = static_cast<char*>(value);
  switch (t->TypeClass) {
    case tc_IA5String:
    case tc_NumericString:
    case tc_PrintableString:
    case tc_VisibleString:
      // The text's own buffer is added, not the pointer to it. An empty text is added too, and its
      // first byte is then the terminator.
      if (*static_cast<char**>(value) != nullptr) out.push_back(*static_cast<char**>(value));
      return;
    case tc_SEQUENCE_OF:
      for (SequenceOfNode* n = static_cast<SequenceOf*>(value)->head; n != nullptr; n = n->next)
        Texts(t->List.ElementType, SequenceOfNodeValue(n), out);
      return;
    case tc_SET_OF:
      for (SetOfNode* n = reinterpret_cast<SetOfNode*>(static_cast<SequenceOf*>(value)->head); n != nullptr; n = n->next)
        Texts(t->List.ElementType, SetOfNodeValue(n), out);
      return;
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        if (c.Presence == cp_Absent) continue;
        // Only a flag of exactly 1 lets the walk in, whereas Spots enters on any flag that is not
        // 0.
        if (c.Presence != cp_Mandatory && c.Presence != cp_Present &&
            *reinterpret_cast<int32_t*>(v + c.Offset + c.PresentOffset) != 1)
          continue;
        Texts(c.Type, v + c.Offset, out);
      }
      return;
    case tc_CHOICE:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i)
        if (t->Choice.Alternatives[i].Presence == ap_Normal && t->Choice.Alternatives[i].InterfaceTag == ASN1GetPresent(value))
          return Texts(t->Choice.Alternatives[i].Type, v + t->Choice.UnionOffset, out);
      return;
    case tc_OPEN_IDENTIFIER:
      return Texts(t->Ref.BaseType, value, out);
    case tc_OPEN:
      for (uint32_t i = 0; i < t->Open.Table.NumberOfObjects; ++i)
        if (t->Open.Table.Objects[i].InterfaceTag == ASN1GetPresent(value))
          return Texts(t->Open.Table.Objects[i].Type, v + t->Open.UnionOffset, out);
      return;
    // Octet strings and object identifiers end here as well: they hold no character text.
    default:
      return;
  }
}

}  // namespace valuespots
