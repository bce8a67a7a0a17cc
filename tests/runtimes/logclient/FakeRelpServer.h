#pragma once
// A RELP server of the test's own on a free loopback port: it reads the
// client's frames with a parser of its own and answers each as its policy
// says (by default "200 OK" to everything), so a test can play a server that
// skips answers, never answers, or answers with bad frames. It keeps the
// text of every syslog message it answered "200 OK" to.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/NetTestUtil.h"

namespace relptest {

// One frame as the client sent it.
struct TFrame {
  std::string txnr, command, data;
};

// The answer frame "txnr rsp len data".
inline std::string Response(const std::string& txnr, const std::string& data) {
  return txnr + " rsp " + std::to_string(data.size()) + (data.empty() ? "" : " " + data) + "\n";
}

inline std::string OpenAnswer(const std::string& txnr) {
  return Response(txnr, "200 OK\nrelp_version=0\nrelp_software=fake\ncommands=syslog");
}

// The MSG part of an RFC 5424 message: what follows its seventh field.
inline std::string MessageText(const std::string& message) {
  size_t at = 0;
  for (int field = 0; field < 7; ++field) {
    at = message.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return message.substr(at);
}

class TFakeRelpServer {
 public:
  // What to send for a frame: the bytes of the answer, "" for none. n counts
  // the syslog frames of every session from 1 (0 for other commands).
  using TPolicy = std::function<std::string(const TFrame& frame, int n)>;

  // Ends an answer: the server closes the connection once it has sent it.
  static constexpr const char* kHangUp = "\x01hang up";

  static std::string AnswerAll(const TFrame& f, int) {
    if (f.command == "open") return OpenAnswer(f.txnr);
    return Response(f.txnr, f.command == "close" ? "" : "200 OK");
  }

  explicit TFakeRelpServer(TPolicy policy = AnswerAll) : policy_(std::move(policy)) {
    if (pipe(stop_) == 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TFakeRelpServer() {
    if (write(stop_[1], "x", 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  TFakeRelpServer(const TFakeRelpServer&) = delete;
  TFakeRelpServer& operator=(const TFakeRelpServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  // The texts of the syslog messages answered "200 OK", in their order.
  std::vector<std::string> Acknowledged() const {
    std::lock_guard<std::mutex> g(lock_);
    return acknowledged_;
  }
  int SyslogFrames() const { return syslogFrames_.load(); }
  int Sessions() const { return sessions_.load(); }
  // When each session's connection was taken, in order.
  std::vector<std::chrono::steady_clock::time_point> SessionStarts() const {
    std::lock_guard<std::mutex> g(lock_);
    return sessionStarts_;
  }

 private:
  void Serve() {
    int client = -1;
    std::string in;
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {client >= 0 ? client : listener_.Fd(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[0].revents) break;
      if (!p[1].revents) continue;
      if (client < 0) {
        client = listener_.Accept(0);
        in.clear();
        if (client >= 0) {
          std::lock_guard<std::mutex> g(lock_);
          sessionStarts_.push_back(std::chrono::steady_clock::now());
          ++sessions_;
        }
        continue;
      }
      char buf[65536];
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) {
        close(client);
        client = -1;
        continue;
      }
      in.append(buf, static_cast<size_t>(n));
      TFrame frame;
      bool closed = false;
      while (!closed && Next(in, frame)) closed = !Answer(client, frame);
      if (closed) {
        close(client);
        client = -1;
      }
    }
    if (client >= 0) close(client);
  }

  // false: the session ends here.
  bool Answer(int client, const TFrame& frame) {
    const int n = frame.command == "syslog" ? ++syslogFrames_ : 0;
    std::string answer = policy_(frame, n);
    const bool hangUp = answer.ends_with(kHangUp);
    if (hangUp) answer.resize(answer.size() - std::string(kHangUp).size());
    if (n > 0 && answer.starts_with(Response(frame.txnr, "200 OK"))) {
      std::lock_guard<std::mutex> g(lock_);
      acknowledged_.push_back(MessageText(frame.data));
    }
    if (!answer.empty()) nettest::SendAll(client, nettest::Bytes(answer));
    return frame.command != "close" && !hangUp;
  }

  // Takes one whole frame "txnr command len[ data]\n" off the front of in.
  static bool Next(std::string& in, TFrame& frame) {
    const size_t sp1 = in.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : in.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return false;
    size_t end = sp2 + 1;
    while (end < in.size() && in[end] >= '0' && in[end] <= '9') ++end;
    if (end == in.size()) return false;
    const size_t length = std::stoul(in.substr(sp2 + 1, end - sp2 - 1));
    const size_t data = end + (length > 0 ? 1 : 0);
    if (in.size() < data + length + 1) return false;
    frame = {in.substr(0, sp1), in.substr(sp1 + 1, sp2 - sp1 - 1), in.substr(data, length)};
    in.erase(0, data + length + 1);
    return true;
  }

  TPolicy policy_;
  nettest::Listener listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> acknowledged_;
  std::vector<std::chrono::steady_clock::time_point> sessionStarts_;
  std::atomic<int> syslogFrames_{0};
  std::atomic<int> sessions_{0};
};

}  // namespace relptest
