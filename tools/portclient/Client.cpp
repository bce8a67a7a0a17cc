/*
 * Relays between lines of hex text and a TCP connection carrying TPKT frames. Connect opens the
 * socket; RunSession polls it together with the input and hands what it reads to a Session, which
 * sends each line as a frame and prints each received frame as hex. Unusable lines are reported
 * and skipped, while link trouble ends the session with a failure status. After the input ends,
 * the server is still read for a limited time.
 */
#include "tools/portclient/Client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/portclient/HexLine.h"
#include "tools/portclient/Tpkt.h"

namespace portclient {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is dropped rather than held in memory whole.
constexpr size_t kMaxLine = 4 * 1024 * 1024;

bool SendAll(int sock, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

class Session {
 public:
  Session(int sock, const Options& options, FILE* out, FILE* err)
      : sock_(sock), options_(options), out_(out), err_(err) {}

  // Handles the input read so far; false when the link failed.
  bool TakeInput(const char* data, size_t n, bool end) {
    // A read can end anywhere, so text after the last newline stays in line_ for the next call:
    // "03 0" followed by "1\n" is handled as the one line "03 01".
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') continue;
      if (!Append(data + from, i - from) || !EndLine()) return false;
      from = i + 1;
    }
    if (!Append(data + from, n - from)) return false;
    // A last line without a newline is still handled, be it one to send or one to report as too
    // long.
    if (end && (!line_.empty() || dropping_)) return EndLine();
    return true;
  }

  // Handles octets from the server; false when the session is over, with
  // the status in status_.
  bool TakeStream(const uint8_t* data, size_t n) {
    reader_.Feed(data, n);
    std::vector<uint8_t> payload;
    // One feed may complete several frames or none, so frames are taken until the reader wants
    // more.
    for (;;) {
      switch (reader_.Next(payload)) {
        case TpktReader::Result::kNeedMore:
          return true;
        case TpktReader::Result::kBadHeader: {
          auto h = reader_.BadHeader();
          std::fprintf(err_, "portclient: bad TPKT header from the server: %02X %02X %02X %02X\n", h[0], h[1],
                       h[2], h[3]);
          status_ = kLinkFailed;
          return false;
        }
        case TpktReader::Result::kFrame:
          std::fprintf(out_, "%s\n", ToHex(payload).c_str());
          std::fflush(out_);
          // An expect of 0 sets no limit. With 2, the second frame ends the session, and frames
          // already fed after it are not printed.
          if (options_.expect > 0 && ++printed_ >= options_.expect) {
            status_ = kDone;
            return false;
          }
          break;
      }
    }
  }

  // The server closed its side.
  int Closed() {
    if (reader_.Pending()) {
      std::fprintf(err_, "portclient: the server closed the connection inside a frame\n");
      return kLinkFailed;
    }
    return kDone;
  }

  int Status() const { return status_; }

 private:
  bool Append(const char* data, size_t n) {
    if (dropping_) return true;
    // The text so far is discarded and the rest ignored up to the newline, where EndLine reports
    // the line and clears the flag.
    if (line_.size() + n > kMaxLine) {
      dropping_ = true;
      line_.clear();
      return true;
    }
    line_.append(data, n);
    return true;
  }

  bool EndLine() {
    // Blank and skipped lines count too, so the number in a message matches the input.
    ++lineNo_;
    std::string line;
    // Leaves line_ empty for the next line, whichever way this one ends.
    line.swap(line_);
    if (dropping_) {
      dropping_ = false;
      std::fprintf(err_, "portclient: line %ld is too long, skipped\n", lineNo_);
      return true;
    }
    auto payload = ParseHexLine(line);
    if (!payload) {
      std::fprintf(err_, "portclient: line %ld is not hex, skipped\n", lineNo_);
      return true;
    }
    if (payload->empty()) return true;  // a blank line sends nothing
    if (payload->size() > kTpktMaxPayload) {
      std::fprintf(err_, "portclient: line %ld holds %zu octets, more than a TPKT frame carries, skipped\n",
                   lineNo_, payload->size());
      return true;
    }
    if (!SendAll(sock_, TpktFrame(*payload))) {
      std::fprintf(err_, "portclient: cannot send: %s\n", std::strerror(errno));
      status_ = kLinkFailed;
      return false;
    }
    return true;
  }

  int sock_;
  const Options& options_;
  FILE* out_;
  FILE* err_;
  TpktReader reader_;
  std::string line_;
  bool dropping_ = false;  // inside a line past kMaxLine
  long lineNo_ = 0;
  long printed_ = 0;
  int status_ = kDone;
};

}  // namespace

// Tries the addresses in the resolver's order until one connects. Judge success by the return
// value: error is filled even then, with the initial text or the failure of an earlier address.
int Connect(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  int sock = -1;
  error = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    sock = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock < 0) {
      error = std::strerror(errno);
      continue;
    }
    int rc;
    do {
      rc = connect(sock, a->ai_addr, a->ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) break;
    // Taken before close, which may change errno.
    error = std::strerror(errno);
    close(sock);
    sock = -1;
  }
  freeaddrinfo(list);
  if (sock >= 0) {
    // Each payload goes out as soon as its line is read.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return sock;
}

// Closes sock on the way out, so the caller must not use it afterwards; inFd is left open.
int RunSession(int sock, const Options& options, int inFd, FILE* out, FILE* err) {
  Session session(sock, options, out, err);
  bool inputOpen = true;
  Clock::time_point deadline{};
  std::vector<char> inBuf(64 * 1024);
  std::vector<uint8_t> netBuf(64 * 1024);
  int status = kDone;

  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {inFd, POLLIN, 0}};
    int timeout = -1;
    if (!inputOpen) {
      // The deadline is set once, when the input ends, and later frames do not move it: with
      // waitMs 500, a frame after 200 ms leaves at most 300 to wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    }
    // An input at its end would be reported ready on each poll and spin the loop, so only the
    // socket is watched from then on.
    int rc = poll(fds, inputOpen ? 2 : 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      std::fprintf(err, "portclient: poll: %s\n", std::strerror(errno));
      status = kLinkFailed;
      break;
    }
    // The server first: what it sent before a close is printed.
    if (fds[0].revents) {
      // Reached on a hang-up or error event too; the result of recv tells which case it is.
      ssize_t n = recv(sock, netBuf.data(), netBuf.size(), 0);
      // Starting over loses nothing, since poll reports input that is still unread again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(err, "portclient: connection lost: %s\n", std::strerror(errno));
        status = kLinkFailed;
        break;
      }
      if (n == 0) {
        status = session.Closed();
        break;
      }
      if (!session.TakeStream(netBuf.data(), static_cast<size_t>(n))) {
        status = session.Status();
        break;
      }
    }
    if (inputOpen && fds[1].revents) {
      ssize_t n = read(inFd, inBuf.data(), inBuf.size());
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the input just as end of file does, and the wait for the server begins.
      const bool end = n <= 0;
      if (!session.TakeInput(inBuf.data(), end ? 0 : static_cast<size_t>(n), end)) {
        status = session.Status();
        break;
      }
      if (end) {
        inputOpen = false;
        deadline = Clock::now() + std::chrono::milliseconds(options.waitMs);
      }
    }
  }
  close(sock);
  return status;
}

}  // namespace portclient
