// Remote log library: sends every log line it is offered as one syslog
// message (RFC 5424) over RELP, the reliable event logging protocol (librelp),
// to the "host:port" given as its parameter text, and keeps each line until
// the server has acknowledged it.
//
// A line offered while a session is up is queued and the call returns at
// once; the library's thread sends the queue in order over one session at a
// time, connecting again in the background after a failure. A session is
// given up when the server does not answer within a few seconds or the
// connection breaks; then, and when the library is finalized, every line not
// known to be acknowledged goes back to the host through the handler set by
// DLL_SetReturnedLineHandler, and the host writes it to its file. A line may
// so be in both places, never in neither. Without a handler no line is taken.
//
// What librelp tells: relpCltSendSyslog returns once the frame is written,
// having waited until fewer than the window's count of frames were
// unanswered, and an error once the session is broken or timed out; which
// frames are unanswered it does not say, and destroying a client drops them
// silently. So the lines sent on a session are kept here, and as the server
// answers in the order of the commands (imrelp does), all but the last
// kWindow of them are acknowledged when a send returns. A close at the end
// that librelp reports no error for (its close is answered only after every
// frame before it) acknowledges the rest.
//
// Message: <14>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG with the
// facility user and the severity informational; APP-NAME is the process file
// name, MSGID the prefix ("-" for none), SD "-" unless the module file name
// differs from the process file name ([origin software="module"]), MSG the
// text as it is. TIMESTAMP is the line's local time with its offset from UTC,
// or the time of offering for lines without a time of their own.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

extern "C" {
#include <librelp.h>
}

#include "runtimes/logclient/LogClientAbi.h"

#define LOGCLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

// Frames librelp may have on the way unanswered: the most lines that can be
// at the server and in the file both when a session fails.
constexpr int kWindow = 32;
// How long the server may leave a frame unanswered, a write or a connection
// attempt take, before the session is given up; librelp counts whole seconds.
constexpr unsigned kAnswerLimitS = 2;
constexpr int kConnectLimitS = 2;
// Lines waiting for the session; more are refused and go to the file.
constexpr size_t kMaxQueuedLines = 4096;
constexpr size_t kMaxQueuedBytes = 8u << 20;
// How long DLL_Finalize goes on sending what is queued.
constexpr int kFlushLimitMs = 2000;
constexpr int kFirstRetryMs = 100;
constexpr int kLastRetryMs = 2000;
// Upper bound of DLL_Initialize's wait for the first session.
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

// The RFC 5424 text of one line.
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

// ---- the session

// One line as it was offered, and its message.
struct TLine {
  double time = 0.0;
  std::string prefix, text, message;
  size_t Bytes() const { return prefix.size() + text.size() + message.size(); }
};

// librelp calls its debug output unconditionally.
void NoDebugOutput(char*, ...) {}

class TRelpSender {
 public:
  TRelpSender(std::string host, std::string port, TLogClientReturnedLine giveBack, void* context)
      : host_(std::move(host)), port_(std::move(port)), hostName_(HostName()), giveBack_(giveBack),
        context_(context) {}
  ~TRelpSender() { Stop(); }
  TRelpSender(const TRelpSender&) = delete;
  TRelpSender& operator=(const TRelpSender&) = delete;

  // Sets up librelp and starts the thread with every signal blocked: signals
  // belong to the program's own threads.
  bool Start() {
    if (relpEngineConstruct(&engine_) != RELP_RET_OK) return false;
    relpEngineSetDbgprint(engine_, NoDebugOutput);
    relpEngineSetOnErr(engine_, OnError);
    relpEngineSetEnableCmd(engine_, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                           eRelpCmdState_Required);
    relpEngineSetShutdownImmdtPtr(engine_, &abandon_);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    worker_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
  }

  // Sends what is queued for a short while, closes the session and gives
  // back what the server has not acknowledged.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!stopping_) stopAt_ = Clock::now();
      stopping_ = true;
      live_ = false;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    GiveBack(window_);
    GiveBackQueued();
    if (engine_) relpEngineDestruct(&engine_);
  }

  // Waits up to ms for the first connection attempt; true when a session is up.
  bool WaitFirstAttempt(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return attempted_; });
    return live_;
  }

  // Queues the line for the session; false when none is up or the queue is
  // full. Never waits for the server.
  bool Offer(double time, const char* processFileName, const char* moduleFileName, const char* prefix,
             const char* text) {
    TLine line{time, prefix ? prefix : "", text ? text : "",
               Message(hostName_, time, processFileName, moduleFileName, prefix, text)};
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!live_ || queue_.size() >= kMaxQueuedLines || queuedBytes_ + line.Bytes() > kMaxQueuedBytes) return false;
      queuedBytes_ += line.Bytes();
      queue_.push_back(std::move(line));
    }
    changed_.notify_all();
    return true;
  }

 private:
  static void OnError(void* user, char*, char*, relpRetVal) {
    if (user) ++static_cast<TRelpSender*>(user)->errors_;
  }

  void Run() {
    try {
      Sessions();
    } catch (...) {
      // Out of memory: no session any more; Stop gives back what is held.
      std::lock_guard<std::mutex> g(lock_);
      live_ = false;
      attempted_ = true;
    }
  }

  void Sessions() {
    int retryMs = kFirstRetryMs;
    while (!Stopping()) {
      relpClt_t* client = Connect();
      {
        std::lock_guard<std::mutex> g(lock_);
        live_ = client && !stopping_;
        attempted_ = true;
      }
      changed_.notify_all();
      if (!client) {
        if (!Pause(retryMs)) break;
        retryMs = std::min(retryMs * 2, kLastRetryMs);
        continue;
      }
      retryMs = kFirstRetryMs;
      End(client, Serve(client));
    }
  }

  // A client with an open session, or null.
  relpClt_t* Connect() {
    relpClt_t* client = nullptr;
    if (relpEngineCltConstruct(engine_, &client) != RELP_RET_OK) return nullptr;
    relpCltSetTimeout(client, kAnswerLimitS);
    relpCltSetConnTimeout(client, kConnectLimitS);
    relpCltSetWindowSize(client, kWindow);
    relpCltSetUsrPtr(client, this);
    if (relpCltConnect(client, AF_UNSPEC, Text(port_), Text(host_)) == RELP_RET_OK) return client;
    Destroy(client, false);
    return nullptr;
  }

  // Sends the queue in order until the session fails (false) or the library
  // stops (true).
  bool Serve(relpClt_t* client) {
    for (;;) {
      TLine line;
      {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return !queue_.empty() || stopping_; });
        if (stopping_ && (queue_.empty() || Clock::now() - stopAt_ >= std::chrono::milliseconds(kFlushLimitMs)))
          return true;
        line = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= line.Bytes();
      }
      const relpRetVal sent = relpCltSendSyslog(client, Text(line.message), line.message.size());
      window_.push_back(std::move(line));
      if (sent != RELP_RET_OK) return false;
      // Fewer than kWindow frames were unanswered before this one went.
      while (window_.size() > static_cast<size_t>(kWindow)) window_.pop_front();
    }
  }

  // Ends the session: new lines go to the file from here on. A clean end
  // closes it and waits for the close to be answered; what is not known to be
  // acknowledged then is given back.
  void End(relpClt_t* client, bool clean) {
    {
      std::lock_guard<std::mutex> g(lock_);
      live_ = false;
    }
    if (Destroy(client, clean)) window_.clear();
    std::deque<TLine> back;
    back.swap(window_);
    GiveBack(back);
    GiveBackQueued();
  }

  // Destroys the client; a polite one closes its session first. true when
  // the close was answered without an error.
  bool Destroy(relpClt_t*& client, bool polite) {
    errors_ = 0;
    abandon_ = polite ? 0 : 1;  // librelp then waits for nothing
    relpEngineCltDestruct(engine_, &client);
    abandon_ = 0;
    return polite && errors_ == 0;
  }

  void GiveBackQueued() {
    std::deque<TLine> back;
    {
      std::lock_guard<std::mutex> g(lock_);
      back.swap(queue_);
      queuedBytes_ = 0;
    }
    GiveBack(back);
  }

  void GiveBack(std::deque<TLine>& lines) {
    for (const TLine& line : lines) giveBack_(context_, line.time, line.prefix.c_str(), line.text.c_str());
    lines.clear();
  }

  // Waits up to ms; false when stopping.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return !changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping_; });
  }

  bool Stopping() {
    std::lock_guard<std::mutex> g(lock_);
    return stopping_;
  }

  // librelp takes its texts unqualified.
  static unsigned char* Text(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

  std::string host_, port_;
  const std::string hostName_;
  const TLogClientReturnedLine giveBack_;
  void* const context_;
  std::thread worker_;

  // The thread's own, and librelp's while the thread is inside it.
  relpEngine_t* engine_ = nullptr;
  int abandon_ = 0;  // librelp's "shut down at once" flag
  int errors_ = 0;   // errors librelp reported since the count was cleared
  std::deque<TLine> window_;  // sent on this session, not known to be acknowledged

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TLine> queue_;  // taken, not sent yet
  size_t queuedBytes_ = 0;
  bool live_ = false;  // a session is up and takes lines
  bool attempted_ = false;
  bool stopping_ = false;
  Clock::time_point stopAt_;
};

// Initialize, Finalize and the handler's setting hold it exclusively, senders
// shared. A plain rwlock: it has no destructor, so the unload hook below may
// still take it when the static destructors have run (at exit they run
// first).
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

TRelpSender* g_stream = nullptr;
TLogClientReturnedLine g_giveBack = nullptr;
void* g_giveBackContext = nullptr;

// Lines offered from here on go to the file; the sender's end gives back
// what it holds.
void StopStream() {
  TRelpSender* stream;
  {
    TStreamLock g(true);
    stream = g_stream;
    g_stream = nullptr;
  }
  delete stream;
}

// The thread must not outlive the code it runs, should the library be
// unloaded without DLL_Finalize.
__attribute__((destructor)) void OnUnload() { StopStream(); }

}  // namespace

LOGCLIENT_EXPORT void DLL_SetReturnedLineHandler(TLogClientReturnedLine handler, void* context) {
  TStreamLock g(true);
  g_giveBack = handler;
  g_giveBackContext = context;
}

// value: how long, in milliseconds, to wait for the first session, so that
// the first lines of a program already reach the server. true when a session
// is up on return; without one the library keeps trying.
// No exception leaves an entry point: the callers are C.
LOGCLIENT_EXPORT bool DLL_Initialize(const char* params, int value) {
  StopStream();
  try {
    std::string host, port;
    if (!SplitHostPort(params ? params : "", host, port)) return false;
    std::unique_ptr<TRelpSender> stream;
    {
      TStreamLock g(false);
      if (!g_giveBack) return false;  // a line taken could not come back
      stream = std::make_unique<TRelpSender>(host, port, g_giveBack, g_giveBackContext);
    }
    if (!stream->Start()) return false;
    TRelpSender* started = stream.get();
    TRelpSender* other;  // one that a call at the same time may have started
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
    return g_stream && g_stream->Offer(time, processFileName, moduleFileName, prefix, text);
  } catch (...) {
    return false;  // the line goes to the file
  }
}

// The typedefs of the ABI header are the contract; keep the entries in step.
static_assert(std::is_same_v<decltype(&DLL_Initialize), TLogClientInitialize>);
static_assert(std::is_same_v<decltype(&DLL_Finalize), TLogClientFinalize>);
static_assert(std::is_same_v<decltype(&DLL_MessageToLogServer), TLogClientMessage>);
static_assert(std::is_same_v<decltype(&DLL_SetReturnedLineHandler), TLogClientSetReturnedLineHandler>);
