#include "app/Icommontransport.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex& FolderLock() {
  static std::mutex m;
  return m;
}
std::string& Folder() {
  static std::string f;
  return f;
}
}  // namespace

void SetRuntimeLibraryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(FolderLock());
  Folder() = folder;
}

std::string RuntimeLibraryFolder() {
  std::lock_guard<std::mutex> lk(FolderLock());
  return Folder();
}

bool LoadRuntimeLibrary(TDynamicLibrary& lib, const std::string& dllName,
                        std::initializer_list<const char*> requiredEntries) {
  std::string folder = RuntimeLibraryFolder();
  return folder.empty() ? lib.Load(dllName, requiredEntries) : lib.LoadFrom(folder, dllName, requiredEntries);
}

void KeepLibraryText(std::string& buf, int32_t reportedSize) {
  const int32_t len = std::clamp(reportedSize - 1, 0, static_cast<int32_t>(buf.size()));
  buf.resize(static_cast<size_t>(len));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
}
