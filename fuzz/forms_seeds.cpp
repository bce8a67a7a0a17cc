// Writes the seed corpus of fuzz_forms into a folder: for every form of
// the table, encodings drawn at and past its bounds, each a file of the two
// octets that pick the form and the encoding.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/common/CoderForms.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: forms_seeds FOLDER DRAWS\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int draws = std::atoi(argv[2]);
  const auto& all = forms::All();
  for (size_t k = 0; k < all.size(); ++k) {
    std::mt19937 rng(static_cast<uint32_t>(k));
    for (int i = 0; i < draws; ++i) {
      std::vector<uint8_t> octets = forms::Draw(all[k].type, rng);
      if (octets.size() > 4096) continue;
      const std::string path = folder + "/" + std::to_string(k) + "-" + std::to_string(i);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        std::perror(path.c_str());
        return 1;
      }
      const uint8_t pick[2] = {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
      std::fwrite(pick, 1, 2, f);
      if (!octets.empty()) std::fwrite(octets.data(), 1, octets.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
