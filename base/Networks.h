#pragma once
// IPv4 addresses and networks as settings and parameter texts write them
// ("10.1.2.3", "10.1.2.0/24"), and comma lists of them: whom a server
// admits. Header only, on the C library alone: the server transport library
// reads its admission list with it, and the program and the plug-ins the
// lists their settings name.
#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

// A dotted IPv4 address of four decimal parts and nothing else: no name, no
// shortened or octal form. In host order.
inline bool ParseIPv4Address(const std::string& text, uint32_t& address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

struct TIPv4Network {
  uint32_t Base = 0;  // host order, the host bits clear
  uint32_t Mask = 0;
  bool Contains(uint32_t address) const { return (address & Mask) == Base; }
};

// An address (that address alone) or an address and a prefix length of 0 to
// 32 after "/"; the host bits of the address are not looked at.
inline bool ParseIPv4Network(const std::string& text, TIPv4Network& network) {
  const size_t slash = text.find('/');
  uint32_t address = 0;
  if (!ParseIPv4Address(text.substr(0, slash), address)) return false;
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::stoi(digits);
    if (prefix > 32) return false;
  }
  network.Mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
  network.Base = address & network.Mask;
  return true;
}

// The items of a comma list of addresses and networks, each without the
// blanks around it; a text of blanks alone is the empty list. False, with
// the first item that is neither (an empty one too) in bad: a list that
// cannot be read is never taken for a shorter one.
inline bool SplitNetworkList(const std::string& text, std::vector<std::string>& items, std::string& bad) {
  const auto trim = [](const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  items.clear();
  if (trim(text).empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    TIPv4Network network;
    if (!ParseIPv4Network(item, network)) {
      bad = item;
      items.clear();
      return false;
    }
    items.push_back(item);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}
