#pragma once
// Parameter texts of the libraries' entry points ("host:port,NOTPKT=YES")
// and the texts they hand back in the caller's buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace paramtext {

inline std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The comma-separated items, each trimmed; empty items are kept.
inline std::vector<std::string> Items(const std::string &s) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    items.push_back(Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Copies text with its NUL into buf of *size bytes; *size becomes the bytes
// needed, NUL included. False, with nothing copied, when buf is missing or
// too small.
inline bool CopyOut(const std::string &text, char *buf, int32_t *size) {
  int32_t need = static_cast<int32_t>(text.size() + 1);
  if (!buf || *size < need) {
    *size = need;
    return false;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  *size = need;
  return true;
}

}  // namespace paramtext
