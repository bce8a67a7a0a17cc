#pragma once
// Run-time loading of a shared library by its Windows-style name. "name.dll"
// is loaded as name.so from the executable's folder, always by absolute path:
// a bare-name search through the loader's path could be hijacked.
#include <string>
#include <vector>

class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary() { Unload(); }
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Loads dllName from the executable's folder and checks that every required
  // entry point is there. A missing required entry counts as a missing
  // library (false). Loading while loaded unloads first. Only a regular file
  // that holds all that its ELF headers ask for reaches the loader (one cut
  // short would be mapped past its end), and only one whose dynamic table
  // defines every required entry: a library once mapped may stay mapped after
  // it is unloaded, and a later load of the same path would give it back in
  // place of the file moved in since.
  bool Load(const std::string& dllName, const std::vector<const char*>& requiredEntries = {});
  // The same from an explicit folder (with or without its trailing '/').
  bool LoadFrom(const std::string& folder, const std::string& dllName,
                const std::vector<const char*>& requiredEntries = {});

  // Address of an entry point, null when the library is not loaded or lacks it.
  void* Entry(const char* name) const;
  template <typename Fn>
  Fn EntryAs(const char* name) const {
    return reinterpret_cast<Fn>(Entry(name));
  }

  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }
  // Absolute path that was (or would have been) opened.
  const std::string& Path() const { return path_; }
  // Why the last Load failed ("" after success).
  const std::string& LastError() const { return lastError_; }
  // The required entry point the last Load found missing, if that was why.
  const std::string& MissingEntry() const { return missingEntry_; }

  // "name.dll" -> "name.so" (the extension compared case-insensitively); a
  // name without ".dll" is kept as it is.
  static std::string SharedObjectName(const std::string& dllName);

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string lastError_;
  std::string missingEntry_;
};
