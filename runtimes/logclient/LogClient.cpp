// Remote log library: sends every log line it is offered as one syslog
// message (RFC 5424) over TCP, framed by octet counting (RFC 6587), to the
// "host:port" given as its parameter text.
//
// A line counts as taken only when a live connection has it: the whole frame
// was written to a connection that is not known to be broken. A background
// thread connects, watches the connection for the peer's close and connects
// again; while no connection is up every line is refused, so the module log
// writes it to its file. A caller never waits long: a frame that cannot be
// written within a short time drops the connection and the line is refused.
//
// Message: <14>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG with the
// facility user and the severity informational; APP-NAME is the process file
// name, MSGID the prefix ("-" for none), SD "-" unless the module file name
// differs from the process file name ([origin software="module"]), MSG the
// text as it is. TIMESTAMP is the line's local time with its offset from UTC,
// or the time of sending for lines without a time of their own.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "runtimes/logclient/LogClientAbi.h"

#define LOGCLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

// How long one line may wait for room on the stream before the connection
// counts as stuck.
constexpr int kSendLimitMs = 500;
constexpr int kConnectLimitMs = 3000;
constexpr int kFirstRetryMs = 100;
constexpr int kLastRetryMs = 2000;
// Upper bound of DLL_Initialize's wait for the first connection.
constexpr int kMaxInitialWaitMs = 10000;

// "host:port", "[v6-address]:port".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// ---- message text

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

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  return HeaderField(name, 255);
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

std::string Frame(const std::string& host, double time, const char* processFileName, const char* moduleFileName,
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
  return std::to_string(message.size()) + " " + message;
}

// ---- the connection

class TLogStream {
 public:
  TLogStream(std::string host, std::string port)
      : host_(std::move(host)), port_(std::move(port)), hostName_(HostName()) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TLogStream() {
    Stop();
    if (wake_ >= 0) close(wake_);
  }

  bool Ready() const { return wake_ >= 0; }

  // Starts the thread with every signal blocked: signals belong to the
  // program's own threads.
  void Start() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    worker_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void Stop() {
    stopping_ = true;
    Wake();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    live_ = false;
  }

  // Waits up to ms for the first connection attempt; true when connected.
  bool WaitFirstAttempt(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    firstAttemptDone_.wait_for(g, std::chrono::milliseconds(ms), [&] { return attempted_; });
    return live_;
  }

  bool Send(double time, const char* processFileName, const char* moduleFileName, const char* prefix,
            const char* text) {
    const std::string frame = Frame(hostName_, time, processFileName, moduleFileName, prefix, text);
    std::lock_guard<std::mutex> g(lock_);
    if (!live_) return false;
    // A close of the peer that has arrived is seen before the line is
    // given to a stream that nobody reads any more.
    pollfd p{fd_, POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return Broken();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendLimitMs);
    size_t done = 0;
    while (done < frame.size()) {
      ssize_t n = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd w{fd_, POLLOUT, 0};
        int left = RemainingMs(deadline);
        if (left > 0 && poll(&w, 1, left) > 0 && !(w.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
      }
      // Stuck or broken; a frame cut short spoils the stream for the rest.
      return Broken();
    }
    return true;
  }

 private:
  // Under lock_: no more lines for this connection; the thread closes it.
  bool Broken() {
    live_ = false;
    Wake();
    return false;
  }

  void Wake() {
    if (wake_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof one);
    (void)ignored;
  }

  void DrainWake() {
    uint64_t count;
    while (read(wake_, &count, sizeof count) > 0) {
    }
  }

  // Waits up to ms for a wake-up; false when stopping.
  bool Pause(int ms) {
    pollfd p{wake_, POLLIN, 0};
    poll(&p, 1, ms);
    DrainWake();
    return !stopping_;
  }

  // One connection attempt to every address of the host in turn.
  int Connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0 && !stopping_; a = a->ai_next) {
      fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      bool ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
      if (!ok && errno == EINPROGRESS) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
        int error = 0;
        socklen_t len = sizeof error;
        ok = poll(p, 2, kConnectLimitMs) > 0 && (p[0].revents & POLLOUT) &&
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      }
      if (!ok) {
        close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    return fd;
  }

  // Until the peer closes, the connection breaks or a sender gives it up.
  void Watch(int fd) {
    while (!stopping_) {
      pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) {
        DrainWake();
        std::lock_guard<std::mutex> g(lock_);
        if (!live_) return;
      }
      if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return;
      if (p[0].revents & POLLIN) {
        // A syslog server sends nothing; what comes is read and dropped.
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
      }
    }
  }

  void Run() {
    int retryMs = kFirstRetryMs;
    while (!stopping_) {
      int fd = Connect();
      {
        std::lock_guard<std::mutex> g(lock_);
        if (fd >= 0) {
          fd_ = fd;
          live_ = true;
        }
        attempted_ = true;
      }
      firstAttemptDone_.notify_all();
      if (fd < 0) {
        if (!Pause(retryMs)) break;
        retryMs = std::min(retryMs * 2, kLastRetryMs);
        continue;
      }
      retryMs = kFirstRetryMs;
      Watch(fd);
      std::lock_guard<std::mutex> g(lock_);
      live_ = false;
      close(fd_);
      fd_ = -1;
    }
  }

  const std::string host_, port_, hostName_;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread worker_;

  // Guards the connection: senders write whole frames under it, and only the
  // thread closes the descriptor, also under it.
  std::mutex lock_;
  std::condition_variable firstAttemptDone_;
  int fd_ = -1;
  bool live_ = false;
  bool attempted_ = false;
};

// Initialize and Finalize hold it exclusively, senders shared. A plain
// rwlock: it has no destructor, so the unload hook below may still take it
// when the static destructors have run (at exit they run first).
pthread_rwlock_t g_streamLock = PTHREAD_RWLOCK_INITIALIZER;

class TStreamLock {
 public:
  explicit TStreamLock(bool exclusive) {
    if (exclusive)
      pthread_rwlock_wrlock(&g_streamLock);
    else
      pthread_rwlock_rdlock(&g_streamLock);
  }
  ~TStreamLock() { pthread_rwlock_unlock(&g_streamLock); }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;
};

TLogStream* g_stream = nullptr;

void StopStream() {
  TStreamLock g(true);
  delete g_stream;
  g_stream = nullptr;
}

// The thread must not outlive the code it runs, should the library be
// unloaded without DLL_Finalize.
__attribute__((destructor)) void OnUnload() { StopStream(); }

}  // namespace

// value: how long, in milliseconds, to wait for the first connection, so
// that the first lines of a program already reach the server. true when a
// connection is up on return; without one the library keeps trying.
// No exception leaves an entry point: the callers are C.
LOGCLIENT_EXPORT bool DLL_Initialize(const char* params, int value) {
  StopStream();
  try {
    std::string host, port;
    if (!SplitHostPort(params ? params : "", host, port)) return false;
    auto stream = std::make_unique<TLogStream>(host, port);
    if (!stream->Ready()) return false;
    stream->Start();
    TLogStream* started = stream.get();
    TLogStream* other;  // one that a call at the same time may have started
    {
      TStreamLock g(true);
      other = g_stream;
      g_stream = stream.release();
    }
    delete other;
    TStreamLock g(false);
    return g_stream == started && started->WaitFirstAttempt(std::clamp(value, 0, kMaxInitialWaitMs));
  } catch (...) {
    return false;
  }
}

LOGCLIENT_EXPORT void DLL_Finalize(void) { StopStream(); }

LOGCLIENT_EXPORT bool DLL_MessageToLogServer(double time, const char* processFileName, const char* moduleFileName,
                                             const char* prefix, const char* text) {
  try {
    TStreamLock g(false);
    return g_stream && g_stream->Send(time, processFileName, moduleFileName, prefix, text);
  } catch (...) {
    return false;  // the line goes to the file
  }
}

// The typedefs of the ABI header are the contract; keep the entries in step.
static_assert(std::is_same_v<decltype(&DLL_Initialize), TLogClientInitialize>);
static_assert(std::is_same_v<decltype(&DLL_Finalize), TLogClientFinalize>);
static_assert(std::is_same_v<decltype(&DLL_MessageToLogServer), TLogClientMessage>);
