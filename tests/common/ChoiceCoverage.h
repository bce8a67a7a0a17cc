// Which CHOICE alternatives a set of values takes, walked through their
// nodes: the generators of the round-trip tests must reach every alternative
// that matters, and a test says so instead of trusting the seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "protocol/MessageModule.h"

class ChoiceCoverage {
 public:
  // Records every alternative taken inside the value, at any depth.
  void Walk(const TypeNode* type, const void* value) {
    const TypeNode* t = Resolve(type);
    const char* v = static_cast<const char*>(value);
    switch (t->TypeClass) {
      case tc_SEQUENCE:
        visited_.insert(t);
        for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) {
          const Component& c = t->Struct.Components[i];
          if (c.Presence != cp_Mandatory) {
            int32_t present;
            std::memcpy(&present, v + c.Offset + c.PresentOffset, sizeof present);
            if (!present) continue;
          }
          Walk(c.Type, v + c.Offset);
        }
        return;
      case tc_CHOICE: {
        visited_.insert(t);
        uint32_t present = ASN1GetPresent(v);
        for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
          const Alternative& a = t->Choice.Alternatives[i];
          if (a.InterfaceTag != present) continue;
          taken_[t].insert(i);
          Walk(a.Type, v + t->Choice.UnionOffset);
        }
        return;
      }
      case tc_SEQUENCE_OF: {
        visited_.insert(t);
        SequenceOf list;
        std::memcpy(&list, v, sizeof list);
        for (const SequenceOfNode* n = list.head; n != nullptr; n = n->next)
          Walk(t->List.ElementType, SequenceOfNodeValue(n));
        return;
      }
      default:
        return;
    }
  }

  // The alternatives of the CHOICE that no walked value took, by name ("" when
  // every one was taken).
  std::string Missing(const TypeNode* choice) const {
    const TypeNode* t = Resolve(choice);
    std::string missing;
    auto found = taken_.find(t);
    for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) {
      if (found != taken_.end() && found->second.count(i)) continue;
      missing += missing.empty() ? "" : " ";
      missing += t->Choice.Alternatives[i].Name;
    }
    return missing;
  }

  // SEQUENCE, CHOICE and SEQUENCE OF nodes that some walked value held.
  const std::set<const TypeNode*>& Visited() const { return visited_; }

  static const TypeNode* Resolve(const TypeNode* t) {
    while (t->TypeClass == tc_TAGGED || t->TypeClass == tc_DEFINED)
      t = t->TypeClass == tc_TAGGED ? t->Tagged.BaseType : t->Ref.BaseType;
    return t;
  }

 private:
  std::map<const TypeNode*, std::set<uint32_t>> taken_;
  std::set<const TypeNode*> visited_;
};
