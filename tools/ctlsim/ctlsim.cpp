// ctlsim: one simulated hardware controller on loopback. It listens as a
// controller does, speaks TPKT-framed protocol messages, answers every version
// command with a version response of the same seq, plays a script once the
// link is up, answers the state read commands with scripts of their own when
// given, and records every packet it receives as one hex line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/MessageModule.h"
#include "tools/ctlsim/ctlsim_messages.h"
#include "tools/ctlsim/ctlsim_script.h"

namespace {
constexpr size_t kTpktHeader = 4;
constexpr size_t kMaxTpkt = 65535;

struct Options {
  int port = -1;
  std::string script;
  std::string record;
  std::string onStateFirst;  // script played on every state1_first command
  std::string onStateNext;   // script played on every state1_next command
};

// The scripts that answer the state read commands.
struct Replies {
  std::vector<ScriptStep> stateFirst;
  std::vector<ScriptStep> stateNext;
};

void Report(const std::string& text) {
  std::fprintf(stderr, "ctlsim: %s\n", text.c_str());
  std::fflush(stderr);
}

[[noreturn]] void Usage(const char* program, int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: %s --port P [--script FILE] [--record FILE] [--on-state-first FILE]\n"
               "          [--on-state-next FILE]\n"
               "  listens on 127.0.0.1:P (0: any free port, printed on standard output)\n"
               "  script lines: a packet as hex, a built-in name [seq], sleep MS, drop\n"
               "  --on-state-first, --on-state-next: a script (without drop) played each time\n"
               "    a state1_first or state1_next command arrives\n"
               "  built-ins: %s\n",
               program, BuiltinNames().c_str());
  std::exit(status);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") Usage(argv[0], 0);
    if (i + 1 >= argc) Usage(argv[0], 2);
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) Usage(argv[0], 2);
      o.port = static_cast<int>(p);
    } else if (arg == "--script") {
      o.script = value;
    } else if (arg == "--record") {
      o.record = value;
    } else if (arg == "--on-state-first") {
      o.onStateFirst = value;
    } else if (arg == "--on-state-next") {
      o.onStateNext = value;
    } else {
      Usage(argv[0], 2);
    }
  }
  if (o.port < 0) Usage(argv[0], 2);
  return o;
}

// The one link to the program: the reader owns the socket, the script and
// the version answers write to it.
class Link {
 public:
  void Up(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    fd_ = fd;
    ++ups_;
    changed_.notify_all();
  }
  void Down(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ == fd) fd_ = -1;
    changed_.notify_all();
  }
  // Waits for the first link.
  void WaitFirstUp() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return ups_ > 0; });
  }
  // Sends one packet framed as TPKT; waits for a link when there is none.
  bool Send(const Bytes& payload) {
    if (payload.size() > kMaxTpkt - kTpktHeader) return false;
    Bytes frame = {0x03, 0x00, static_cast<uint8_t>((payload.size() + kTpktHeader) >> 8),
                   static_cast<uint8_t>((payload.size() + kTpktHeader) & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return fd_ >= 0; });
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Closes the link and waits until the reader has seen it go.
  void Drop() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return fd_ >= 0; });
    ::shutdown(fd_, SHUT_RDWR);
    // The next link may be up before this thread wakes: a new link counts as
    // the old one gone.
    const uint64_t dropped = ups_;
    changed_.wait(g, [this, dropped] { return fd_ < 0 || ups_ != dropped; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int fd_ = -1;
  uint64_t ups_ = 0;
};

Link gLink;

bool ReadExact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void Record(const std::string& file, const Bytes& packet) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s\n", ToHex(packet).c_str());
    std::fclose(f);
  }
}

// Plays a reply on the reader's thread, so it goes out before anything the
// reader answers later.
void PlayReply(const std::vector<ScriptStep>& steps, const char* command) {
  if (steps.empty()) return;
  Report(std::string("answering ") + command);
  for (const ScriptStep& step : steps) {
    if (step.kind == ScriptStep::Sleep)
      std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
    else if (step.kind == ScriptStep::Send)
      gLink.Send(step.packet);
  }
}

// Reads packets until the link goes; answers the version commands and the
// state read commands that have a reply.
void Serve(int fd, const Options& options, const Replies& replies) {
  for (;;) {
    uint8_t header[kTpktHeader];
    if (!ReadExact(fd, header, sizeof header)) break;
    const size_t total = static_cast<size_t>(header[2]) << 8 | header[3];
    if (header[0] != 0x03 || total < kTpktHeader) {
      Report("not a TPKT header, closing the link");
      break;
    }
    Bytes packet(total - kTpktHeader);
    if (!packet.empty() && !ReadExact(fd, packet.data(), packet.size())) break;
    Record(options.record, packet);
    int32_t seq = 0;
    bool isVersion = false;
    int32_t acpCommand = -1;
    if (!InspectPacket(packet, &seq, &isVersion, &acpCommand)) {
      Report("received a packet that does not decode: " + ToHex(packet));
    } else if (isVersion) {
      gLink.Send(VersionResponse(seq));
    } else if (acpCommand == AcpCommandStateFirst) {
      PlayReply(replies.stateFirst, "state1_first");
    } else if (acpCommand == AcpCommandStateNext) {
      PlayReply(replies.stateNext, "state1_next");
    }
  }
}

void PlayScript(std::vector<ScriptStep> steps) {
  gLink.WaitFirstUp();
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
        break;
      case ScriptStep::Drop:
        Report("script: drop");
        gLink.Drop();
        break;
      case ScriptStep::Send:
        Report("script: " + step.text);
        gLink.Send(step.packet);
        break;
    }
  }
  Report("script done");
}
}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  MessageModule_Init();

  std::vector<ScriptStep> steps;
  if (!options.script.empty()) {
    std::string error;
    if (!LoadScript(options.script, &steps, &error)) {
      Report(error);
      return 2;
    }
  }
  Replies replies;
  for (auto [file, steps] : {std::pair{&options.onStateFirst, &replies.stateFirst},
                             std::pair{&options.onStateNext, &replies.stateNext}}) {
    if (file->empty()) continue;
    std::string error;
    if (!LoadScript(*file, steps, &error)) {
      Report(error);
      return 2;
    }
    // The reader plays a reply; it cannot wait for its own link to go.
    for (const ScriptStep& step : *steps) {
      if (step.kind == ScriptStep::Drop) {
        Report(*file + ": a reply cannot drop the link");
        return 2;
      }
    }
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    Report("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  std::printf("ctlsim: listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  if (!steps.empty()) std::thread(PlayScript, std::move(steps)).detach();

  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      Report(std::string("accept failed: ") + std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Report("link up");
    gLink.Up(fd);
    Serve(fd, options, replies);
    gLink.Down(fd);
    ::close(fd);
    Report("link down");
  }
}
