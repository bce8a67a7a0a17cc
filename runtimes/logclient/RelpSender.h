#pragma once
// The remote log's session thread: lines offered while a session is up are
// queued and the call returns at once; the thread sends them in order over
// one RELP session at a time, at most kWindow of them unanswered, and
// connects again in the background after a failure.
//
// A line counts as delivered only on the server's own "200" answer to its
// frame. A session is given up when lines are on the way and the server has
// answered none for kAnswerLimit (the clock starts again at each answer, so
// a slow server that answers is kept and one that hangs is not), or when the
// connection breaks or the server breaks the protocol; then, for a line the
// server refused, and when the library stops, every line not answered goes
// back to the host through its handler, which writes it to the log file: a
// line may be in both places, never in neither.
//
// Between sessions the thread waits, the longer while sessions keep ending
// soon after they start, so that a server that ends each session after a
// line or two (each session's own notes being such lines) costs a few lines
// a minute.
//
// What the host is told through its note handler: a target it cannot use and
// why, at the start and after each session given up (once until the next
// session), a session up, and a session given up with its reason (at the
// stop, that no session follows).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "runtimes/logclient/Clock.h"
#include "runtimes/logclient/HostLookup.h"
#include "runtimes/logclient/LogClientAbi.h"
#include "runtimes/logclient/RelpLink.h"

namespace logclient {

// Frames on the way unanswered at most: the most lines that can be at the
// server and in the file both when a session is given up.
constexpr size_t kWindow = 32;
// How long lines on the way may wait for an answer to any of them, the
// opening of a session for its answer, a look-up of the host for the name
// server, and a connection attempt to each of the host's addresses for the
// connection.
constexpr auto kAnswerLimit = std::chrono::seconds(2);
constexpr auto kLookupLimit = std::chrono::seconds(2);
constexpr auto kConnectLimit = std::chrono::seconds(2);
// Lines held (queued and on the way); more are refused and go to the file.
// The bytes count the lines' texts and prefixes.
constexpr size_t kMaxHeldLines = 4096;
constexpr size_t kMaxHeldBytes = 8u << 20;
// How long the stop goes on sending what is queued, and the longest it waits
// for the server in all: the flush, then one answer limit for the lines still
// on the way. Those not answered then go to the file, however slowly the
// server still answers.
constexpr auto kFlushLimit = std::chrono::seconds(2);
constexpr auto kStopLimit = kFlushLimit + kAnswerLimit;
// The wait after a failed attempt: from the first, doubled up to the last.
constexpr int kFirstRetryMs = 100;
constexpr int kLastRetryMs = 2000;
// The wait after a session: from kFirstRetryMs, doubled after each session
// that ended sooner than kSteadySession after it came up, up to this.
constexpr int kLastSessionPauseMs = 30000;
constexpr auto kSteadySession = std::chrono::milliseconds(kLastSessionPauseMs);

// "host:port", "[v6-address]:port"; false with why.
bool ParseTarget(const std::string& text, std::string& host, std::string& port, std::string& why);

// The target as a log line names it.
std::string TargetName(const std::string& text);

struct THandlers {
  TLogClientReturnedLine giveBack = nullptr;
  void* giveBackContext = nullptr;
  TLogClientNote note = nullptr;
  void* noteContext = nullptr;
};

// Tells the host that the target is not used, and why.
void NoteUnused(const THandlers& handlers, const std::string& target, const std::string& why);

class TRelpSender {
 public:
  TRelpSender(std::string target, std::string host, std::string port, THandlers handlers);
  ~TRelpSender();
  TRelpSender(const TRelpSender&) = delete;
  TRelpSender& operator=(const TRelpSender&) = delete;

  // Starts the thread with every signal blocked: signals belong to the
  // program's own threads.
  bool Start();
  // Sends what is queued for a short while, closes the session and gives
  // back every line not answered; waits at most kStopLimit for the server.
  void Stop();
  // Waits up to ms for the first connection attempt; true when a session is up.
  bool WaitFirstAttempt(int ms);
  // Queues the line for the session; false when none is up or the bound is
  // reached. Never waits for the server.
  bool Offer(double time, const char* processFileName, const char* moduleFileName, const char* prefix,
             const char* text);

 private:
  // One line as it was offered: its message, whose end is the text.
  struct TLine {
    double time = 0.0;
    std::string prefix, message;
    size_t textAt = 0;
    size_t Bytes() const { return prefix.size() + message.size() - textAt; }
  };
  struct TSent {
    unsigned txnr;
    TLine line;
    Clock::time_point at;
  };

  void Note(const std::string& what) const;
  void Run();
  void Sessions();
  bool Open(relp::TLink& link, std::string& why);
  // false with why when the session is given up; atStop tells whether the
  // stop had begun.
  bool Serve(relp::TLink& link, std::string& why, bool& atStop);
  bool TakeAnswers(relp::TLink& link, std::string& why);
  void Close(relp::TLink& link, Clock::time_point until);
  void Release(const TLine& line, bool giveBack);
  void GiveBackHeld();
  bool Pause(int ms);
  bool Stopping();
  void Wake();

  const std::string target_, hostName_;
  const THandlers handlers_;
  THostLookup lookup_;
  int wake_ = -1;
  std::thread worker_;

  // The thread's own.
  std::deque<TSent> onTheWay_;  // sent on this session, not answered
  Clock::time_point answeredAt_;  // the last answer to a line on this session
  unsigned txnr_ = 1;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TLine> queue_;  // taken, not sent yet
  size_t heldLines_ = 0, heldBytes_ = 0;  // queued and on the way
  bool live_ = false;  // a session is up and takes lines
  bool attempted_ = false;
  bool stopping_ = false;
  Clock::time_point stopAt_;
};

}  // namespace logclient
