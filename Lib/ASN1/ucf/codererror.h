// Coder error codes, their classes and texts, the process-wide error hook,
// the fatal exit and the bounded formatter.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef int32_t ErrorCode;

// Codes 0..107 keep their historical numbers; codes from 108 up are checks
// added by this implementation.
enum : ErrorCode {
  ec_SUCCESS = 0,
  ec_NULL_POINTER = 1,              // "Can not be NULL pointer to %s"
  ec_NULL_NAME = 2,                 // "Can not be NULL pointer to name of %s"
  ec_NULL_FUNCTION = 3,             // "Can not be NULL pointer to %s function of %s"
  ec_NULL_TYPE_REFERENCE = 4,       // "Can not be NULL type reference of %s"
  ec_UNKNOWN_TYPE_CLASS = 7,
  ec_UNKNOWN_TAG_CLASS = 8,
  ec_WRONG_TAG_CLASS = 9,
  ec_WRONG_TAG_NUMBER = 10,
  ec_UNKNOWN_COMPONENT_PRESENCE = 11,
  ec_UNKNOWN_ALTERNATIVE_PRESENCE = 12,
  ec_UNKNOWN_TAG_KIND = 14,
  ec_WRONG_TYPE_SIZE = 15,
  ec_WRONG_ENUM_ITEM_INDEX = 16,
  ec_WRONG_ENUM_ITEM_FLAG = 17,
  ec_WRONG_ENUM_ITEM_ORDER = 18,
  ec_WRONG_NUMBER_OF_ALTERNATIVES = 21,
  ec_WRONG_CANONICAL_ORDER = 23,
  ec_WRONG_COMPONENT_TAGS = 24,
  ec_WRONG_IMPLICIT_TAGGED = 25,
  ec_WRONG_ALTERNATIVE_TAGS = 26,
  ec_WRONG_EXTENSION_FLAG = 27,
  ec_WRONG_EXTENSION_MARKER = 28,
  ec_WRONG_EXTENSION_GROUP = 29,
  ec_WRONG_CONSTRAINT_BOUNDS = 30,
  ec_WRONG_ALPHABET = 31,
  ec_NO_OPEN_TABLE_IDENTIFIER = 32,
  ec_OPEN_REFERENCES_OPEN_IDENTIFIER = 33,
  ec_OPEN_RECURSIVE = 34,
  ec_NO_VALUE = 35,                 // "No value"
  ec_WRONG_VALUE = 36,              // "Wrong %s value"
  ec_WRONG_LENGTH = 37,             // "Wrong %s length"
  ec_WRONG_PRESENT = 38,            // "Wrong present of %s value component"
  ec_WRONG_SUBIDENTIFIER = 39,      // "Wrong %d subidentifier of OBJECT IDENTIFIER value"
  ec_WRONG_SUBIDENTIFIERS_NUMBER = 40,
  ec_WRONG_LAST_POINTER = 41,       // "Wrong pointer to last component of %s value"
  ec_WRONG_NO_OF_ITEMS = 42,
  ec_WRONG_LIST_LENGTH = 43,        // "Wrong length of %s value"
  ec_WRONG_CHOICE_TAG = 44,
  ec_WRONG_ENUMERATED_INDEX = 46,
  ec_OPEN_IDENTIFIER_ABSENT = 47,
  ec_WRONG_OPEN_IDENTIFIER = 48,
  ec_SMALL_BUFFER_READ = 49,        // "Small buffer read error"
  ec_WRONG_DECODING_ENUMERATED_NUMBER = 64,  // "Wrong decoding ENUMERATED number"
  ec_WRONG_DECODING_CHOICE_TAG = 65,         // "Wrong decoding alternative tag of CHOICE"
  ec_WRONG_NULL_BYTE = 73,
  ec_TOO_BIG = 74,                  // "Too big %s"
  ec_WRONG_DECODING_LENGTH = 75,    // "Wrong decoding length of %s"
  ec_WRONG_REAL_LENGTH_1 = 76,
  ec_UNSUPPORTED_REAL_BASE = 77,
  ec_UNSUPPORTED_REAL_DECIMAL = 78,
  ec_WRONG_CHARACTER_STRING = 79,
  ec_WRONG_BIT_FIELD_SKIP = 80,
  ec_WRONG_ROOT_SIZE = 81,          // "Wrong root size of %s"
  ec_WRONG_FRAGMENTATION = 82,      // "Wrong fragmentation in %s value"
  ec_DEC_OPEN_IDENTIFIER_ABSENT = 83,
  ec_DEC_WRONG_OPEN_IDENTIFIER = 84,
  ec_DEC_ABSENT_COMPONENT = 85,     // "Decoding absent component of %s do not support"
  ec_DEC_ABSENT_ALTERNATIVE = 86,
  ec_LAST_HISTORICAL = 107,
  // Checks of our own.
  ec_TOO_DEEP_NESTING = 108,        // "Too deep nesting of %s value" (DECODING ERROR)
  ec_COUNT_EXCEEDS_INPUT = 109,     // "Count of %s exceeds the remaining input" (DECODING ERROR)
  ec_TOO_MANY_EMPTY_ITEMS = 110,    // "Too many %s items encoded in no bits" (DECODING ERROR)
};

// Number of entries of ErrorTable (codes 0 .. ERROR_TABLE_SIZE - 1).
constexpr int ERROR_TABLE_SIZE = 111;

enum ErrorClass : uint8_t {
  ecl_BaseError = 0,      // "BASE ERROR"
  ecl_InnerError = 1,     // "INNER ERROR"
  ecl_ValueError = 2,     // "VALUE ERROR"
  ecl_BufferError = 3,    // "BUFFER ERROR"
  ecl_DecodingError = 4,  // "DECODING ERROR"
};

struct ErrorTableEntry {
  ErrorClass Class;
  const char* Message;  // may hold one "%s" or "%d"
};

extern const char* const ErrorClassNames[5];
extern const ErrorTableEntry ErrorTable[ERROR_TABLE_SIZE];

// The lower-case hexadecimal digits, 16 characters (no NUL is relied upon).
extern const char ASN1HexDigits[16];

// The hook receives the reporting name, the code as one octet and the
// message arguments. Its result is ignored by the coder.
typedef int (*ErrorHook)(const char* name, uint8_t code, va_list args);

// Reports `code` through the current hook; returns the hook's result.
int ASN1Error(const char* name, int code, ...);

// Replaces the process-wide hook (null restores the default).
void ASN1SetErrorHook(ErrorHook hook);
ErrorHook ASN1GetErrorHook();

// Writes "<class> <code> in <name>: <message>\n" to standard error.
int ASN1DefaultErrorHook(const char* name, uint8_t code, va_list args);

// Text of a code's message format and class name; out-of-range codes give
// "Unknown error" and "BASE ERROR".
const char* ASN1ErrorMessage(int code);
const char* ASN1ErrorClassName(int code);

// Writes "FATAL ERROR in <name>: <message>\n" to standard error and exits
// with status 1.
[[noreturn]] void ASN1FatalError(const char* name, const char* format, ...);

// Bounded formatter with the coder's own small set of conversions
// (d D u U o O x X s c %, flags - 0, width, precision, *, l). Returns the
// number of characters stored (never the length the full text would need).
int32_t ASN1Snprintf(char* buffer, uint32_t size, const char* format, ...);
int32_t ASN1Vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
