// Helpers of the termination module's tests: live heap bytes (to see a
// release that is missing or one too many at the step that causes it), the
// PER round trip of one value, a generator that fills every OPTIONAL
// component, every list and, across calls, every CHOICE alternative, and
// walks that list a value's texts and lists.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run-time's own count of the bytes held.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "Lib/ASN1/per/coderperdecode.h"
#include "protocol/MessageModule.h"
#include "tests/common/ChoiceCoverage.h"
#include "tests/common/ProtocolTestUtil.h"

// Bytes the process holds on the heap now. Only the sanitizer build counts
// exactly (where the suite runs); elsewhere it is always 0 and the byte
// checks hold trivially.
inline size_t LiveBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// A zeroed value record of any type, 8-aligned.
class Record {
 public:
  explicit Record(const TypeNode* type) : words_((ValueSize(type) + 7) / 8 + 1) {}
  void* get() { return words_.data(); }

 private:
  std::vector<uint64_t> words_;
};

// Hex of the value's PER encoding; "" and a failure when it does not encode.
inline std::string Encoded(const TypeNode* type, const void* value) {
  int code = -1;
  std::string hex = EncodeHex(type, value, &code);
  EXPECT_EQ(code, 0) << type->Name;
  return hex;
}

// The coder's code of decoding hex into the (zeroed) value.
inline int DecodeInto(const TypeNode* type, const std::string& hex, void* value) {
  std::vector<uint8_t> octets = Bytes(hex);
  OctetString encoding{static_cast<int32_t>(octets.size()), 0, octets.data()};
  return PERDecodeFromMemory(encoding, type, value);
}

// The SEQUENCE, CHOICE and SEQUENCE OF nodes below a type (itself included),
// references and tags looked through.
inline void Constructed(const TypeNode* type, std::set<const TypeNode*>& out) {
  const TypeNode* t = ChoiceCoverage::Resolve(type);
  switch (t->TypeClass) {
    case tc_SEQUENCE:
      if (!out.insert(t).second) return;
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) Constructed(t->Struct.Components[i].Type, out);
      return;
    case tc_CHOICE:
      if (!out.insert(t).second) return;
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) Constructed(t->Choice.Alternatives[i].Type, out);
      return;
    case tc_SEQUENCE_OF:
      if (!out.insert(t).second) return;
      Constructed(t->List.ElementType, out);
      return;
    default:
      return;
  }
}

// Fills a zeroed value: every OPTIONAL component present, every list two
// elements, texts and octet strings non-empty, and each CHOICE takes its
// alternatives in turn from one call to the next.
class CoverFill {
 public:
  // Makes room for the turn counters of every CHOICE below the type, so that
  // a later Fill allocates nothing but the value's own parts.
  explicit CoverFill(const TypeNode* root) {
    std::set<const TypeNode*> below;
    Constructed(root, below);
    for (const TypeNode* t : below)
      if (t->TypeClass == tc_CHOICE) next_[t] = 0;
  }

  void Fill(const TypeNode* t, void* v, int depth = 0) {
    ASSERT_LT(depth, 40) << "types nest deeper than expected at " << t->Name;
    char* at = static_cast<char*>(v);
    ++serial_;
    switch (t->TypeClass) {
      case tc_TAGGED:
        return Fill(t->Tagged.BaseType, v, depth);
      case tc_DEFINED:
        return Fill(t->Ref.BaseType, v, depth);
      case tc_BOOLEAN:
        return Put(v, static_cast<int32_t>(serial_ & 1));
      case tc_NULL:
        return Put(v, 0);
      case tc_INTEGER:
        return Put(v, Integer(t));
      case tc_ENUMERATED:
        return Put(v, static_cast<int32_t>(serial_ % t->Enumerated.NumberOfItems));
      case tc_IA5String: {
        int32_t n = 1 + static_cast<int32_t>(serial_ % 5);
        if (n < t->Chars.MinSize) n = t->Chars.MinSize;
        if (t->Chars.MaxSize != nullptr && n > *t->Chars.MaxSize) n = *t->Chars.MaxSize;
        std::string s;
        for (int32_t i = 0; i < n; ++i) s += static_cast<char>('a' + (serial_ + static_cast<uint32_t>(i)) % 26);
        *static_cast<Charstring*>(v) = Text(s.c_str());
        return;
      }
      case tc_OCTET_STRING: {
        OctetString* s = static_cast<OctetString*>(v);
        s->length = 2;
        s->data = static_cast<uint8_t*>(Value_Alloc(2));
        s->data[0] = static_cast<uint8_t>(serial_);
        s->data[1] = 0xA5;
        return;
      }
      case tc_SEQUENCE:
        for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
          const Component& c = t->Struct.Components[i];
          if (c.Presence != cp_Mandatory) Put(at + c.Offset + c.PresentOffset, 1);
          Fill(c.Type, at + c.Offset, depth + 1);
        }
        return;
      case tc_CHOICE: {
        uint32_t& next = next_[t];
        const Alternative& a = t->Choice.Alternatives[next++ % t->Choice.NumberOfAlternatives];
        ASN1SetPresent(v, a.InterfaceTag);
        return Fill(a.Type, at + t->Choice.UnionOffset, depth + 1);
      }
      case tc_SEQUENCE_OF: {
        SequenceOf* list = static_cast<SequenceOf*>(v);
        std::vector<uint64_t> element((t->List.ElementSize + 7) / 8);
        for (int i = 0; i < 2; ++i) {
          std::fill(element.begin(), element.end(), 0);
          Fill(t->List.ElementType, element.data(), depth + 1);
          ListAppend(t, list, element.data());  // takes the element's parts over
        }
        list->isVariable = 0;
        return;
      }
      default:
        FAIL() << "no values for " << t->Name;
    }
  }

 private:
  static void Put(void* v, int32_t word) { std::memcpy(v, &word, sizeof word); }

  int32_t Integer(const TypeNode* t) {
    static const int32_t kEdges[] = {0, 1, -1, 127, 128, -129, 65535, INT32_MAX, INT32_MIN, 300};
    const int32_t* lo = t->Integer.LowerBound;
    const int32_t* hi = t->Integer.UpperBound;
    if (lo == nullptr || hi == nullptr) return kEdges[serial_ % 10];
    int64_t span = static_cast<int64_t>(*hi) - *lo + 1;
    return static_cast<int32_t>(*lo + static_cast<int64_t>(serial_) % span);
  }

  std::map<const TypeNode*, uint32_t> next_;
  uint32_t serial_ = 0;
};

// Every text of the value, in node order, with the marks they carry.
inline void Texts(const TypeNode* type, const void* value, std::vector<Charstring>& out) {
  const TypeNode* t = ChoiceCoverage::Resolve(type);
  const char* v = static_cast<const char*>(value);
  switch (t->TypeClass) {
    case tc_SEQUENCE:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i)
        Texts(t->Struct.Components[i].Type, v + t->Struct.Components[i].Offset, out);
      return;
    case tc_CHOICE:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i)
        if (t->Choice.Alternatives[i].InterfaceTag == ASN1GetPresent(v))
          Texts(t->Choice.Alternatives[i].Type, v + t->Choice.UnionOffset, out);
      return;
    case tc_SEQUENCE_OF: {
      SequenceOf list;
      std::memcpy(&list, v, sizeof list);
      for (const SequenceOfNode* n = list.head; n != nullptr; n = n->next)
        Texts(t->List.ElementType, SequenceOfNodeValue(n), out);
      return;
    }
    default:
      if (ASN1IsCharstringClass(t->TypeClass)) {
        Charstring s;
        std::memcpy(&s, v, sizeof s);
        if (s != nullptr) out.push_back(s);
      }
      return;
  }
}

// The heap parts of a value in node order: texts (with their marks) and
// lists (with their flags), and whether each lies inside a list.
struct Part {
  const void* pointer;  // the text, or the list's first node
  int mark;             // 'T'/'V' for a text, the flag for a list
  bool list;
  bool inList;
};

inline void Parts(const TypeNode* type, const void* value, bool inList, std::vector<Part>& out) {
  const TypeNode* t = ChoiceCoverage::Resolve(type);
  const char* v = static_cast<const char*>(value);
  switch (t->TypeClass) {
    case tc_SEQUENCE:
      for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i)
        Parts(t->Struct.Components[i].Type, v + t->Struct.Components[i].Offset, inList, out);
      return;
    case tc_CHOICE:
      for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i)
        if (t->Choice.Alternatives[i].InterfaceTag == ASN1GetPresent(v))
          Parts(t->Choice.Alternatives[i].Type, v + t->Choice.UnionOffset, inList, out);
      return;
    case tc_SEQUENCE_OF: {
      SequenceOf l;
      std::memcpy(&l, v, sizeof l);
      out.push_back(Part{l.head, l.isVariable, true, inList});
      for (const SequenceOfNode* n = l.head; n != nullptr; n = n->next)
        Parts(t->List.ElementType, SequenceOfNodeValue(n), true, out);
      return;
    }
    default:
      if (ASN1IsCharstringClass(t->TypeClass)) {
        Charstring s;
        std::memcpy(&s, v, sizeof s);
        if (s != nullptr) out.push_back(Part{s, s[0], false, inList});
      }
      return;
  }
}

