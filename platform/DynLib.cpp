#include "platform/DynLib.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/FileUtils.h"
#include "platform/Strings.h"

namespace {

// The end of a table of count entries of size octets at offset; false when
// it does not fit in 64 bits.
bool TableEnd(uint64_t offset, uint64_t count, uint64_t size, uint64_t& end) {
  uint64_t length = 0;
  return !__builtin_mul_overflow(count, size, &length) && !__builtin_add_overflow(offset, length, &end);
}

bool ReadAt(int fd, void* into, size_t size, uint64_t offset) {
  return pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// How many octets the native ELF headers of the file ask for: its header,
// program and section header tables and every segment's file part. 0 when
// it is no native ELF file (the loader gives its own reason then).
uint64_t ElfExtent(int fd, uint64_t fileSize) {
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(fd, ident, fileSize < EI_NIDENT ? fileSize : EI_NIDENT, 0)) return 0;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || (fileSize > EI_CLASS && ident[EI_CLASS] != ELFCLASS64)) return 0;
  Elf64_Ehdr header{};
  if (fileSize < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return sizeof header;
  uint64_t need = sizeof header;
  uint64_t end = 0;
  if (!TableEnd(header.e_phoff, header.e_phnum, header.e_phentsize, end)) return UINT64_MAX;
  need = std::max(need, end);
  if (header.e_shoff != 0) {
    if (!TableEnd(header.e_shoff, header.e_shnum, header.e_shentsize, end)) return UINT64_MAX;
    need = std::max(need, end);
  }
  if (need > fileSize || header.e_phentsize != sizeof(Elf64_Phdr)) return need;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!segments.empty() && !ReadAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
    return need;
  for (const Elf64_Phdr& segment : segments) {
    if (!TableEnd(segment.p_offset, 1, segment.p_filesz, end)) return UINT64_MAX;
    need = std::max(need, end);
  }
  return need;
}

// Empty when the loader can map the file whole or will refuse it itself;
// else why not. The loader maps a library's segments from the file: a page
// past the file's end ends the process (SIGBUS) when it is touched, and it
// waits on a FIFO for good.
std::string UnmappableReason(const std::string& path) {
  TFileKind kind = fkMissing;
  const int fd = OpenRegularFile(path, &kind);
  if (fd < 0) {
    // Missing or not readable: the loader's own text says so.
    if (kind == fkMissing || kind == fkRegular) return {};
    return std::string("not a regular file (") + FileKindText(kind) + ")";
  }
  struct stat st {};
  std::string reason;
  if (fstat(fd, &st) == 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t need = ElfExtent(fd, size);
    if (need > size)
      reason = "file cut short: " + std::to_string(size) + " octets, its ELF headers ask for " +
               (need == UINT64_MAX ? std::string("more than there can be") : std::to_string(need));
  }
  close(fd);
  return reason;
}

}  // namespace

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
  if (std::string why = UnmappableReason(path_); !why.empty()) {
    lastError_ = why;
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
