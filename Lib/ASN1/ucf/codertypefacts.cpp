#include "Lib/ASN1/ucf/codertypefacts.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

// Walks every node reachable from `root` once (type trees may be recursive).
// When none is an open node, none of the nodes reached holds one either, so
// the answer is kept in all of them: the walk is done once per tree, not
// once per node, and the first call of a coder stays cheap.
bool ComputeHoldsOpen(const TypeNode* root) {
  std::unordered_set<const TypeNode*> seen;
  std::vector<const TypeNode*> todo{root};
  while (!todo.empty()) {
    const TypeNode* t = todo.back();
    todo.pop_back();
    if (t == nullptr || !seen.insert(t).second) continue;
    if ((ASN1TypeFacts(t) & (tf_OpenKnown | tf_HoldsOpen)) == tf_OpenKnown) continue;  // known: none below
    switch (t->TypeClass) {
      case tc_OPEN:
      case tc_OPEN_IDENTIFIER:
        return true;
      case tc_SEQUENCE:
      case tc_SET:
        for (uint32_t i = 0; i < t->Struct.NumberOfComponents; ++i) todo.push_back(t->Struct.Components[i].Type);
        break;
      case tc_SEQUENCE_OF:
      case tc_SET_OF:
        todo.push_back(t->List.ElementType);
        break;
      case tc_CHOICE:
        for (uint32_t i = 0; i < t->Choice.NumberOfAlternatives; ++i) todo.push_back(t->Choice.Alternatives[i].Type);
        break;
      case tc_TAGGED:
        todo.push_back(t->Tagged.BaseType);
        break;
      case tc_DEFINED:
      case tc_SELECTION:
      case tc_CONSTRAINED:
        todo.push_back(t->Ref.BaseType);
        break;
      default:
        break;
    }
  }
  for (const TypeNode* t : seen) ASN1AddTypeFacts(t, tf_OpenKnown);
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
