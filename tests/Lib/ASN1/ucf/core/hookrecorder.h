// Test helper: an error hook that records every report (name, code, text).
#pragma once

#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codererror.h"

struct ReportedError {
  std::string name;
  int code;
  std::string text;
};

inline std::vector<ReportedError>& RecordedErrors() {
  static std::vector<ReportedError> errors;
  return errors;
}

inline int RecordingHook(const char* name, uint8_t code, va_list args) {
  char text[256];
  ASN1Vsnprintf(text, sizeof text, ASN1ErrorMessage(code), args);
  RecordedErrors().push_back({name, code, text});
  return 0;
}

// Installs the recording hook for one scope.
struct HookRecorder {
  ErrorHook previous;
  HookRecorder() : previous(ASN1GetErrorHook()) {
    RecordedErrors().clear();
    ASN1SetErrorHook(RecordingHook);
  }
  ~HookRecorder() { ASN1SetErrorHook(previous); }
  const std::vector<ReportedError>& errors() const { return RecordedErrors(); }
};
