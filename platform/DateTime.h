#pragma once
// Local date and time with milliseconds, and the class library's date-time
// number (days since 30 December 1899, the time of day as the fraction).
#include <string>

struct TLocalTime {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

TLocalTime LocalNow();
// Days since 30 December 1899 plus the fraction of the day.
double EncodeDateTime(const TLocalTime& t);
// The inverse, to the millisecond.
TLocalTime DecodeDateTime(double value);
// "HH:NN:SS.ZZZ " (with the trailing blank): the stamp of log lines.
std::string FormatTimeStamp(const TLocalTime& t);
