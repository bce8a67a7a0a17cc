// libFuzzer target: encodings of the hand-made types of every form the
// coder handles (tests/common/CoderForms.h). The first two octets pick the
// form, the rest is the encoding. The walks of the plans must agree with the
// walks along the nodes on it: the decoding's code, reports and value (also
// from a buffer of another kind and from one that refills), and for a value
// that decodes, the encoding's code, reports and octets, also with each of
// its words, flags, lengths and marks made wrong. Anything else, and every
// sanitizer report, is a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/CoderForms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  forms::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return -1;
  const auto& all = forms::All();
  const uint32_t pick = static_cast<uint32_t>(data[0]) << 8 | data[1];
  const forms::Form& form = all[pick % all.size()];
  const std::vector<uint8_t> octets(data + 2, data + size);
  const std::string d = forms::Disagreement(form, octets, 1 + pick / all.size() % 3, true);
  if (!d.empty()) {
    std::fprintf(stderr, "fuzz_forms: %s (%s): %s\n", form.name, form.type->Name, d.c_str());
    std::abort();
  }
  return 0;
}
