// The coder reports every failure through its error hook; the tests provoke
// thousands on purpose, so the hook stays silent here.
#include <cstdarg>

#include "Lib/ASN1/ucf/codererror.h"

namespace {
int Quiet(const char*, uint8_t, va_list) { return 0; }
const bool kQuiet = (ASN1SetErrorHook(Quiet), true);
}  // namespace
