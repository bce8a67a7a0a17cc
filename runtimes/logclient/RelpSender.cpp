#include "runtimes/logclient/RelpSender.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtimes/logclient/SyslogMessage.h"

namespace logclient {

namespace {

// What the client offers when it opens a session.
const char kOffers[] = "relp_version=0\nrelp_software=LogClient\ncommands=syslog";

// The limits as the notes say them.
const std::string kAnswerLimitText = std::to_string(kAnswerLimit.count()) + " s";
const std::string kStopLimitText = std::to_string(kStopLimit.count()) + " s";

void NoteTo(const THandlers& handlers, const std::string& target, const std::string& what) {
  if (handlers.note) handlers.note(handlers.noteContext, ("Remote log <" + target + ">: " + what).c_str());
}

}  // namespace

bool ParseTarget(const std::string& text, std::string& host, std::string& port, std::string& why) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    why = "no port (host:port expected)";
    return false;
  }
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    why = "no host (host:port expected)";
    return false;
  }
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    why = "port \"" + relp::Printable(port, 20) + "\" is not a number";
    return false;
  }
  if (port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    why = "port " + relp::Printable(port, 20) + " out of range (1 to 65535)";
    return false;
  }
  return true;
}

std::string TargetName(const std::string& text) { return relp::Printable(text, 200); }

void NoteUnused(const THandlers& handlers, const std::string& target, const std::string& why) {
  NoteTo(handlers, target, "not used: " + why + "; lines go to the log file");
}

TRelpSender::TRelpSender(std::string target, std::string host, std::string port, THandlers handlers)
    : target_(std::move(target)), hostName_(HostName()), handlers_(handlers),
      lookup_(std::move(host), std::move(port)) {}

TRelpSender::~TRelpSender() {
  Stop();
  if (wake_ >= 0) close(wake_);
}

bool TRelpSender::Start() {
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) return false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void TRelpSender::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!stopping_) stopAt_ = Clock::now();
    stopping_ = true;
    live_ = false;
  }
  changed_.notify_all();
  Wake();
  if (worker_.joinable()) worker_.join();
  GiveBackHeld();
}

bool TRelpSender::WaitFirstAttempt(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return attempted_; });
  return live_;
}

bool TRelpSender::Offer(double time, const char* processFileName, const char* moduleFileName, const char* prefix,
                        const char* text) {
  TLine line;
  line.time = time;
  line.prefix = prefix ? prefix : "";
  line.message = Message(hostName_, time, processFileName, moduleFileName, prefix, text);
  line.textAt = line.message.size() - (text ? std::strlen(text) : 0);
  bool wake;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!live_ || heldLines_ >= kMaxHeldLines || heldBytes_ + line.Bytes() > kMaxHeldBytes) return false;
    wake = queue_.empty();
    ++heldLines_;
    heldBytes_ += line.Bytes();
    queue_.push_back(std::move(line));
  }
  if (wake) Wake();
  return true;
}

void TRelpSender::Note(const std::string& what) const { NoteTo(handlers_, target_, what); }

void TRelpSender::Run() {
  try {
    Sessions();
  } catch (...) {
    // Out of memory: no session any more; Stop gives back what is held.
    std::lock_guard<std::mutex> g(lock_);
    live_ = false;
    attempted_ = true;
  }
}

void TRelpSender::Sessions() {
  int retryMs = kFirstRetryMs;
  int sessionPauseMs = kFirstRetryMs;
  bool noted = false;  // the failure since the last session is told
  while (!Stopping()) {
    relp::TLink link(wake_, [this] { return Stopping(); });
    std::string why;
    bool live = Open(link, why);
    {
      std::lock_guard<std::mutex> g(lock_);
      live = live_ = live && !stopping_;
      attempted_ = true;
    }
    changed_.notify_all();
    int pauseMs = retryMs;
    if (live) {
      const auto upAt = Clock::now();
      Note("session up, lines go to the server");
      noted = false;
      bool atStop = false;
      const bool failed = !Serve(link, why, atStop);
      {
        std::lock_guard<std::mutex> g(lock_);
        live_ = false;
      }
      link.Close();
      // What the session held goes to the file before the line saying why:
      // the file keeps the order of time.
      GiveBackHeld();
      if (failed && atStop) Note("given up at the stop: " + why + "; the lines not answered go to the log file");
      if (failed && !atStop) Note("given up: " + why + "; lines go to the log file until a session is up again");
      noted = noted || failed;
      // A session that ends soon after it came up waits twice as long as the
      // one before: the lines it carried, its own note among them, must not
      // bring the next one at once.
      if (Clock::now() - upAt >= kSteadySession) sessionPauseMs = kFirstRetryMs;
      pauseMs = sessionPauseMs;
      sessionPauseMs = std::min(sessionPauseMs * 2, kLastSessionPauseMs);
      retryMs = kFirstRetryMs;
    } else {
      if (!why.empty() && !noted) {
        Note("no session: " + why + "; lines go to the log file until one is up");
        noted = true;
      }
      retryMs = std::min(retryMs * 2, kLastRetryMs);
    }
    if (!Pause(pauseMs)) break;
  }
}

bool TRelpSender::Open(relp::TLink& link, std::string& why) {
  const TAddresses addresses = lookup_.Find(kLookupLimit, [this] { return Stopping(); }, why);
  if (!addresses || !link.Connect(addresses.get(), kConnectLimit, why)) return false;
  link.Send(relp::Frame(1, "open", kOffers));
  txnr_ = relp::NextTxnr(1);
  const auto deadline = Clock::now() + kAnswerLimit;
  for (;;) {
    relp::TFrame frame;
    std::string bad;
    const auto result = link.Reader().Next(frame, bad);
    if (result == relp::TReader::TResult::Bad) {
      why = "bad answer to the opening of the session (" + bad + ")";
      return false;
    }
    if (result == relp::TReader::TResult::Frame) {
      relp::TAnswer answer;
      if (frame.command != "rsp" || frame.txnr != 1 || !relp::ParseAnswer(frame.data, answer)) {
        why = "bad answer to the opening of the session (" + frame.command + " " + std::to_string(frame.txnr) + ")";
        return false;
      }
      if (answer.code != 200) {
        why = "the server refused the session (" + std::to_string(answer.code) + " " +
              relp::Printable(answer.text, 80) + ")";
        return false;
      }
      if (!relp::OffersCommand(answer.offers, "syslog")) {
        why = "the server takes no syslog messages";
        return false;
      }
      return true;
    }
    if (Stopping()) {
      why.clear();
      return false;
    }
    if (Clock::now() >= deadline) {
      why = "no answer to the opening of the session within " + kAnswerLimitText;
      return false;
    }
    if (!link.Pump(deadline, why)) return false;
  }
}

bool TRelpSender::Serve(relp::TLink& link, std::string& why, bool& atStop) {
  answeredAt_ = Clock::time_point::min();
  for (;;) {
    const auto now = Clock::now();
    bool flushOver;
    Clock::time_point stopAt;
    std::deque<TLine> taken;
    {
      std::lock_guard<std::mutex> g(lock_);
      atStop = stopping_;
      stopAt = stopAt_;
      flushOver = atStop && now - stopAt >= kFlushLimit;
      while (!flushOver && !queue_.empty() && onTheWay_.size() + taken.size() < kWindow) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    for (TLine& line : taken) {
      onTheWay_.push_back({txnr_, std::move(line), now});
      link.Send(relp::Frame(txnr_, "syslog", onTheWay_.back().line.message));
      txnr_ = relp::NextTxnr(txnr_);
    }
    const auto stopOver = stopAt + kStopLimit;
    if (atStop && onTheWay_.empty()) {
      Close(link, stopOver);
      return true;
    }
    auto deadline = Clock::time_point::max();
    if (!onTheWay_.empty()) {
      // From the last answer, or from the oldest line's send when every line
      // on the way went out after it.
      deadline = std::max(answeredAt_, onTheWay_.front().at) + kAnswerLimit;
      if (now >= deadline) {
        why = "no answer for " + kAnswerLimitText;
        return false;
      }
    }
    if (atStop) {
      if (now >= stopOver) {
        why = "no answer to every line within " + kStopLimitText;
        return false;
      }
      deadline = std::min(deadline, flushOver ? stopOver : stopAt + kFlushLimit);
    }
    if (!link.Pump(deadline, why) || !TakeAnswers(link, why)) return false;
  }
}

// Each answer settles its own line: "200" delivers it, any other code gives
// it back. Anything else from the server ends the session.
bool TRelpSender::TakeAnswers(relp::TLink& link, std::string& why) {
  for (;;) {
    relp::TFrame frame;
    std::string bad;
    const auto result = link.Reader().Next(frame, bad);
    if (result == relp::TReader::TResult::More) return true;
    if (result == relp::TReader::TResult::Bad) {
      why = "bad frame from the server (" + bad + ")";
      return false;
    }
    if (frame.command == "serverclose") {
      why = "the server closed the session";
      return false;
    }
    if (frame.command != "rsp") {
      why = "command \"" + frame.command + "\" from the server";
      return false;
    }
    const auto sent = std::find_if(onTheWay_.begin(), onTheWay_.end(),
                                   [&](const TSent& s) { return s.txnr == frame.txnr; });
    if (sent == onTheWay_.end()) {
      why = "an answer to no line on the way (" + std::to_string(frame.txnr) + ")";
      return false;
    }
    answeredAt_ = Clock::now();
    relp::TAnswer answer;
    const bool delivered = relp::ParseAnswer(frame.data, answer) && answer.code == 200;
    const TLine line = std::move(sent->line);
    onTheWay_.erase(sent);
    Release(line, !delivered);
  }
}

// Every line is settled: the close is a courtesy, awaited for a short while,
// and never past until.
void TRelpSender::Close(relp::TLink& link, Clock::time_point until) {
  const unsigned closing = txnr_;
  link.Send(relp::Frame(closing, "close", ""));
  const auto deadline = std::min(Clock::now() + kAnswerLimit, until);
  std::string why;
  while (Clock::now() < deadline) {
    relp::TFrame frame;
    std::string bad;
    const auto result = link.Reader().Next(frame, bad);
    if (result == relp::TReader::TResult::Bad) return;
    if (result == relp::TReader::TResult::Frame) {
      if ((frame.command == "rsp" && frame.txnr == closing) || frame.command == "serverclose") return;
      continue;
    }
    if (!link.Pump(deadline, why)) return;
  }
}

void TRelpSender::Release(const TLine& line, bool giveBack) {
  if (giveBack)
    handlers_.giveBack(handlers_.giveBackContext, line.time, line.prefix.c_str(), line.message.c_str() + line.textAt);
  std::lock_guard<std::mutex> g(lock_);
  --heldLines_;
  heldBytes_ -= line.Bytes();
}

// The lines on the way first: they were offered before the queued ones.
void TRelpSender::GiveBackHeld() {
  for (const TSent& sent : onTheWay_) Release(sent.line, true);
  onTheWay_.clear();
  std::deque<TLine> queued;
  {
    std::lock_guard<std::mutex> g(lock_);
    queued.swap(queue_);
  }
  for (const TLine& line : queued) Release(line, true);
}

bool TRelpSender::Pause(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return !changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

bool TRelpSender::Stopping() {
  std::lock_guard<std::mutex> g(lock_);
  return stopping_;
}

void TRelpSender::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
    // Already signalled as far as it can count: the thread wakes all the same.
  }
}

}  // namespace logclient
