#pragma once
// Text helpers with the class library's conventions: character positions count
// from 1, a failed search gives 0, "blanks" are all characters up to ' '
// (blank and control characters), number texts convert with a default.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// 1-based position of the first occurrence of sub in s; 0 when absent or when
// sub is empty.
int Pos(std::string_view sub, std::string_view s);
// count characters from 1-based index1; an index below 1 counts from 1, a
// count below 1 or an index past the end gives the empty text.
std::string Copy(std::string_view s, int index1, int count);

// Remove leading and/or trailing blanks and control characters (<= ' ').
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Text to a 32-bit signed integer as the class library converts it: optional
// leading blanks, an optional sign, decimal digits, or hexadecimal digits after
// "$", "0x" or "x" (up to 32 bits, 0xFFFFFFFF reads as -1). Anything else
// (trailing characters, an empty text, a value out of range) is no number.
bool TryStrToInt(std::string_view s, int& value);
int StrToIntDef(std::string_view s, int def);
// Throws EConvertError "'<s>' is not a valid integer value" for no number.
int StrToInt(std::string_view s);

std::string IntToStr(long long value);
// Upper-case hexadecimal, at least digits digits.
std::string IntToHex(unsigned long long value, int digits);

// Two upper-case hexadecimal digits per byte, the separator between bytes;
// empty for no bytes or a null pointer.
std::string BytesToHex(const void* bytes, size_t count, const char* separator = "");
// "<prefix>[HEX: 30 0A]": the bytes blank-separated; no bytes for a length
// of 0 or below.
std::string HexLine(const std::string& prefix, const void* bytes, int32_t length);

// Control characters: those below ' ', DEL, and the C1 ones (U+0080..U+009F)
// whether written in UTF-8 or as one octet 0x80..0x9F of 8-bit text; other
// UTF-8 characters are none.
bool HasControlChar(std::string_view s);
// s with each control character shown as one '?', for a log line.
std::string ShownControlChars(std::string_view s);

// ASCII case conversion and comparison (the class library's plain variants).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 as a compares to b, case ignored.
int CompareText(std::string_view a, std::string_view b);

// printf-style formatting into a text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Comma text of a string list. Reading: items are separated by commas and/or
// blanks; blanks around items are dropped; an item that starts with a double
// quote runs to the closing quote, with "" standing for one quote, and may hold
// blanks and commas; two commas in a row give an empty item.
std::vector<std::string> CommaTextToList(std::string_view text);
// Writing: items joined by commas; an item holding a blank, a control
// character, a comma or a quote is written in double quotes with its quotes
// doubled; a list of one empty item is written "".
std::string ListToCommaText(const std::vector<std::string>& items);
