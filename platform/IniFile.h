#pragma once
// Ini file with the rules of the Windows profile files behind the class
// library's ini-file class: sections and keys compare case-insensitively,
// blanks around keys and values are dropped, a value in matching quotes loses
// them, the first of duplicate sections or keys wins, lines starting with ';'
// are comments. Every call reads the file anew and every write goes straight
// to the file, keeping its order, its comments, its line ends and a UTF-8
// byte-order mark at its start (which is no part of the first line).
// Anything but a regular file in its place (a FIFO, a device) reads as no
// file and is never written into: neither holds the caller. Nor is a file
// that is no text (IniTextFault), which a write would destroy.
//
// A reader lists its keys in a table of TIniKey rows: one place says each
// key's default, what a new file gets and when a change takes effect.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileUtils.h"

// Why text read from a settings file cannot be read as one: UTF-16 (by its
// byte-order mark, either order) or a NUL octet, which no editor's ANSI or
// UTF-8 file holds; "" for text.
std::string IniTextFault(std::string_view text);
// What stood at a settings file's name at one look: its kind and text as
// ReadRegularFile gives them, and the errno of a file that is there but
// could not be read (no permission, a read error); 0 otherwise.
struct TIniFileState {
  TFileKind Kind = fkMissing;
  std::string Text;
  int ReadError = 0;
  // Something stands there: a file made in its place would take its name.
  bool Exists() const { return Kind != fkMissing || ReadError != 0; }
  bool operator==(const TIniFileState&) const = default;
};
TIniFileState ReadIniFileState(const std::string& fileName);

// Why what stands at a settings file's name is not read, for the reader's
// line, which then keeps the values in use (the defaults at the start):
// "is a FIFO, not a regular file", "is a folder, not a regular file",
// "cannot be read: Access is denied (5)", "is empty" (a cut save, a "> file"
// slip: no settings to take), "cannot be read as text (UTF-16, ...)", "sets
// no key" (blank lines, comments and bare section names alone); "" for a
// text file that sets a key and for nothing.
std::string IniFileFault(const TIniFileState& state);
std::string IniFileFault(const std::string& fileName);

// When a changed value takes effect: at the next start, or when the file is
// read again while the program runs.
enum TKeyApplies : uint8_t { kaAtStart, kaOnReload };

struct TIniKey {
  const char* Section;
  const char* Key;
  const char* Default;  // what a missing key (or file) reads as
  const char* Written;  // what a new file gets; null: the value in use
  TKeyApplies Applies;
};

// What one reading of a file does with a key whose text gives another value
// than the one in use, by the key's row: the first reading takes every value;
// a later one takes a key that applies on reload and holds back one that
// applies at the start, reporting the change once (again only when the file
// says something else, or came back to the value in use and left it again).
// A file gone while the program runs says nothing of any key: every value in
// use is held, without a word.
enum TKeyVerdict : uint8_t { kvTake, kvHold, kvHoldAndReport };

struct TKeyReading {
  bool First;        // the reading at the start
  bool FileMissing;  // no file stood at the name
};

class TKeyChanges {
 public:
  // name tells one use of the key from another (a key read from several
  // numbered sections); read is the file's text, remembered to report each
  // change once.
  TKeyVerdict Judge(const TIniKey& key, const std::string& name, TKeyReading reading, bool differs,
                    const std::string& read);

 private:
  std::map<std::string, std::string> reported_;  // name -> the text last reported
};

// One value of a file made whole (TIniFile::CreateNew).
struct TIniValue {
  std::string Section;
  std::string Key;
  std::string Value;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  // The value, or def when the key (or the file) is missing. A key written
  // with an empty value reads as the empty text, not as def.
  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // Decimal, or hexadecimal after "0x" or "$"; def when missing or no number.
  int ReadInteger(const std::string& section, const std::string& ident, int def) const;
  // Read as an integer: non-zero is true.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // Replaces the key's value in place, or adds the key at the end of its
  // section, or the section at the end of the file. Throws EIniFileException
  // when the file cannot be written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);  // "1" or "0"

  // A key of a table, read as above with the key's default.
  std::string ReadKey(const TIniKey& key) const;
  int ReadIntegerKey(const TIniKey& key) const;
  bool ReadBoolKey(const TIniKey& key) const;
  // Writes the keys in table order: each key's Written text, or the text
  // inUse gives for the key's row when Written is null.
  void WriteKeys(std::span<const TIniKey> keys, const std::function<std::string(size_t row)>& inUse);

  // Makes the file with these values (sections in the order they first come)
  // in one write, only when there is none: false, and nothing written, when
  // a file is there already (someone saved one meanwhile). Throws
  // EIniFileException when it cannot be written (a folder in its place).
  bool CreateNew(std::span<const TIniValue> values);

  // A section exists when it holds at least one key.
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  // The section's keys in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  // The section's lines as "key=value".
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);

 private:
  std::string fileName_;
};
