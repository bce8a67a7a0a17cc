#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/Exception.h"
#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "platform/Strings.h"

namespace {

// One process-wide lock: two objects on one file must not interleave their
// read-modify-write cycles (the profile functions were serialised too).
std::mutex& IniLock() {
  static std::mutex m;
  return m;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

struct IniText {
  std::vector<std::string> lines;  // without line ends
  std::string eol = "\n";
  bool utf8Mark = false;  // the file starts with one, and keeps it
  bool notText = false;   // read as no file: a write would destroy it
};

// The lines of a text that IniTextFault passes.
IniText SplitText(std::string all) {
  IniText t;
  // The mark that Windows editors put first would make the first section's
  // name another one.
  if (all.starts_with(kUtf8Mark)) {
    t.utf8Mark = true;
    all.erase(0, kUtf8Mark.size());
  }
  if (all.find("\r\n") != std::string::npos) t.eol = "\r\n";
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    size_t end = nl == std::string::npos ? all.size() : nl;
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    t.lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return t;
}

IniText LoadText(const std::string& fileName) {
  // Anything but a regular file reads as no file: a FIFO there would hold
  // the reader for good.
  std::string all;
  if (!ReadRegularFile(fileName, all)) return {};
  if (!IniTextFault(all).empty()) {
    IniText t;
    t.notText = true;
    return t;
  }
  return SplitText(std::move(all));
}

std::string JoinText(const IniText& t) {
  std::string all(t.utf8Mark ? kUtf8Mark : std::string_view());
  for (const auto& line : t.lines) {
    all += line;
    all += t.eol;
  }
  return all;
}

// False when the file took fewer than all of the octets.
bool WriteAll(int fd, const std::string& all) {
  size_t done = 0;
  while (done < all.size()) {
    ssize_t n = write(fd, all.data() + done, all.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SaveText(const std::string& fileName, const IniText& t) {
  if (t.notText) THROW_EXC(EIniFileException, "Unable to write to " + fileName + ": it is not text");
  // Written beside the program: never through a link nor into a FIFO in the
  // file's place, with its own mode.
  int fd = OpenOwnFile(fileName, O_WRONLY | O_TRUNC);
  bool ok = fd >= 0 && WriteAll(fd, JoinText(t));
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) THROW_EXC(EIniFileException, "Unable to write to " + fileName);
}

// "[name]" gives name; any other line nothing.
std::optional<std::string> SectionName(const std::string& line) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct KeyLine {
  std::string key;
  std::string value;
};

std::optional<KeyLine> ParseKey(const std::string& line) {
  std::string t = TrimLeft(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  KeyLine k{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
  if (k.key.empty()) return std::nullopt;
  const std::string& v = k.value;
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) k.value = v.substr(1, v.size() - 2);
  return k;
}

// Line range [first, end) of the first section named section, the header at
// first - 1; nullopt when there is no such section.
struct Range {
  size_t first;
  size_t end;
};

std::optional<Range> FindSection(const IniText& t, const std::string& section) {
  for (size_t i = 0; i < t.lines.size(); ++i) {
    auto name = SectionName(t.lines[i]);
    if (!name || !SameText(*name, section)) continue;
    size_t j = i + 1;
    while (j < t.lines.size() && !SectionName(t.lines[j])) ++j;
    return Range{i + 1, j};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const IniText& t, const Range& r, const std::string& ident) {
  for (size_t i = r.first; i < r.end; ++i) {
    auto k = ParseKey(t.lines[i]);
    if (k && SameText(k->key, ident)) return i;
  }
  return std::nullopt;
}

// Whether any line gives a section's key a value: a key above every
// section belongs to none and is never read.
bool SetsAKey(const IniText& t) {
  bool inSection = false;
  for (const std::string& line : t.lines) {
    if (SectionName(line)) inSection = true;
    else if (inSection && ParseKey(line)) return true;
  }
  return false;
}

// Replaces the key's value in place, or adds the key at the end of its
// section, or the section at the end of the text.
void SetValue(IniText& t, const std::string& section, const std::string& ident, const std::string& value) {
  auto r = FindSection(t, section);
  if (!r) {
    t.lines.push_back("[" + section + "]");
    t.lines.push_back(ident + "=" + value);
  } else if (auto i = FindKey(t, *r, ident)) {
    t.lines[*i] = ParseKey(t.lines[*i])->key + "=" + value;
  } else {
    // After the section's last non-blank line, so a blank separator stays.
    size_t at = r->end;
    while (at > r->first && Trim(t.lines[at - 1]).empty()) --at;
    t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(at), ident + "=" + value);
  }
}

}  // namespace

std::string IniTextFault(std::string_view text) {
  if (text.starts_with("\xFF\xFE")) return "UTF-16, little-endian: it starts FF FE";
  if (text.starts_with("\xFE\xFF")) return "UTF-16, big-endian: it starts FE FF";
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) return "a NUL octet at offset " + std::to_string(nul);
  return {};
}

TIniFileState ReadIniFileState(const std::string& fileName) {
  TIniFileState state;
  // A missing folder on the way is no file either, as on Windows.
  if (!ReadRegularFile(fileName, state.Text, &state.Kind) && errno != ENOENT && errno != ENOTDIR &&
      (state.Kind == fkRegular || state.Kind == fkMissing))
    state.ReadError = errno;
  return state;
}

std::string IniFileFault(const TIniFileState& state) {
  if (state.Kind != fkMissing && state.Kind != fkRegular)
    return std::string("is ") + FileKindText(state.Kind) + ", not a regular file";
  if (state.ReadError != 0) return "cannot be read: " + ErrorCodeText(ErrnoToWinError(state.ReadError));
  if (state.Kind != fkRegular) return {};
  if (state.Text.empty()) return "is empty";
  if (const std::string fault = IniTextFault(state.Text); !fault.empty())
    return "cannot be read as text (" + fault + ")";
  // Blank lines and comments alone (an "echo > file" slip, a file
  // commented out) would read as all defaults, as an empty one.
  if (!SetsAKey(SplitText(state.Text))) return "sets no key";
  return {};
}

std::string IniFileFault(const std::string& fileName) { return IniFileFault(ReadIniFileState(fileName)); }

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  auto r = FindSection(t, section);
  if (!r) return def;
  auto i = FindKey(t, *r, ident);
  if (!i) return def;
  return ParseKey(t.lines[*i])->value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const {
  std::string s = ReadString(section, ident, "");
  // The class library turns a leading "0x" into its own "$" hex marker.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  return StrToIntDef(s, def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  SetValue(t, section, ident, value);
  SaveText(fileName_, t);
}

bool TIniFile::CreateNew(std::span<const TIniValue> values) {
  IniText t;
  for (const TIniValue& v : values) SetValue(t, v.Section, v.Key, v.Value);
  std::lock_guard<std::mutex> g(IniLock());
  // O_EXCL follows no link; the mode is the program's own, whatever the umask.
  const int fd = open(fileName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnFileMode);
  if (fd < 0 && errno == EEXIST && FileKindOf(fileName_) == fkRegular) return false;
  bool ok = fd >= 0 && fchmod(fd, OwnFileMode) == 0 && WriteAll(fd, JoinText(t));
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) THROW_EXC(EIniFileException, "Unable to write to " + fileName_);
  return true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

std::string TIniFile::ReadKey(const TIniKey& key) const { return ReadString(key.Section, key.Key, key.Default); }

int TIniFile::ReadIntegerKey(const TIniKey& key) const {
  return ReadInteger(key.Section, key.Key, StrToIntDef(key.Default, 0));
}

bool TIniFile::ReadBoolKey(const TIniKey& key) const { return ReadBool(key.Section, key.Key, StrToIntDef(key.Default, 0) != 0); }

void TIniFile::WriteKeys(std::span<const TIniKey> keys, const std::function<std::string(size_t row)>& inUse) {
  for (size_t row = 0; row < keys.size(); ++row)
    WriteString(keys[row].Section, keys[row].Key, keys[row].Written != nullptr ? keys[row].Written : inUse(row));
}

TKeyVerdict TKeyChanges::Judge(const TIniKey& key, const std::string& name, TKeyReading reading, bool differs,
                               const std::string& read) {
  if (reading.First) return kvTake;
  if (reading.FileMissing) return kvHold;
  if (!differs || key.Applies == kaOnReload) {
    reported_.erase(name);
    return kvTake;
  }
  auto [it, fresh] = reported_.try_emplace(name, read);
  if (!fresh && it->second == read) return kvHold;
  it->second = read;
  return kvHoldAndReport;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  std::vector<std::string> keys;
  auto r = FindSection(t, section);
  if (!r) return keys;
  for (size_t i = r->first; i < r->end; ++i) {
    auto k = ParseKey(t.lines[i]);
    if (!k) continue;
    bool seen = false;
    for (const auto& have : keys) seen = seen || SameText(have, k->key);
    if (!seen) keys.push_back(k->key);
  }
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  std::vector<std::string> names;
  for (const auto& line : t.lines) {
    auto name = SectionName(line);
    if (!name) continue;
    bool seen = false;
    for (const auto& have : names) seen = seen || SameText(have, *name);
    if (!seen) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> TIniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> out;
  for (const auto& key : ReadSection(section)) out.push_back(key + "=" + ReadString(section, key, ""));
  return out;
}

bool TIniFile::SectionExists(const std::string& section) const { return !ReadSection(section).empty(); }

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  for (const auto& key : ReadSection(section))
    if (SameText(key, ident)) return true;
  return false;
}

void TIniFile::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  bool changed = false;
  while (auto r = FindSection(t, section)) {
    t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(r->first - 1),
                  t.lines.begin() + static_cast<std::ptrdiff_t>(r->end));
    changed = true;
  }
  if (changed) SaveText(fileName_, t);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  std::lock_guard<std::mutex> g(IniLock());
  IniText t = LoadText(fileName_);
  auto r = FindSection(t, section);
  if (!r) return;
  auto i = FindKey(t, *r, ident);
  if (!i) return;
  t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(*i));
  SaveText(fileName_, t);
}
