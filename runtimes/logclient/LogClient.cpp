// Remote log library: sends every log line it is offered as one UDP datagram
// to the "host:port" given as its parameter text. The second argument of
// DLL_Initialize (500 from the module log) is accepted and not used.
//
// Datagram: process file name, module file name, prefix, time and text,
// separated by TAB characters; the time is "YYYY-MM-DD HH:NN:SS.ZZZ" local
// time, or empty for lines that carry no time stamp.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "runtimes/logclient/LogClientAbi.h"

#define LOGCLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_socket{-1};
std::mutex g_setupLock;  // Initialize and Finalize only

// "host:port", "[v6-address]:port".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty();
}

int OpenSocket(const std::string& params) {
  std::string host, port;
  if (!SplitHostPort(params, host, port)) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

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

std::string FormatTime(double time) {
  if (time == 0.0 || !std::isfinite(time) || std::fabs(time) > 3.0e6) return {};
  long long ms = std::llround(time * 86400000.0);
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int y, m, d;
  CivilFromDays(days - 25569, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02lld:%02lld:%02lld.%03lld", y, m, d, rest / 3600000,
                rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
  return buf;
}

const char* OrEmpty(const char* s) { return s ? s : ""; }

}  // namespace

LOGCLIENT_EXPORT bool DLL_Initialize(const char* params, int /*value*/) {
  std::lock_guard<std::mutex> g(g_setupLock);
  int fd = OpenSocket(OrEmpty(params));
  int old = g_socket.exchange(fd);
  if (old >= 0) close(old);
  return fd >= 0;
}

LOGCLIENT_EXPORT void DLL_Finalize(void) {
  std::lock_guard<std::mutex> g(g_setupLock);
  int old = g_socket.exchange(-1);
  if (old >= 0) close(old);
}

LOGCLIENT_EXPORT bool DLL_MessageToLogServer(double time, const char* processFileName, const char* moduleFileName,
                                             const char* prefix, const char* text) {
  int fd = g_socket.load();
  if (fd < 0) return false;
  std::string datagram;
  datagram.append(OrEmpty(processFileName)).append("\t");
  datagram.append(OrEmpty(moduleFileName)).append("\t");
  datagram.append(OrEmpty(prefix)).append("\t");
  datagram.append(FormatTime(time)).append("\t");
  datagram.append(OrEmpty(text));
  ssize_t n = send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(datagram.size());
}

// The typedefs of the ABI header are the contract; keep the entries in step.
static_assert(std::is_same_v<decltype(&DLL_Initialize), TLogClientInitialize>);
static_assert(std::is_same_v<decltype(&DLL_Finalize), TLogClientFinalize>);
static_assert(std::is_same_v<decltype(&DLL_MessageToLogServer), TLogClientMessage>);
