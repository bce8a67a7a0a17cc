#pragma once
// The module log's files below a folder, read back by the tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// How often part occurs in the files below folder/Logs.
inline size_t LogCount(const std::string& folder, const std::string& part) {
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder + "/Logs", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  }
  return n;
}
