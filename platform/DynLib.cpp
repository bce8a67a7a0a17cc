#include "platform/DynLib.h"

#include <dlfcn.h>

#include "platform/FileUtils.h"
#include "platform/Strings.h"

std::string TDynamicLibrary::SharedObjectName(const std::string& dllName) {
  std::string name = ExtractFileName(dllName);
  if (name.size() >= 4 && SameText(name.substr(name.size() - 4), ".dll"))
    return name.substr(0, name.size() - 4) + ".so";
  return name;
}

bool TDynamicLibrary::Load(const std::string& dllName, std::initializer_list<const char*> requiredEntries) {
  return LoadFrom(ExecutableDir(), dllName, requiredEntries);
}

bool TDynamicLibrary::LoadFrom(const std::string& folder, const std::string& dllName,
                               std::initializer_list<const char*> requiredEntries) {
  Unload();
  lastError_.clear();
  path_ = folder.empty() ? SharedObjectName(dllName)
                        : IncludeTrailingPathDelimiter(folder) + SharedObjectName(dllName);
  if (path_[0] != '/') {
    lastError_ = "not an absolute path: " + path_;
    return false;
  }
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* err = dlerror();
    lastError_ = err ? err : "cannot load " + path_;
    return false;
  }
  for (const char* entry : requiredEntries) {
    if (!Entry(entry)) {
      lastError_ = std::string("missing entry point ") + entry + " in " + path_;
      Unload();
      return false;
    }
  }
  return true;
}

void* TDynamicLibrary::Entry(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void TDynamicLibrary::Unload() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}
