/*
 * Builds a recursive type for tests: the sequence's component points at the list and the list's
 * element is the sequence, so both names must be declared before either is defined; the append log
 * lives here too.
 */
#include "tests/common/dec_types.h"

namespace dectest {

std::vector<AppendCall>& AppendCalls() {
  static std::vector<AppendCall> calls;
  return calls;
}

struct Nest {
  SequenceOf kids;
};
static const Component kNestComps[1] = {
    {&yASN1_NestList, "kids", cp_Mandatory, 0, sizeof(SequenceOf), 0, nullptr, nullptr}};
const TypeNode yASN1_Nest = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Nest",
                             .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                             .Struct = {kNestComps, 1, nullptr, nullptr, nullptr, 0}};
const TypeNode yASN1_NestList = ListNode("yASN1_NestList", &yASN1_Nest, sizeof(Nest),
                                         AppendCopy<sizeof(Nest)>, 0, nullptr, 0);

}  // namespace dectest
