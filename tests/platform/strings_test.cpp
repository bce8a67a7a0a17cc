#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/Strings.h"

TEST(Strings, PositionsCountFromOne) {
  EXPECT_EQ(Pos("c", "abc"), 3);
  EXPECT_EQ(Pos("ab", "abab"), 1);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abcdef", 0, 2), "ab");    // index below 1 counts from 1
  EXPECT_EQ(Copy("abcdef", 5, 100), "ef");  // count past the end is cut
  EXPECT_EQ(Copy("abcdef", 7, 1), "");
  EXPECT_EQ(Copy("abcdef", 2, 0), "");
  EXPECT_EQ(Copy("abcdef", 2, -1), "");
}

TEST(Strings, TrimDropsBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x \n"), "  x");
  EXPECT_EQ(Trim("   "), "");
}

// C0, DEL and C1 (U+0080..U+009F) are control characters, C1 in UTF-8 or as
// one octet of 8-bit text; the other UTF-8 characters are not, though their
// octets may lie in 0x80..0x9F. Each is shown as one '?'.
TEST(Strings, ControlCharactersAreC0DelAndC1InEitherForm) {
  const struct {
    std::string text;
    bool control;
    std::string shown;
  } cases[] = {
      {"0010.g711", false, "0010.g711"},
      {"a\rb\n", true, "a?b?"},
      {"\x1b[2J\x7f", true, "?[2J?"},
      {"a\xc2\x9b" "b", true, "a?b"},  // U+009B in UTF-8
      {"a\x9b" "b", true, "a?b"},       // the same as one octet
      {"\xc2\x85\xc2\x80", true, "??"},
      {"\xc0\x8a", true, "?"},         // an LF written long
      {"\xd0\x90\xd0\x91", false, "\xd0\x90\xd0\x91"},  // Cyrillic, octets 0x90 and 0x91 inside
      {"\xc3\x80\xc2\xa0\xe2\x80\x9c", false, "\xc3\x80\xc2\xa0\xe2\x80\x9c"},
      {"\xe9t\xe9", false, "\xe9t\xe9"},  // Latin-1
      {"a\xc2", false, "a\xc2"},      // a cut sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlChar(c.text), c.control) << c.shown;
    EXPECT_EQ(ShownControlChars(c.text), c.shown) << c.shown;
  }
}

TEST(Strings, TextToIntegerFollowsTheClassLibrary) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},  // leading blanks are skipped
      {"42 ", false, 0},   // trailing ones are not
      {"-17", true, -17},
      {"+5", true, 5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"0X10", true, 16},
      {"x10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"$", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"abc", false, 0},
      {"\t5", false, 0},
  };
  for (const auto& c : cases) {
    int v = 1234;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99) << "'" << c.text << "'";
  }
  EXPECT_EQ(StrToInt("12"), 12);
  try {
    StrToInt("abc");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    EXPECT_EQ(e.TypeName(), "EConvertError");
  }
}

TEST(Strings, BytesToHexAndHexLine) {
  const uint8_t bytes[] = {0x30, 0x0A, 0xFF, 0x00, 0xab};
  struct Case {
    const void* bytes;
    size_t count;
    const char* separator;
    const char* hex;
  } cases[] = {
      {bytes, 5, "", "300AFF00AB"},
      {bytes, 5, " ", "30 0A FF 00 AB"},
      {bytes, 2, ", ", "30, 0A"},
      {bytes + 4, 1, " ", "AB"},
      {bytes, 0, " ", ""},
      {nullptr, 3, " ", ""},
      {bytes, 2, nullptr, "300A"},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesToHex(c.bytes, c.count, c.separator), c.hex) << c.hex;
  EXPECT_EQ(BytesToHex(bytes, 2), "300A");

  EXPECT_EQ(HexLine("ASN Packet from hardware #1: ", bytes, 2), "ASN Packet from hardware #1: [HEX: 30 0A]");
  EXPECT_EQ(HexLine("x: ", bytes, 0), "x: [HEX: ]");
  EXPECT_EQ(HexLine("x: ", bytes, -4), "x: [HEX: ]");
  EXPECT_EQ(HexLine("", bytes + 2, 3), "[HEX: FF 00 AB]");
}

TEST(Strings, NumbersCaseAndComparison) {
  EXPECT_EQ(IntToStr(-1234567890123LL), "-1234567890123");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
  EXPECT_EQ(UpperCase("install-S1"), "INSTALL-S1");
  EXPECT_EQ(LowerCase("RuN"), "run");
  EXPECT_TRUE(SameText("Common", "COMMON"));
  EXPECT_FALSE(SameText("Common", "Commons"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("abcd", "ABC"), 0);
  EXPECT_EQ(Format("%s=%d", "x", 5), "x=5");
  EXPECT_EQ(Format("%s", ""), "");
}

TEST(Strings, CommaTextReading) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V items;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a,b,c", {"a", "b", "c"}},
      {"a b  c", {"a", "b", "c"}},          // blanks separate too
      {" a , b ,c ", {"a", "b", "c"}},      // blanks around items are dropped
      {"a,,b", {"a", "", "b"}},             // two commas: an empty item
      {",a", {"", "a"}},
      {"a,", {"a"}},                        // a trailing comma adds nothing
      {"\"a b\",c", {"a b", "c"}},          // quotes keep blanks
      {"\"x,y\"", {"x,y"}},                 // and commas
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // doubled quote is one quote
      {"\"\"", {""}},
      {"\"open", {"open"}},                 // a missing closing quote ends at the end
      {"1=host:5,2=other:6", {"1=host:5", "2=other:6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommaTextToList(c.text), c.items) << "'" << c.text << "'";
}

TEST(Strings, CommaTextWritingRoundTrips) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ListToCommaText({}), "");
  EXPECT_EQ(ListToCommaText({""}), "\"\"");
  EXPECT_EQ(ListToCommaText({"a", "", "b"}), "a,,b");
  EXPECT_EQ(ListToCommaText({"a b", "c,d", "e\"f", "g"}), "\"a b\",\"c,d\",\"e\"\"f\",g");
  for (const V& v : {V{"a b", "c,d", "e\"f", "g"}, V{""}, V{"x", "y z"}, V{"a", "", "b"}})
    EXPECT_EQ(CommaTextToList(ListToCommaText(v)), v);
}
