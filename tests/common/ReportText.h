// The coder's reports as texts, "name code message", recorded from its
// error hook: what two walks must report alike.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codererror.h"

namespace reporttext {

inline std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

inline int Record(const char* name, uint8_t code, va_list args) {
  char text[256];
  ASN1Vsnprintf(text, sizeof text, ASN1ErrorMessage(code), args);
  Reports().push_back(std::string(name) + " " + std::to_string(code) + " " + text);
  return 0;
}

// The hook records into Reports() while one lives.
class Recording {
 public:
  Recording() : previous_(ASN1GetErrorHook()) { ASN1SetErrorHook(Record); }
  ~Recording() { ASN1SetErrorHook(previous_); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  ErrorHook previous_;
};

}  // namespace reporttext
