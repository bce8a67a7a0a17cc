#include "router/Uroutcodertext.h"

Charstring MakeCoderText(const std::string& text) {
  auto* block = static_cast<char*>(Value_Alloc(static_cast<uint32_t>(text.size() + 2)));
  block[0] = CHARSTRING_MARK_TEMPORARY;
  if (!text.empty()) std::memcpy(block + 1, text.data(), text.size());
  return block;
}
