// The first difference between two values of a type, byte for byte where
// they hold words and texts, marks, flags and list shapes included: what the
// walks of the plans and the walks along the nodes must agree on.
#pragma once

#include <cstring>
#include <string>

#include "Lib/ASN1/ucf/coderexport.h"

namespace valuediff {

// Walks two values of one type side by side, led by the type's nodes, and returns the path to the
// first place where they part. Wrapping nodes are stripped first, so each step sees the kind that
// decides the memory layout; structs, lists and choices then recurse into their parts, adding
// ".name", "[i]" or ":name" to the path. Lengths, flags and selectors are compared before the data
// they govern, so both sides are read under the same shape. Both values must really be laid out as
// the type says.
inline const TypeNode* Strip(const TypeNode* t) {
  while (t->TypeClass == tc_TAGGED || t->TypeClass == tc_DEFINED || t->TypeClass == tc_SELECTION ||
         t->TypeClass == tc_CONSTRAINED)
    t = t->TypeClass == tc_TAGGED ? t->Tagged.BaseType : t->Ref.BaseType;
  return t;
}

inline const char* At(const void* v, uint32_t offset) { return static_cast<const char*>(v) + offset; }

// The first difference between two values of a type ("" when none).
inline std::string Difference(const TypeNode* type, const void* a, const void* b, const std::string& path) {
  const TypeNode* t = Strip(type);
  // Compares raw bytes and reports the bare path, so for a REAL 0.0 and -0.0 differ, while two
  // NaNs with the same bits agree.
  auto words = [&](size_t n) { return std::memcmp(a, b, n) == 0 ? std::string() : path; };
  switch (t->TypeClass) {
    case tc_BOOLEAN:
    case tc_INTEGER:
    case tc_ENUMERATED:
    case tc_NULL:
      return words(4);
    case tc_REAL:
      return words(8);
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString: {
      const char* x = *static_cast<const Charstring*>(a);
      const char* y = *static_cast<const Charstring*>(b);
      // Two null texts agree, but null against an empty text is a difference; strcmp must not see
      // either null.
      if (x == nullptr || y == nullptr) return x == y ? "" : path + " (null text)";
      return std::strcmp(x, y) == 0 ? "" : path + " ('" + x + "' / '" + y + "')";
    }
    case tc_OCTET_STRING:
    case tc_BIT_STRING: {
      const OctetString* x = static_cast<const OctetString*>(a);
      const OctetString* y = static_cast<const OctetString*>(b);
      if (x->length != y->length || x->isVariable != y->isVariable) return path + " (length or flag)";
      // One length serves both sides, which holds only because unequal lengths have already
      // returned. With length 0 the data pointers are not touched.
      if (x->length > 0 && std::memcmp(x->data, y->data, static_cast<size_t>(x->length)) != 0) return path;
      return "";
    }
    case tc_SET_OF: {
      const SequenceOf* x = static_cast<const SequenceOf*>(a);
      const SequenceOf* y = static_cast<const SequenceOf*>(b);
      if (x->length != y->length || x->isVariable != y->isVariable) return path + " (length or flag)";
      // A SET OF chains nodes of another type behind the same list header, hence the casts of head
      // and tail.
      const SetOfNode* n = reinterpret_cast<const SetOfNode*>(x->head);
      const SetOfNode* m = reinterpret_cast<const SetOfNode*>(y->head);
      for (int i = 0; n != nullptr && m != nullptr; ++i, n = n->next, m = m->next) {
        const std::string p = path + "[" + std::to_string(i) + "]";
        // Addresses from two values can't be compared with each other, so the test is whether both
        // tails mark the same position. If one list's tail is its node 2 and the other's is node
        // 1, the walk reports "[1] (tail)".
        if ((n == reinterpret_cast<const SetOfNode*>(x->tail)) != (m == reinterpret_cast<const SetOfNode*>(y->tail)))
          return p + " (tail)";
        if (n->NoOfItems != m->NoOfItems) return p + " (items)";
        std::string d = Difference(t->List.ElementType, SetOfNodeValue(n), SetOfNodeValue(m), p);
        if (!d.empty()) return d;
      }
      // The loop stops when either chain runs out; a node left on one side means the chains differ
      // although their stated lengths agree.
      return n == nullptr && m == nullptr ? "" : path + " (nodes)";
    }
    case tc_OBJECT_IDENTIFIER:
    case tc_SEQUENCE_OF: {
      const SequenceOf* x = static_cast<const SequenceOf*>(a);
      const SequenceOf* y = static_cast<const SequenceOf*>(b);
      if (x->length != y->length || x->isVariable != y->isVariable) return path + " (length or flag)";
      const SequenceOfNode* n = x->head;
      const SequenceOfNode* m = y->head;
      for (int i = 0; n != nullptr && m != nullptr; ++i, n = n->next, m = m->next) {
        if ((n == x->tail) != (m == y->tail)) return path + " (tail)";
        // An object identifier has the list shape, but its nodes hold arcs and there is no element
        // type to recurse into.
        std::string d = t->TypeClass == tc_OBJECT_IDENTIFIER
                            ? (ObjectIdentifierArc(n) == ObjectIdentifierArc(m) ? "" : path + " (arc)")
                            : Difference(t->List.ElementType, SequenceOfNodeValue(n), SequenceOfNodeValue(m),
                                         path + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return n == nullptr && m == nullptr ? "" : path + " (nodes)";
    }
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        std::string p = path + "." + c.Name;
        if (c.Presence == cp_Absent) continue;  // never written
        if (c.Presence != cp_Mandatory && c.Presence != cp_Present &&
            std::memcmp(At(a, c.Offset + c.PresentOffset), At(b, c.Offset + c.PresentOffset), 4) != 0)
          return p + " (present flag)";
        // Reached also when both flags say absent, so bytes left in an absent component count as a
        // difference.
        std::string d = Difference(c.Type, At(a, c.Offset), At(b, c.Offset), p);
        if (!d.empty()) return d;
      }
      return "";
    case tc_CHOICE: {
      uint32_t present = ASN1GetPresent(a);
      if (present != ASN1GetPresent(b)) return path + " (present)";
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
        const Alternative& alt = t->Choice.Alternatives[i];
        // The selectors are equal by now, so one lookup finds the alternative for both sides.
        if (alt.Presence == ap_Normal && alt.InterfaceTag == present)
          return Difference(alt.Type, At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset),
                            path + ":" + alt.Name);
      }
      // With no normal alternative for the selector, the union is compared as raw bytes over the
      // first alternative's size. This needs at least one alternative, and any pointers in there
      // are compared as addresses, not by what they point to.
      return std::memcmp(At(a, t->Choice.UnionOffset), At(b, t->Choice.UnionOffset),
                         t->Choice.Alternatives[0].Size) == 0
                 ? ""
                 : path + " (unknown alternative)";
    }
    case tc_OPEN_IDENTIFIER:
      return Difference(t->Ref.BaseType, a, b, path);
    case tc_OPEN: {
      const OpenInfo& o = t->Open;
      uint32_t present = ASN1GetPresent(a);
      if (present != ASN1GetPresent(b)) return path + " (present)";
      for (uint32_t i = 0; i < o.Table.NumberOfObjects; ++i) {
        const OpenObject& object = o.Table.Objects[i];
        if (object.InterfaceTag == present)
          return Difference(object.Type, At(a, o.UnionOffset), At(b, o.UnionOffset), path + ":" + object.Name);
      }
      return "";  // no object: nothing was decoded into the value
    }
    default:
      // A kind without a case is reported even for equal values, so that it can't pass as
      // compared.
      return path + " (kind not compared)";
  }
}

}  // namespace valuediff
