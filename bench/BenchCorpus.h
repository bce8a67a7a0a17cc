// The benchmarks' corpus files: one packet a line, "NAME HEX"; blank lines
// and lines starting with '#' are skipped. Shared by our benchmark and
// asn1c's driver.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchcorpus {

struct Packet {
  std::string name;
  std::vector<uint8_t> octets;
};

inline std::vector<Packet> Load(const char* path) {
  std::ifstream in(path);
  std::vector<Packet> corpus;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Packet p;
    std::string hex;
    fields >> p.name >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      p.octets.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    corpus.push_back(std::move(p));
  }
  return corpus;
}

inline int64_t Octets(const std::vector<Packet>& corpus) {
  int64_t n = 0;
  for (const Packet& p : corpus) n += static_cast<int64_t>(p.octets.size());
  return n;
}

}  // namespace benchcorpus
