/*
 * Converts between the system clock, calendar fields and a fractional day number, and prints the
 * time of day for log lines. LocalNow and DecodeDateTime both end in FromParts, which undoes the
 * offsets of the C library's tm fields. Only LocalNow applies a time zone; the day number is plain
 * arithmetic on the fields as given.
 */
#include "platform/DateTime.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdio>

namespace {

TLocalTime FromParts(const tm& parts, int millisecond) {
  TLocalTime t;
  t.Year = parts.tm_year + 1900;
  t.Month = parts.tm_mon + 1;
  t.Day = parts.tm_mday;
  t.Hour = parts.tm_hour;
  t.Minute = parts.tm_min;
  t.Second = parts.tm_sec;
  t.Millisecond = millisecond;
  return t;
}

}  // namespace

TLocalTime LocalNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm parts{};
  localtime_r(&secs, &parts);
  return FromParts(parts, static_cast<int>(tv.tv_usec / 1000));
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March here, which puts the leap day last, so January and February
  // belong to the year before: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

double EncodeDateTime(const TLocalTime& t) {
  // 1899-12-30 is 25569 days before 1970-01-01.
  long long days = DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) + 25569;
  double fraction = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second + t.Millisecond / 1000.0) / 86400.0;
  return static_cast<double>(days) + fraction;
}

TLocalTime DecodeDateTime(double value) {
  const long long msPerDay = 86400000;
  const long long ms = std::llround(value * static_cast<double>(msPerDay));
  long long days = ms / msPerDay, rest = ms % msPerDay;
  // Division truncates towards zero, so a time before the epoch borrows a day: -0.25 gives days 0
  // and rest -21600000, which become -1 and 64800000, 18:00 on 1899-12-29.
  if (rest < 0) rest += msPerDay, --days;
  // The number holds no zone: the C library's UTC calendar splits it.
  const time_t seconds = static_cast<time_t>((days - 25569) * 86400 + rest / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  return FromParts(parts, static_cast<int>(rest % 1000));
}

std::string FormatTimeStamp(const TLocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", t.Hour % 100, t.Minute % 100, t.Second % 100,
                t.Millisecond % 1000);
  return buf;
}
