#pragma once
// A bound that a test may shorten, to show in seconds what takes a minute:
// each bound has an environment variable of its own, read for the tests
// only (docs/testing.md). It can only shorten the bound: a value that is not
// a whole number of milliseconds above 0 and below the bound leaves it.
// Header only, on the C library alone.
#include <cstdlib>

inline long long ShortenedForTests(const char* variable, long long boundMs) {
  const char* text = std::getenv(variable);
  char* end = nullptr;
  const long long ms = text != nullptr ? std::strtoll(text, &end, 10) : 0;
  if (ms <= 0 || ms >= boundMs || end == nullptr || *end != '\0') return boundMs;
  return ms;
}
