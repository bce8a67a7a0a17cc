#include "app/Icommontransport.h"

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
