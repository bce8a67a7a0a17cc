// Error table, hook, fatal exit, assertions and the bounded formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "tests/Lib/ASN1/ucf/core/hookrecorder.h"

namespace {

// The samples go through the two accessor functions, while the loop after them reads ErrorTable
// directly. Classes do not follow from ranges of codes: 83 is a VALUE ERROR although 82 and 86 are
// DECODING ERRORs, so a new entry needs its class set explicitly.
TEST(ErrorTable, CodesKeepTheirClassesAndTexts) {
  struct Case {
    int code;
    const char* className;
    const char* text;
  } cases[] = {
      {0, "BASE ERROR", "Ok"},
      {1, "INNER ERROR", "Can not be NULL pointer to %s"},
      {3, "INNER ERROR", "Can not be NULL pointer to %s function of %s"},
      {13, "INNER ERROR", "Unknown offset presence of %s"},
      {34, "INNER ERROR", "Open type has recursive structure"},
      {35, "VALUE ERROR", "No value"},
      {39, "VALUE ERROR", "Wrong %d subidentifier of OBJECT IDENTIFIER value"},
      {45, "VALUE ERROR", "Wrong interface tag of OPEN value"},
      {48, "VALUE ERROR", "Wrong OPEN table identifier"},
      {49, "BUFFER ERROR", "Small buffer read error"},
      {50, "DECODING ERROR", "Too big %s"},
      {72, "DECODING ERROR", "Decoding absent alternative of CHOICE do not support"},
      {82, "DECODING ERROR", "Wrong fragmentation in %s value"},
      {83, "VALUE ERROR", "OPEN table identifier is not present"},
      {86, "DECODING ERROR", "Decoding absent alternative of CHOICE do not support"},
      {104, "DECODING ERROR", "Error when decoding PId, userdef, C union, char * or void * from buffer"},
      {107, "DECODING ERROR", "Error when decoding end of signal parameter or variable"},
      {108, "DECODING ERROR", "Too deep nesting of %s value"},
      {109, "DECODING ERROR", "Count of %s exceeds the remaining input"},
      {110, "DECODING ERROR", "Too many %s items encoded in no bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(ASN1ErrorClassName(c.code), c.className);
    EXPECT_STREQ(ASN1ErrorMessage(c.code), c.text);
  }
  // Every code has a text and a known class.
  for (int code = 0; code < ERROR_TABLE_SIZE; ++code) {
    // The class check is only an upper bound, so an entry whose class value lies above
    // ecl_DecodingError stops the test here.
    ASSERT_NE(ErrorTable[code].Message, nullptr) << code;
    ASSERT_LE(ErrorTable[code].Class, ecl_DecodingError) << code;
  }
}

TEST(ErrorHook, ReceivesEachErrorOnceWithItsArguments) {
  // The recorder clears the shared list and installs its hook for this scope; its destructor puts
  // the previous hook back, which the next test depends on.
  HookRecorder hook;
  ASN1Error("CHECK_VALUE_BOOLEAN", 36, "BOOLEAN");
  // The variadic arguments must match the conversions in the table text: code 39 holds %d and
  // takes an int, while 36 and 3 take strings.
  ASN1Error("CHECK_VALUE_OBJECT_IDENTIFIER", 39, 2);
  ASN1Error("CHECK_POINTER_TO_FUNCTION", 3, "ENUMERATED", "get value");
  // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
  // end if a report were lost.
  ASSERT_EQ(hook.errors().size(), 3u);
  EXPECT_EQ(hook.errors()[0].text, "Wrong BOOLEAN value");
  EXPECT_EQ(hook.errors()[1].text, "Wrong 2 subidentifier of OBJECT IDENTIFIER value");
  EXPECT_EQ(hook.errors()[2].text, "Can not be NULL pointer to ENUMERATED function of get value");
  EXPECT_EQ(hook.errors()[2].name, "CHECK_POINTER_TO_FUNCTION");
}

TEST(ErrorHook, DefaultWritesClassCodeNameAndMessage) {
  // Precondition for the captured text: a hook left installed by another test would take the
  // reports instead of stderr.
  ASSERT_EQ(ASN1GetErrorHook(), ASN1DefaultErrorHook);
  testing::internal::CaptureStderr();
  ASN1Error("SmlBufGetByte", 49);
  ASN1Error("CHECK_VALUE_BOOLEAN", 36, "BOOLEAN");
  std::string out = testing::internal::GetCapturedStderr();
  // The whole captured output is compared, so an extra line or a missing newline fails as well.
  EXPECT_EQ(out,
            "BUFFER ERROR 49 in SmlBufGetByte: Small buffer read error\n"
            "VALUE ERROR 36 in CHECK_VALUE_BOOLEAN: Wrong BOOLEAN value\n");
}

TEST(ErrorHook, NullRestoresTheDefault) {
  ErrorHook previous = ASN1GetErrorHook();
  ASN1SetErrorHook(nullptr);
  EXPECT_EQ(ASN1GetErrorHook(), ASN1DefaultErrorHook);
  ASN1SetErrorHook(previous);
}

TEST(CoderDeathTest, FatalErrorExitsWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors ^ and \n$ make the message the entire stderr output of the child process; the
  // second case below only looks for its text somewhere in the output.
  EXPECT_EXIT(ASN1FatalError("PERDecode", "PER decode procedure can't work in reverse order"),
              testing::ExitedWithCode(1),
              "^FATAL ERROR in PERDecode: PER decode procedure can't work in reverse order\n$");
  EXPECT_EXIT(ASN1FatalError("Malloc", "No memory for allocate"), testing::ExitedWithCode(1),
              "FATAL ERROR in Malloc: No memory for allocate");
}

TEST(CoderDeathTest, AssertionsStayOnAndMallocOfZeroStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Malloc(0), "Assertion failed: size > 0, file .*codercfg.cpp, line [0-9]+");
  // If ASN1_ASSERT expanded to nothing, the statement would return and the death test would fail.
  // The plus sign is escaped because the expected text is a regular expression.
  EXPECT_DEATH(ASN1_ASSERT(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3");
}

// Runs the formatter on a buffer filled with 'Z', so a terminator has to come from the formatter
// and not from a stray zero. The size must be from 1 to 128, the length of the local array.
std::string Format(uint32_t size, const char* format, ...) {
  char buffer[128];
  std::memset(buffer, 'Z', sizeof buffer);
  va_list args;
  va_start(args, format);
  int32_t n = ASN1Vsnprintf(buffer, size, format, args);
  va_end(args);
  // The result is the count of characters stored, not the length the full text would need:
  // 123456789 with size 8 gives 7, where the standard vsnprintf would return 9.
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer));
  return std::string(buffer, static_cast<size_t>(n));
}

TEST(Formatter, ConversionsFlagsAndLimits) {
  EXPECT_EQ(Format(8, "%d", 123456789), "1234567");
  EXPECT_EQ(Format(64, "%5d|", -12), "   -12|");
  // The width counts the sign and the zeros go after it: width 5 for -12 gives a minus sign, two
  // zeros and 12.
  EXPECT_EQ(Format(64, "%05d", -12), "-0012");
  EXPECT_EQ(Format(64, "%-5d|", -12), "-12   |");
  EXPECT_EQ(Format(64, "%x %X", -1, 0xAB), "ffffffff AB");
  // The lowest int is written as a subtraction because 2147483648 does not fit in an int. The
  // capital letters act like the small ones, so %O turns 9 into 11.
  EXPECT_EQ(Format(64, "%o %u %D %U %O", 8, 4000000000u, -2147483647 - 1, 7u, 9u),
            "10 4000000000 -2147483648 7 11");
  // %i is not a known conversion: it prints question marks and takes no argument, so the 5 is
  // still there for %d.
  EXPECT_EQ(Format(64, "%i%d", 5), "???????5");
  // With a precision given, the width adds no padding: %10.3s yields just "abc". A null string
  // prints as <NULL>.
  EXPECT_EQ(Format(64, "%.3s|%10.3s|%.0s|%s", "abcdef", "abcdef", "abc", nullptr), "abc|abc||<NULL>");
  EXPECT_EQ(Format(64, "%6s|%-6s|", "ab", "ab"), "    ab|ab    |");
  // Each star takes an int before the value itself: 4 is the width for 7, and 2 is the precision
  // for "xyz".
  EXPECT_EQ(Format(64, "%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy");
  EXPECT_EQ(Format(64, "%c%%%ld", 'Q', 42), "Q%42");
  // A format that ends inside a conversion prints a marker instead of reading past the terminator,
  // also when a width was already parsed.
  EXPECT_EQ(Format(64, "ab%"), "ab**end of format**");
  EXPECT_EQ(Format(64, "%5"), "**end of format**");
  EXPECT_EQ(Format(4, "%s", "abcdef"), "abc");
  // Called directly because Format could not check this case: with size 0 there is no room for a
  // terminator, and strlen would run through the 'Z' fill.
  EXPECT_EQ(ASN1Snprintf(nullptr, 0, "%d", 5), 0);
}

}  // namespace
