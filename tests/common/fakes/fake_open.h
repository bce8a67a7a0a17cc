#pragma once
// The state of a scripted library as the binding will load it (same path,
// same copy), reset for the test.
#include <dlfcn.h>

#include <string>

// MUVA_FAKE_DIR/<folder>/<file>, through its entry that gives the state;
// null when the library or the entry is missing.
template <typename State>
State* OpenFakeState(const std::string& folder, const std::string& file, const char* entry) {
  std::string path = std::string(MUVA_FAKE_DIR) + "/" + folder + "/" + file;
  void* h = dlopen(path.c_str(), RTLD_NOW);  // kept open: its state lives across the test
  if (!h) return nullptr;
  auto fn = reinterpret_cast<State* (*)()>(dlsym(h, entry));
  State* s = fn ? fn() : nullptr;
  if (s) *s = State{};
  return s;
}
