// Helpers shared by the protocol module's tests: texts, lists, hex, and the
// PER round trip through a memory buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"

// A heap text with the given mark ('T' temporary, 'V' variable).
inline Charstring Text(const char* s, char mark = 'T') {
  size_t n = std::strlen(s);
  Charstring t = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(n + 2)));
  t[0] = mark;
  std::memcpy(t + 1, s, n);
  return t;
}

// A temporary list of 32-bit elements.
inline SequenceOf Words(const TypeNode* list, std::initializer_list<int32_t> words) {
  SequenceOf l{};
  for (int32_t w : words) ListAppend(list, &l, &w);
  l.isVariable = 0;
  return l;
}

// The identifier the router sends: 1.1.1.1.1.1.1.1.
inline ObjectIdentifier RouterIdentifier() {
  ObjectIdentifier id = ObjectIdentifier_Make(1);
  for (int i = 1; i < 8; ++i) id = ObjectIdentifier_Concat(id, ObjectIdentifier_Make(1));
  return id;
}

inline std::string Hex(const uint8_t* p, size_t n) { return BytesToHex(p, n); }

inline std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string h;
  for (char c : hex)
    if (c != ' ') h += c;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The coder's owning buffer with the tests' byte-vector and hex forms.
class MemoryBuffer : public SmlBufOwner {
 public:
  using SmlBufOwner::Fill;
  void Fill(const std::vector<uint8_t>& octets) { Fill(octets.data(), octets.size()); }
  std::string Contents() {
    const std::span<const uint8_t> octets = Octets();
    return Hex(octets.data(), octets.size());
  }
};

// The value's PER encoding as hex; *code gets the encoder's result.
inline std::string EncodeHex(const TypeNode* type, const void* value, int* code) {
  MemoryBuffer out;
  out.get()->BeginWrite(out.get()->buf);
  *code = PEREncode(out.get(), type, value);
  out.get()->EndWrite(out.get()->buf);
  return out.Contents();
}
