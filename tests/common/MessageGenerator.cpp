/*
 * Builds random values by recursing over type descriptions and writing each part straight into raw
 * memory at the offsets the description gives. What has been drawn is remembered for the life of
 * the generator, not per value, so coverage grows from one filled value to the next. Choosing an
 * alternative first counts what is still undrawn beneath each one, and the closing report walks
 * the types the same way to name what is left. Both walks and the filling resolve wrapper nodes
 * first, so the records are keyed by the underlying node.
 */
#include "tests/common/MessageGenerator.h"

#include <cstring>

#include "protocol/ValueEngine.h"
#include "protocol/asn1runtime.h"

namespace {

// Deep values stop growing here: OPTIONALs absent, lists empty.
constexpr int kMaxDepth = 14;

// Peels tags, references and constraints, so a type reached through two different references ends
// at the same node pointer and shares its entries in taken_ and enumTaken_.
const TypeNode* Strip(const TypeNode* t) {
  for (;;) {
    if (t->TypeClass == tc_TAGGED)
      t = t->Tagged.BaseType;
    else if (t->TypeClass == tc_DEFINED || t->TypeClass == tc_CONSTRAINED)
      t = t->Ref.BaseType;
    else
      return t;
  }
}

// Copying bytes asks no alignment of v, but four bytes must be there.
void PutWord(void* v, int32_t w) { std::memcpy(v, &w, sizeof w); }

}  // namespace

// The caller's seen set spans the whole walk: it ends the recursion of types that contain
// themselves, and a type met twice adds 0 the second time.
uint32_t MessageGenerator::Pending(const TypeNode* t, std::set<const TypeNode*>& seen) const {
  t = Strip(t);
  if (!seen.insert(t).second) return 0;
  uint32_t n = 0;
  switch (t->TypeClass) {
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) n += Pending(t->Struct.Components[i].Type, seen);
      break;
    case tc_SEQUENCE_OF:
    case tc_SET_OF:
      n += Pending(t->List.ElementType, seen);
      break;
    case tc_CHOICE:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
        if (!taken_.count({t, i})) ++n;
        n += Pending(t->Choice.Alternatives[i].Type, seen);
      }
      break;
    default:
      break;
  }
  return n;
}

// A weighted draw: with weights 1, 0 and 4 the total is 5, so r = 0 gives index 0 and r = 1 to 4
// gives index 2.
uint32_t MessageGenerator::PickAlternative(const TypeNode* choice) {
  uint32_t count = choice->Choice.NumberOfAlternatives;
  std::vector<uint32_t> weight(count);
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A fresh set for each alternative lets a type they share count toward each of them; starting
    // it with the choice itself keeps a recursive path from counting this node's alternatives
    // again.
    std::set<const TypeNode*> seen{choice};
    weight[i] = (taken_.count({choice, i}) ? 0 : 1) + Pending(choice->Choice.Alternatives[i].Type, seen);
    total += weight[i];
  }
  // Once all is taken the weights are all 0 and the loop below would match none, giving the last
  // alternative each time; this keeps the draw even.
  if (total == 0) return Below(count);
  uint32_t r = Below(total);
  for (uint32_t i = 0; i < count; ++i) {
    if (r < weight[i]) return i;
    r -= weight[i];
  }
  return count - 1;
}

// Expects zeroed memory, because absent fields are skipped without being written. Depth grows by
// one per component, alternative or element; a CHOICE still picks one beyond the limit, as it has
// no empty form.
void MessageGenerator::Fill(const TypeNode* t, void* v, int depth) {
  t = Strip(t);
  switch (t->TypeClass) {
    case tc_BOOLEAN:
      return PutWord(v, static_cast<int32_t>(Below(2)));
    case tc_NULL:
      return;
    case tc_INTEGER:
      return PutWord(v, Integer(t->Integer));
    case tc_ENUMERATED: {
      // The first item not yet drawn beats the random pick, so three items come out as 0, 1, 2
      // before chance decides.
      uint32_t n = t->Enumerated.NumberOfItems, pick = Below(n);
      for (uint32_t i = 0; i < n; ++i)
        if (!enumTaken_.count({t, i})) {
          pick = i;
          break;
        }
      enumTaken_.insert({t, pick});
      if (t->Enumerated.PutValue)
        t->Enumerated.PutValue(v, pick);
      else
        PutWord(v, static_cast<int32_t>(pick));
      return;
    }
    case tc_IA5String:
    case tc_VisibleString:
    case tc_PrintableString:
    case tc_NumericString:
      return FillText(t, v);
    case tc_OCTET_STRING: {
      OctetString* s = static_cast<OctetString*>(v);
      int32_t lo = t->Sized.MinSize, hi = t->Sized.MaxSize ? *t->Sized.MaxSize : lo + 8;
      s->length = lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
      s->data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(s->length)));
      for (int32_t i = 0; i < s->length; ++i) s->data[i] = static_cast<uint8_t>(Below(256));
      return;
    }
    case tc_OBJECT_IDENTIFIER: {
      // The system speaks only 1.1.1.1.1.1.1.1; other valid identifiers keep
      // the coder's rule of a second arc in 0..39.
      ObjectIdentifier id = ObjectIdentifier_Make(Below(3));
      id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(Below(40)));
      // Adds 0 to 6 arcs; two in three stay below 128, the rest use up to 31 bits.
      for (uint32_t n = Below(7); n > 0; --n) id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(Below(3) ? Below(128) : rng_() >> 1));
      std::memcpy(v, &id, sizeof id);
      return;
    }
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
        const Component& c = t->Struct.Components[i];
        char* field = static_cast<char*>(v) + c.Offset;
        if (c.Presence == cp_Optional || c.Presence == cp_Flagged || c.Presence == cp_Default) {
          int32_t present = depth < kMaxDepth ? static_cast<int32_t>(Below(2)) : 0;
          // PresentOffset counts from the field, not from the start of the structure.
          PutWord(field + c.PresentOffset, present);
          if (!present) continue;
        } else if (c.Presence == cp_Absent) {
          continue;
        }
        Fill(c.Type, field, depth + 1);
      }
      return;
    case tc_CHOICE: {
      uint32_t i = PickAlternative(t);
      // Recorded before descending, so the same CHOICE nested inside this value already leans
      // elsewhere.
      taken_.insert({t, i});
      const Alternative& a = t->Choice.Alternatives[i];
      ASN1SetPresent(v, a.InterfaceTag);
      return Fill(a.Type, static_cast<char*>(v) + t->Choice.UnionOffset, depth + 1);
    }
    case tc_SEQUENCE_OF:
    case tc_SET_OF: {
      SequenceOf* list = static_cast<SequenceOf*>(v);
      int32_t lo = t->List.MinSize, hi = t->List.MaxSize ? *t->List.MaxSize : 3;
      // SIZE(2..100) is cut to 2 to 5 elements.
      if (hi > lo + 3) hi = lo + 3;
      // At the depth limit a list with a minimum size is still filled, since an empty one would be
      // invalid.
      int32_t n = depth < kMaxDepth || lo > 0 ? lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1))) : 0;
      // Whole 64-bit words keep the element aligned; 12 bytes round up to 2 words, plus one spare.
      std::vector<uint64_t> element((t->List.ElementSize + 7) / 8 + 1);
      for (; n > 0; --n) {
        // The previous element's pointers now belong to the list, so they must be wiped before the
        // next fill.
        std::fill(element.begin(), element.end(), 0);
        Fill(t->List.ElementType, element.data(), depth + 1);
        ListAppend(t, list, element.data());  // takes the element's parts over
      }
      list->isVariable = 0;
      return;
    }
    default:
      // A kind the protocol does not use: leave the zero value, which the
      // coder's check then refuses, so the test shows it.
      return;
  }
}

void MessageGenerator::FillText(const TypeNode* t, void* v) {
  int32_t lo = t->Chars.MinSize;
  // Without a maximum, one text in eight may run to 200 characters over the minimum, past the 127
  // where length encodings change form.
  int32_t hi = t->Chars.MaxSize ? *t->Chars.MaxSize : (Below(8) == 0 ? lo + 200 : lo + 12);
  int32_t n = lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
  std::string s;
  for (int32_t i = 0; i < n; ++i) {
    if (t->Chars.Alphabet && t->Chars.AlphabetLen)
      s += t->Chars.Alphabet[Below(t->Chars.AlphabetLen)];
    else if (t->TypeClass == tc_NumericString)
      s += "0123456789 "[Below(11)];
    else if (t->TypeClass == tc_PrintableString)
      s += "ABCXYZabcxyz0189 '()+,-./:=?"[Below(28)];
    else
      s += static_cast<char>(0x20 + Below(0x5F));  // printable ASCII
  }
  // Room for the mark byte, the characters and the closing zero: "AB" takes 4 bytes.
  Charstring text = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(s.size() + 2)));
  text[0] = CHARSTRING_MARK_TEMPORARY;
  std::memcpy(text + 1, s.c_str(), s.size() + 1);
  *static_cast<Charstring*>(v) = text;
}

int32_t MessageGenerator::Integer(const IntegerInfo& info) {
  int64_t lo = info.LowerBound ? *info.LowerBound : INT32_MIN;
  int64_t hi = info.UpperBound ? *info.UpperBound : INT32_MAX;
  // Edges of the PER length rules and of the range, drawn often.
  static const int64_t kEdges[] = {0, 1, -1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, -32769, 65535, 65536};
  switch (Below(5)) {
    case 0:
      return static_cast<int32_t>(lo);
    case 1:
      return static_cast<int32_t>(hi);
    case 2: {
      int64_t e = kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
      // PER encodes a doubly bounded value as its distance from the lower bound, so the edges
      // shift with it: in 10..300, edge 255 becomes 265, while 65535 lands outside and falls
      // through to the even draw.
      if (info.LowerBound && info.UpperBound) e += lo;
      if (e >= lo && e <= hi) return static_cast<int32_t>(e);
      [[fallthrough]];
    }
    default: {
      // Needs 64 bits: the full 32-bit range spans 4294967296 values.
      uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
      uint64_t r = (static_cast<uint64_t>(rng_()) << 32 | rng_()) % span;
      return static_cast<int32_t>(lo + static_cast<int64_t>(r));
    }
  }
}

void MessageGenerator::Collect(const TypeNode* t, std::set<const TypeNode*>& seen, std::vector<std::string>& out) const {
  t = Strip(t);
  if (!seen.insert(t).second) return;
  switch (t->TypeClass) {
    case tc_SEQUENCE:
    case tc_SET:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) Collect(t->Struct.Components[i].Type, seen, out);
      break;
    case tc_SEQUENCE_OF:
    case tc_SET_OF:
      Collect(t->List.ElementType, seen, out);
      break;
    case tc_CHOICE:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
        // The walk goes on below an alternative not taken, so those nested in it are listed too.
        if (!taken_.count({t, i})) out.push_back(std::string(t->Name) + "." + t->Choice.Alternatives[i].Name);
        Collect(t->Choice.Alternatives[i].Type, seen, out);
      }
      break;
    default:
      break;
  }
}

// Empty once each reachable alternative was drawn; ENUMERATED items are not reported.
std::vector<std::string> MessageGenerator::NotTaken(const TypeNode* type) const {
  std::vector<std::string> out;
  std::set<const TypeNode*> seen;
  Collect(type, seen, out);
  return out;
}
