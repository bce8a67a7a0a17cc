// Random valid values of any type of the module, driven by its node.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/MessageModule.h"
#include "tests/common/ProtocolTestUtil.h"

class RandomValue {
 public:
  explicit RandomValue(uint32_t seed) : rng_(seed) {}

  // Fills a zeroed value of the node's type.
  void Fill(const TypeNode* t, void* v, int depth) {
    switch (t->TypeClass) {
      case tc_TAGGED:
        return Fill(t->Tagged.BaseType, v, depth);
      case tc_DEFINED:
        return Fill(t->Ref.BaseType, v, depth);
      case tc_BOOLEAN:
        return Put(v, Below(2));
      case tc_NULL:
        return Put(v, 0);
      case tc_INTEGER:
        return Put(v, Integer(t->Integer.LowerBound, t->Integer.UpperBound));
      case tc_ENUMERATED:
        return Put(v, Below(static_cast<int32_t>(t->Enumerated.NumberOfItems)));
      case tc_IA5String:
      case tc_VisibleString:
      case tc_PrintableString:
      case tc_NumericString:
        return FillText(t, static_cast<Charstring*>(v));
      case tc_OCTET_STRING: {
        OctetString* s = static_cast<OctetString*>(v);
        s->length = Below(6);
        s->data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(s->length)));
        for (int32_t i = 0; i < s->length; ++i) s->data[i] = static_cast<uint8_t>(Below(256));
        return;
      }
      case tc_OBJECT_IDENTIFIER: {
        ObjectIdentifier id = ObjectIdentifier_Make(static_cast<uint32_t>(Below(3)));
        id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(static_cast<uint32_t>(Below(40))));
        for (int32_t n = Below(4); n > 0; --n)
          id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(static_cast<uint32_t>(Below(100000))));
        std::memcpy(v, &id, sizeof id);
        return;
      }
      case tc_SEQUENCE:
        for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
          const Component& c = t->Struct.Components[i];
          char* field = static_cast<char*>(v) + c.Offset;
          if (c.Presence == cp_Optional) {
            int32_t present = depth < kMaxDepth ? Below(2) : 0;
            std::memcpy(field + c.PresentOffset, &present, sizeof present);
            if (!present) continue;
          }
          Fill(c.Type, field, depth + 1);
        }
        return;
      case tc_CHOICE: {
        const Alternative& a = t->Choice.Alternatives[Below(static_cast<int32_t>(t->Choice.NumberOfAlternatives))];
        ASN1SetPresent(v, a.InterfaceTag);
        return Fill(a.Type, static_cast<char*>(v) + t->Choice.UnionOffset, depth + 1);
      }
      case tc_SEQUENCE_OF: {
        SequenceOf* list = static_cast<SequenceOf*>(v);
        std::vector<uint64_t> element((t->List.ElementSize + 7) / 8);
        for (int32_t n = depth < kMaxDepth ? Below(4) : 0; n > 0; --n) {
          std::fill(element.begin(), element.end(), 0);
          Fill(t->List.ElementType, element.data(), depth + 1);
          ListAppend(t, list, element.data());  // takes the element's temporaries over
        }
        list->isVariable = 0;
        return;
      }
      default:
        FAIL() << "no random values for " << t->Name;
    }
  }

 private:
  static constexpr int kMaxDepth = 12;

  int32_t Below(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(n)); }

  static void Put(void* v, int32_t word) { std::memcpy(v, &word, sizeof word); }

  int32_t Integer(const int32_t* lo, const int32_t* hi) {
    int64_t low = lo ? *lo : INT32_MIN, high = hi ? *hi : INT32_MAX;
    switch (Below(4)) {
      case 0:
        return static_cast<int32_t>(low);
      case 1:
        return static_cast<int32_t>(high);
      default: {
        uint64_t span = static_cast<uint64_t>(high - low) + 1;
        uint64_t r = (static_cast<uint64_t>(rng_()) << 32 | rng_()) % span;
        return static_cast<int32_t>(low + static_cast<int64_t>(r));
      }
    }
  }

  void FillText(const TypeNode* t, Charstring* v) {
    int32_t min = t->Chars.MinSize;
    int32_t max = t->Chars.MaxSize ? *t->Chars.MaxSize : min + 6;
    int32_t n = min + Below(max - min + 1);
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
      if (t->TypeClass == tc_NumericString)
        s += "0123456789 "[Below(11)];
      else if (t->TypeClass == tc_IA5String)
        s += static_cast<char>(1 + Below(127));
      else
        s += static_cast<char>('A' + Below(26));
    }
    *v = Text(s.c_str());
  }

  std::mt19937 rng_;
};
