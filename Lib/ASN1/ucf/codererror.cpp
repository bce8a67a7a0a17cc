// Error table, error hook and fatal exit of the coder.
#include "Lib/ASN1/ucf/codererror.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Turns numeric coder error codes into text and passes them to a replaceable handler. A code
// indexes the error table, whose entry gives a class and a message format; the class in turn
// indexes this array, so these strings must stay in the order of the class enum. ASN1Error packs
// its variable arguments and forwards them to the current hook, which by default prints one line
// to stderr and returns 0. The hook pointer is the only mutable state shared here. Fatal errors
// bypass the hook and end the process.
const char* const ErrorClassNames[5] = {
    "BASE ERROR", "INNER ERROR", "VALUE ERROR", "BUFFER ERROR", "DECODING ERROR",
};

// Index with a value from 0 to 15: byte 0xAF gives entries 10 and 15, 'a' and 'f'. There is no
// terminating zero, so the array must not be used as a C string.
const char ASN1HexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Shorthands for the table rows below; they are undefined right after it, since macros this short
// would replace the same letters in any later code.
#define I ecl_InnerError
#define V ecl_ValueError
#define D ecl_DecodingError

// The position of a row is its error code, so inserting or removing one renumbers all rows after
// it; the numbers in the comments are not checked. Callers must pass arguments that match the
// format: two strings for code 3, an int for code 39, one string for the other rows with a
// conversion. Some texts repeat, so the number matters: 47 and 83 share both class and message.
const ErrorTableEntry ErrorTable[ERROR_TABLE_SIZE] = {
    /*   0 */ {ecl_BaseError, "Ok"},
    /*   1 */ {I, "Can not be NULL pointer to %s"},
    /*   2 */ {I, "Can not be NULL pointer to name of %s"},
    /*   3 */ {I, "Can not be NULL pointer to %s function of %s"},
    /*   4 */ {I, "Can not be NULL type reference of %s"},
    /*   5 */ {I, "Unknown module tag default"},
    /*   6 */ {I, "Unknown module extension default"},
    /*   7 */ {I, "Unknown type class"},
    /*   8 */ {I, "Unknown tag class"},
    /*   9 */ {I, "Wrong initialization tag class of %s"},
    /*  10 */ {I, "Wrong initialization tag class number of %s"},
    /*  11 */ {I, "Unknown component presence of %s"},
    /*  12 */ {I, "Unknown alternative presence of CHOICE"},
    /*  13 */ {I, "Unknown offset presence of %s"},
    /*  14 */ {I, "Unknown tag kind of TAGGED"},
    /*  15 */ {I, "Wrong %s type size"},
    /*  16 */ {I, "Wrong %s ENUMERATED item index"},
    /*  17 */ {I, "Wrong ENUMERATED item flag"},
    /*  18 */ {I, "Wrong order of ENUMERATED items numbers"},
    /*  19 */ {I, "Wrong CHOICE alternatives tag index"},
    /*  20 */ {I, "Wrong OPEN fields tag index"},
    /*  21 */ {I, "Wrong number of CHOICE alternatives"},
    /*  22 */ {I, "Wrong number of OPEN fields"},
    /*  23 */ {I, "Wrong canonical order tags of %s"},
    /*  24 */ {I, "Wrong tags of %s components"},
    /*  25 */ {I, "Wrong implicit using of TAGGED"},
    /*  26 */ {I, "Wrong tags of CHOICE alternatives"},
    /*  27 */ {I, "Wrong extension marker flag of %s"},
    /*  28 */ {I, "Wrong extension marker of %s"},
    /*  29 */ {I, "Wrong extension group of %s"},
    /*  30 */ {I, "Wrong constraint bounds of %s"},
    /*  31 */ {I, "Wrong permitted alphabet of %s"},
    /*  32 */ {I, "None OPEN table identifier"},
    /*  33 */ {I, "OPEN type may be referenced to OPEN identifier"},
    /*  34 */ {I, "Open type has recursive structure"},
    /*  35 */ {V, "No value"},
    /*  36 */ {V, "Wrong %s value"},
    /*  37 */ {V, "Wrong %s length"},
    /*  38 */ {V, "Wrong present of %s value component"},
    /*  39 */ {V, "Wrong %d subidentifier of OBJECT IDENTIFIER value"},
    /*  40 */ {V, "Wrong subidentifiers number of OBJECT IDENTIFIER value"},
    /*  41 */ {V, "Wrong pointer to last component of %s value"},
    /*  42 */ {V, "Wrong NoOfItems of SET OF value"},
    /*  43 */ {V, "Wrong length of %s value"},
    /*  44 */ {V, "Wrong interface tag of CHOICE value"},
    /*  45 */ {V, "Wrong interface tag of OPEN value"},
    /*  46 */ {V, "Wrong ENUMERATED index"},
    /*  47 */ {V, "OPEN table identifier is not present"},
    /*  48 */ {V, "Wrong OPEN table identifier"},
    /*  49 */ {ecl_BufferError, "Small buffer read error"},
    /*  50 */ {D, "Too big %s"},
    /*  51 */ {D, "Wrong decoding end-of-contents"},
    /*  52 */ {D, "Wrong decoding length of %s"},
    /*  53 */ {D, "Wrong decoding empty BIT STRING"},
    /*  54 */ {D, "Wrong decoding unused bits of BIT STRING"},
    /*  55 */ {D, "Wrong decoding real value of length 1 octet"},
    /*  56 */ {D, "Unsupported decoding real base"},
    /*  57 */ {D, "Unsupported REAL decimal decoding"},
    /*  58 */ {D, "Wrong character string value"},
    /*  59 */ {D, "Wrong decoding tag class"},
    /*  60 */ {D, "Wrong decoding tag class number"},
    /*  61 */ {D, "Wrong decoding (not %s)"},
    /*  62 */ {D, "Wrong decoding form (not %s)"},
    /*  63 */ {D, "Read and content length is not equal"},
    /*  64 */ {D, "Wrong decoding ENUMERATED number"},
    /*  65 */ {D, "Wrong decoding alternative tag of CHOICE"},
    /*  66 */ {D, "Wrong decoding component tag of %s"},
    /*  67 */ {D, "Tag of SET already decoded"},
    /*  68 */ {D, "%s component not decoded"},
    /*  69 */ {D, "OPEN table identifier is not present"},
    /*  70 */ {D, "Wrong OPEN table identifier"},
    /*  71 */ {D, "Decoding absent component of %s do not support"},
    /*  72 */ {D, "Decoding absent alternative of CHOICE do not support"},
    /*  73 */ {D, "Wrong null byte"},
    /*  74 */ {D, "Too big %s"},
    /*  75 */ {D, "Wrong decoding length of %s"},
    /*  76 */ {D, "Wrong decoding real value of length 1 octet"},
    /*  77 */ {D, "Unsupported decoding real base"},
    /*  78 */ {D, "Unsupported REAL decimal decoding"},
    /*  79 */ {D, "Wrong character string value"},
    /*  80 */ {D, "Wrong bit field skip"},
    /*  81 */ {D, "Wrong root size of %s"},
    /*  82 */ {D, "Wrong fragmentation in %s value"},
    /*  83 */ {V, "OPEN table identifier is not present"},
    /*  84 */ {D, "Wrong OPEN table identifier"},
    /*  85 */ {D, "Decoding absent component of %s do not support"},
    /*  86 */ {D, "Decoding absent alternative of CHOICE do not support"},
    /*  87 */ {D, "Error when decoding integer from buffer"},
    /*  88 */ {D, "Error when decoding real from buffer"},
    /*  89 */ {D, "Error when decoding boolean from buffer"},
    /*  90 */ {D, "Error when decoding time or duration from buffer"},
    /*  91 */ {D, "Error when decoding character string from buffer"},
    /*  92 */ {D, "Error when decoding bit from buffer"},
    /*  93 */ {D, "Error when decoding bit string from buffer"},
    /*  94 */ {D, "Error when decoding octet from buffer"},
    /*  95 */ {D, "Error when decoding octet string from buffer"},
    /*  96 */ {D, "Error when decoding signal id from buffer"},
    /*  97 */ {D, "Error when decoding struct from buffer"},
    /*  98 */ {D, "Error when decoding choice or union from buffer"},
    /*  99 */ {D, "Error when decoding powerset from buffer"},
    /* 100 */ {D, "Error when decoding bag from buffer"},
    /* 101 */ {D, "Error when decoding string, powerset or object identifier from buffer"},
    /* 102 */ {D, "Error when decoding array from buffer"},
    /* 103 */ {D, "Error when decoding ref,oref or own from buffer"},
    /* 104 */ {D, "Error when decoding PId, userdef, C union, char * or void * from buffer"},
    /* 105 */ {D, "Unknown type node as input"},
    /* 106 */ {D, "Error when decoding start of signal parameter or variable"},
    /* 107 */ {D, "Error when decoding end of signal parameter or variable"},
    /* 108 */ {D, "Too deep nesting of %s value"},
    /* 109 */ {D, "Count of %s exceeds the remaining input"},
    /* 110 */ {D, "Too many %s items encoded in no bits"},
};

#undef I
#undef V
#undef D

// Set once before coding starts; atomic so that a late change is never torn.
static std::atomic<ErrorHook> currentHook{ASN1DefaultErrorHook};

// Returns the raw format with its conversions unexpanded. The fallback for a code outside the
// table has no conversion, so formatting it consumes no arguments.
const char* ASN1ErrorMessage(int code) {
  if (code < 0 || code >= ERROR_TABLE_SIZE) return "Unknown error";
  return ErrorTable[code].Message;
}

// A code outside the table is reported under the same class as code 0.
const char* ASN1ErrorClassName(int code) {
  if (code < 0 || code >= ERROR_TABLE_SIZE) return ErrorClassNames[ecl_BaseError];
  return ErrorClassNames[ErrorTable[code].Class];
}

// The result is whatever the hook returns. The default hook returns 0 and not the code, so a
// caller that must pass the failure on has to return the code itself. `code` is an int because
// va_start needs a last named parameter that default argument promotion leaves unchanged.
int ASN1Error(const char* name, int code, ...) {
  va_list args;
  va_start(args, code);
  // The hook pointer is read once, so a concurrent change affects later calls but not this one.
  // The hook gets the code as a uint8_t, so codes must stay within 0 to 255. The argument list
  // ends with this call, and a hook must not keep it.
  int result = currentHook.load(std::memory_order_relaxed)(name, static_cast<uint8_t>(code), args);
  va_end(args);
  return result;
}

// Null restores the default hook, which keeps the stored pointer non-null and lets ASN1Error call
// it unchecked. Relaxed ordering publishes the pointer alone: data that a new hook depends on must
// reach other threads by some other synchronisation.
void ASN1SetErrorHook(ErrorHook hook) {
  currentHook.store(hook != nullptr ? hook : ASN1DefaultErrorHook, std::memory_order_relaxed);
}

// Never returns null. Read it before setting a temporary hook, because the setter does not return
// the previous one.
ErrorHook ASN1GetErrorHook() { return currentHook.load(std::memory_order_relaxed); }

// For code 37, name "Foo" and argument "INTEGER" the line reads "VALUE ERROR 37 in Foo: Wrong
// INTEGER length". A null name prints as empty, since passing null to %s is undefined.
int ASN1DefaultErrorHook(const char* name, uint8_t code, va_list args) {
  std::fprintf(stderr, "%s %d in %s: ", ASN1ErrorClassName(code), code, name != nullptr ? name : "");
  // The table's formats are constant and hold at most one conversion.
  char text[512];
  // Formatting consumes the copy, so `args` still stands at its first argument for whoever passed
  // it in.
  va_list copy;
  va_copy(copy, args);
  ASN1Vsnprintf(text, sizeof text, ASN1ErrorMessage(code), copy);
  va_end(copy);
  // The expanded text is written as plain data; used as a format, a percent sign from an argument
  // would be read as a conversion.
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  return 0;
}

// Does not return, so callers need no recovery path after it. The format comes from the caller and
// not from the error table, and its arguments must match it.
void ASN1FatalError(const char* name, const char* format, ...) {
  std::fprintf(stderr, "FATAL ERROR in %s: ", name != nullptr ? name : "");
  char text[1024];
  va_list args;
  va_start(args, format);
  ASN1Vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  // Pushes the message out before the exit handlers run, in case stderr has been given a buffer.
  std::fflush(stderr);
  // Exit handlers and static destructors still run, but the stack is not unwound, so destructors
  // of the callers' local objects are skipped.
  std::exit(1);
}
