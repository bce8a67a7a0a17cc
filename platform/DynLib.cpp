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

constexpr unsigned char kNativeData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// The file offset of size octets at a virtual address, where a loaded
// segment's file part holds them all; false when none does.
bool FileOffsetOf(const std::vector<Elf64_Phdr>& segments, uint64_t address, uint64_t size, uint64_t& offset) {
  for (const Elf64_Phdr& segment : segments) {
    uint64_t end = 0;
    if (segment.p_type != PT_LOAD || address < segment.p_vaddr ||
        !TableEnd(address - segment.p_vaddr, 1, size, end) || end > segment.p_filesz)
      continue;
    offset = segment.p_offset + (address - segment.p_vaddr);
    return true;
  }
  return false;
}

// count items of T at a virtual address, read from the file; false when the
// segments do not hold them or the file is shorter.
template <typename T>
bool ReadMapped(int fd, uint64_t fileSize, const std::vector<Elf64_Phdr>& segments, uint64_t address,
                uint64_t count, std::vector<T>& into) {
  uint64_t offset = 0, end = 0;
  if (!TableEnd(0, count, sizeof(T), end) || end > fileSize || !FileOffsetOf(segments, address, end, offset))
    return false;
  into.resize(count);
  return count == 0 || ReadAt(fd, into.data(), end, offset);
}

// How many symbols the dynamic table holds, from its hash table: the
// classic one gives it, the GNU one through its last chain. 0 when unknown.
uint64_t DynamicSymbolCount(int fd, uint64_t fileSize, const std::vector<Elf64_Phdr>& segments, uint64_t hash,
                            uint64_t gnuHash) {
  std::vector<uint32_t> words;
  if (hash != 0) return ReadMapped(fd, fileSize, segments, hash, 2, words) ? words[1] : 0;
  // nbuckets, symoffset, bloom words (64 bits each), bloom shift; then the
  // buckets and the chains.
  if (gnuHash == 0 || !ReadMapped(fd, fileSize, segments, gnuHash, 4, words)) return 0;
  const uint64_t buckets = gnuHash + 16 + uint64_t{words[2]} * 8, symbolOffset = words[1];
  std::vector<uint32_t> bucket;
  if (!ReadMapped(fd, fileSize, segments, buckets, words[0], bucket)) return 0;
  const uint64_t last = bucket.empty() ? 0 : *std::max_element(bucket.begin(), bucket.end());
  if (last < symbolOffset) return symbolOffset;
  const uint64_t chains = buckets + bucket.size() * 4;
  // A chain ends at a value with its low bit set; each is read in turn, at
  // most as many as the file has words.
  for (uint64_t index = last; index - symbolOffset < fileSize / 4; ++index) {
    if (!ReadMapped(fd, fileSize, segments, chains + (index - symbolOffset) * 4, 1, words)) return 0;
    if (words[0] & 1) return index + 1;
  }
  return 0;
}

// The names the library itself defines for others, as the loader reads them
// from its dynamic table; false when that table cannot be read.
bool ReadExportedNames(int fd, uint64_t fileSize, std::vector<std::string>& names) {
  Elf64_Ehdr header{};
  if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != kNativeData ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!segments.empty() && !ReadAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
    return false;
  const auto dynamic =
      std::find_if(segments.begin(), segments.end(), [](const Elf64_Phdr& p) { return p.p_type == PT_DYNAMIC; });
  if (dynamic == segments.end()) return false;
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (entries.empty() || !ReadAt(fd, entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic->p_offset))
    return false;
  uint64_t symbols = 0, strings = 0, stringsSize = 0, symbolSize = 0, hash = 0, gnuHash = 0;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    const uint64_t value = entry.d_un.d_val;
    switch (entry.d_tag) {
      case DT_SYMTAB: symbols = value; break;
      case DT_STRTAB: strings = value; break;
      case DT_STRSZ: stringsSize = value; break;
      case DT_SYMENT: symbolSize = value; break;
      case DT_HASH: hash = value; break;
      case DT_GNU_HASH: gnuHash = value; break;
      default: break;
    }
  }
  if (symbols == 0 || strings == 0 || symbolSize != sizeof(Elf64_Sym)) return false;
  std::vector<char> text;
  std::vector<Elf64_Sym> table;
  const uint64_t count = DynamicSymbolCount(fd, fileSize, segments, hash, gnuHash);
  if (count == 0 || !ReadMapped(fd, fileSize, segments, strings, stringsSize, text) ||
      !ReadMapped(fd, fileSize, segments, symbols, count, table))
    return false;
  for (const Elf64_Sym& symbol : table) {
    const unsigned binding = ELF64_ST_BIND(symbol.st_info), type = ELF64_ST_TYPE(symbol.st_info),
                   visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    const bool defined = symbol.st_shndx != SHN_UNDEF && type != STT_SECTION && type != STT_FILE;
    const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
    const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
    if (!defined || !global || !visible || symbol.st_name >= text.size()) continue;
    const char* name = text.data() + symbol.st_name;
    names.emplace_back(name, strnlen(name, text.size() - symbol.st_name));
  }
  return true;
}

// What the loader is not given: empty when it may map the file whole or
// will refuse it itself, else why not. The loader maps a library's segments
// from the file: a page past the file's end ends the process (SIGBUS) when it
// is touched, and it waits on a FIFO for good. A library once mapped may never
// leave again (NODELETE, or a unique symbol), and a later load of its path
// gives it back whatever file is there then: so a library that lacks one of
// the required entries, by what its dynamic table says, is never mapped:
// missingEntry names the first one it lacks.
std::string UnmappableReason(const std::string& path, const std::vector<const char*>& requiredEntries,
                             std::string& missingEntry) {
  TFileKind kind = fkMissing;
  const int fd = OpenRegularFile(path, &kind);
  if (fd < 0) {
    // Missing or not readable: the loader's own text says so.
    if (kind == fkMissing || kind == fkRegular) return {};
    return std::string("not a regular file (") + FileKindText(kind) + ")";
  }
  struct stat st {};
  std::string reason;
  std::vector<std::string> exported;
  if (fstat(fd, &st) == 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t need = ElfExtent(fd, size);
    if (need > size)
      reason = "file cut short: " + std::to_string(size) + " octets, its ELF headers ask for " +
               (need == UINT64_MAX ? std::string("more than there can be") : std::to_string(need));
    else if (!requiredEntries.empty() && need > 0 && ReadExportedNames(fd, size, exported))
      for (const char* entry : requiredEntries)
        if (std::find(exported.begin(), exported.end(), entry) == exported.end()) {
          missingEntry = entry;
          break;
        }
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

bool TDynamicLibrary::Load(const std::string& dllName, const std::vector<const char*>& requiredEntries) {
  return LoadFrom(ExecutableDir(), dllName, requiredEntries);
}

bool TDynamicLibrary::LoadFrom(const std::string& folder, const std::string& dllName,
                               const std::vector<const char*>& requiredEntries) {
  Unload();
  lastError_.clear();
  missingEntry_.clear();
  path_ = folder.empty() ? SharedObjectName(dllName)
                        : IncludeTrailingPathDelimiter(folder) + SharedObjectName(dllName);
  if (path_[0] != '/') {
    lastError_ = "not an absolute path: " + path_;
    return false;
  }
  if (std::string why = UnmappableReason(path_, requiredEntries, missingEntry_); !why.empty()) {
    lastError_ = why;
    return false;
  }
  if (!missingEntry_.empty()) {
    lastError_ = "missing entry point " + missingEntry_ + " in " + path_;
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
      missingEntry_ = entry;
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
