#include "runtimes/logclient/SyslogMessage.h"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace logclient {

namespace {

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// The offset from UTC, in seconds, of the local time given by its parts.
long LocalOffset(int y, int m, int d, long long secondsOfDay) {
  tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = m - 1;
  parts.tm_mday = d;
  parts.tm_hour = static_cast<int>(secondsOfDay / 3600);
  parts.tm_min = static_cast<int>(secondsOfDay / 60 % 60);
  parts.tm_sec = static_cast<int>(secondsOfDay % 60);
  parts.tm_isdst = -1;
  time_t t = mktime(&parts);
  tm local{};
  if (t == static_cast<time_t>(-1) || !localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// RFC 3339 with milliseconds: the local date-time number with its offset,
// or the time now in UTC when the line has none.
std::string FormatTimestamp(double time) {
  char buf[64];
  if (time == 0.0 || !std::isfinite(time) || time < 1.0 || time > 2958465.0) {  // up to 9999-12-31
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
    return buf;
  }
  long long ms = std::llround(time * 86400000.0);
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  int y, m, d;
  CivilFromDays(days - 25569, y, m, d);
  long offset = LocalOffset(y, m, d, rest / 1000);
  long offsetMinutes = std::labs(offset) / 60;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%03lld%c%02ld:%02ld", y, m, d, rest / 3600000,
                rest / 60000 % 60, rest / 1000 % 60, rest % 1000, offset < 0 ? '-' : '+', offsetMinutes / 60,
                offsetMinutes % 60);
  return buf;
}

// A header field: printable US-ASCII without blanks, at most maxLength
// characters, "-" when empty.
std::string HeaderField(const char* text, size_t maxLength) {
  std::string field;
  for (const char* p = text ? text : ""; *p && field.size() < maxLength; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    field += c >= 33 && c <= 126 ? static_cast<char>(c) : '_';
  }
  return field.empty() ? "-" : field;
}

// An SD-PARAM value: '"', '\' and ']' escaped, bytes outside printable
// US-ASCII replaced, so the value stays valid UTF-8.
std::string ParamValue(const char* text) {
  std::string value;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c == ']') value += '\\';
    value += c >= 32 && c <= 126 ? static_cast<char>(c) : '_';
  }
  return value;
}

}  // namespace

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  return HeaderField(name, 255);
}

std::string Message(const std::string& host, double time, const char* processFileName, const char* moduleFileName,
                    const char* prefix, const char* text) {
  const char* process = processFileName ? processFileName : "";
  const char* module = moduleFileName ? moduleFileName : "";
  std::string message = "<14>1 ";
  message.append(FormatTimestamp(time)).append(" ");
  message.append(host).append(" ");
  message.append(HeaderField(process, 48)).append(" ");
  message.append(std::to_string(getpid())).append(" ");
  message.append(HeaderField(prefix, 32)).append(" ");
  if (*module && std::strcmp(module, process) != 0)
    message.append("[origin software=\"").append(ParamValue(module)).append("\"]");
  else
    message.append("-");
  if (text && *text) message.append(" ").append(text);
  return message;
}

}  // namespace logclient
