#include "Lib/ASN1/ucf/codertypefacts.h"

#include <cstdint>
#include <vector>

namespace {

// Walks every node reachable from `root` once (type trees may be recursive).
bool ComputeHoldsOpen(const TypeNode* root) {
  std::vector<const TypeNode*> seen;
  std::vector<const TypeNode*> todo{root};
  auto push = [&](const TypeNode* t) {
    if (t == nullptr) return;
    for (const TypeNode* s : seen)
      if (s == t) return;
    todo.push_back(t);
  };
  while (!todo.empty()) {
    const TypeNode* t = todo.back();
    todo.pop_back();
    bool again = false;
    for (const TypeNode* s : seen) again = again || s == t;
    if (again) continue;
    seen.push_back(t);
    switch (t->TypeClass) {
      case tc_OPEN:
      case tc_OPEN_IDENTIFIER:
        return true;
      case tc_SEQUENCE:
      case tc_SET:
        for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) push(t->Struct.Components[i].Type);
        break;
      case tc_SEQUENCE_OF:
      case tc_SET_OF:
        push(t->List.ElementType);
        break;
      case tc_CHOICE:
        for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) push(t->Choice.Alternatives[i].Type);
        break;
      case tc_TAGGED:
        push(t->Tagged.BaseType);
        break;
      case tc_DEFINED:
      case tc_SELECTION:
      case tc_CONSTRAINED:
        push(t->Ref.BaseType);
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool ASN1TypeHoldsOpen(const TypeNode* type) {
  uint8_t facts = ASN1TypeFacts(type);
  if ((facts & tf_OpenKnown) == 0) {
    facts = tf_OpenKnown | (ComputeHoldsOpen(type) ? tf_HoldsOpen : 0);
    ASN1AddTypeFacts(type, facts);
  }
  return (facts & tf_HoldsOpen) != 0;
}
