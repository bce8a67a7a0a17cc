#pragma once
// A scratch folder of the test's own, removed with all it holds.
#include <stdlib.h>

#include <filesystem>
#include <string>

class TTempFolder {
 public:
  // Makes /tmp/<prefix>-XXXXXX; Path() is empty when no folder could be made.
  explicit TTempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
