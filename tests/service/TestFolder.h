#pragma once
// A scratch folder of the test's own that also serves as SCM_ROOT, and a wait
// on a condition with a generous limit.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

class TTestFolder {
 public:
  TTestFolder() {
    char pattern[] = "/tmp/muva-service-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("SCM_ROOT", (path_ + "/scm").c_str(), 1);
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string Scm() const { return path_ + "/scm"; }

 private:
  std::string path_;
};

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
