/*
 * Simulates a controller on a loopback TCP port, exchanging TPKT-framed packets with one client at
 * a time. Run accepts a link, and Serve passes each frame to the shared Controller, whose output
 * is gathered in a Collector and sent by Deliver. The script, the delayed packets and each player
 * stream have threads of their own, which hold the State through a shared_ptr and so may outlive
 * the Server. coreLock guards the Controller, linkLock the link and the delay queue, streamLock
 * the held streams. Listen must succeed before Run is called.
 */
#include "tools/ctlsimcore/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>

#include "tools/ctlsimcore/ReadPace.h"

namespace ctlsim {

namespace {
constexpr size_t kTpktHeader = 4;
// The length field has 16 bits and counts the header too, so a payload holds at most 65535 - 4 =
// 65531 octets.
constexpr size_t kMaxTpkt = 65535;

std::mutex gReportLock;

void Report(const std::string& text) {
  std::lock_guard<std::mutex> g(gReportLock);
  std::fprintf(stderr, "ctlsim: %s\n", text.c_str());
  std::fflush(stderr);
}

// Reads the link, paced at the rate in force, into a buffer of its own: a
// paced read is a step's worth, however small the frames.
class LinkReader {
 public:
  LinkReader(int fd, const std::atomic<uint32_t>& rate) : fd_(fd), rate_(rate), pace_(rate) {}
  // Refills the buffer only when it is used up, so a frame may span several reads and a read may
  // hold several frames. After a false the caller must stop, as Serve does, because the buffer
  // then holds no valid input.
  bool ReadExact(uint8_t* p, size_t n) {
    while (n > 0) {
      if (at_ == buffer_.size() && !Fill()) return false;
      const size_t take = std::min(n, buffer_.size() - at_);
      std::memcpy(p, buffer_.data() + at_, take);
      at_ += take;
      p += take;
      n -= take;
    }
    return true;
  }

 private:
  bool Fill() {
    buffer_.resize(kChunk);
    for (;;) {
      // Fetched before each recv, so a rate set by the script thread takes effect at the next
      // refill.
      pace_.SetRate(rate_);
      const ssize_t got = ::recv(fd_, buffer_.data(), pace_.Next(kChunk), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      pace_.Took(static_cast<size_t>(got));
      // Cut to what came, since ReadExact takes the end of the buffer as the end of the input.
      buffer_.resize(static_cast<size_t>(got));
      at_ = 0;
      return true;
    }
  }

  static constexpr size_t kChunk = 65536;
  int fd_;
  const std::atomic<uint32_t>& rate_;
  ReadPace pace_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
};

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end
    // the process by default.
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// The total goes high octet first: 300 octets of payload make 304, or 0x0130, so the header is 03
// 00 01 30. The size is not checked here; callers must refuse more than 65531 octets first, as the
// casts would cut a larger total.
void AppendFrame(Bytes& frames, const uint8_t* data, size_t size) {
  const size_t total = size + kTpktHeader;
  frames.push_back(0x03);
  frames.push_back(0x00);
  frames.push_back(static_cast<uint8_t>(total >> 8));
  frames.push_back(static_cast<uint8_t>(total & 0xFF));
  frames.insert(frames.end(), data, data + size);
}

// What one step of the controller gave: its packets already framed, in
// order, and what else the host is to do.
class Collector : public Outbox {
 public:
  explicit Collector(bool verbose) : verbose_(verbose) {}
  void Send(const uint8_t* data, size_t size) override {
    if (size > kMaxTpkt - kTpktHeader) {
      notes.push_back("an answer of " + std::to_string(size) + " octets does not fit a frame; not sent");
      return;
    }
    AppendFrame(frames, data, size);
    if (verbose_) notes.push_back(">> " + Describe(data, size));
  }
  void Drop() override { drop = true; }
  void OpenStream(int32_t playerId, const std::string& host, int32_t port) override {
    streams.emplace_back(playerId, host, port);
  }
  void Note(const std::string& line) override { notes.push_back(line); }
  // Called by Deliver after each step, so one Collector can be used for a whole link or script
  // without sending anything twice.
  void Clear() {
    frames.clear();
    drop = false;
    streams.clear();
    notes.clear();
  }

  Bytes frames;
  bool drop = false;
  std::vector<std::tuple<int32_t, std::string, int32_t>> streams;
  std::vector<std::string> notes;

 private:
  bool verbose_;
};

}  // namespace

class Server::State : public std::enable_shared_from_this<Server::State> {
 public:
  explicit State(const ServerOptions& o) : options(o), core(o.controller), readRate(o.readRate) {}

  // A line of the simulator's own report, unless it is to be quiet.
  void Say(const std::string& text) const {
    if (!options.quiet) Report(text);
  }
  // Runs when the last holder lets go, so neither the listener nor the record closes under a
  // thread that still holds the state.
  ~State() {
    if (record != nullptr) std::fclose(record);
    if (listener >= 0) ::close(listener);
  }

  // The link: the reader owns the socket; the reader, the script and the
  // answers write to it.
  void Up(int fd) {
    std::lock_guard<std::mutex> g(linkLock);
    linkFd = fd;
    // The count lets waiters and queued packets tell a new link from the one they knew, even if
    // both sockets have the same number.
    ++ups;
    linkChanged.notify_all();
  }
  void Down(int fd) {
    std::lock_guard<std::mutex> g(linkLock);
    if (linkFd == fd) linkFd = -1;
    linkChanged.notify_all();
  }
  void WaitFirstUp() {
    std::unique_lock<std::mutex> g(linkLock);
    // Tests the count and not linkFd, so a first link that went again before this thread woke
    // still starts the script.
    linkChanged.wait(g, [this] { return ups > 0 || stopping; });
  }
  // Sends framed packets; waits for a link when there is none. While a delay
  // is set, or packets of an earlier one still wait, they are queued behind
  // those, so that everything goes out in the order it was made.
  bool SendFrames(const Bytes& frames) {
    if (frames.empty()) return true;
    std::unique_lock<std::mutex> g(linkLock);
    if (delay.count() > 0 || !late.empty()) {
      // A packet never falls due before the one ahead of it. If one is queued at 0 ms with a delay
      // of 500 and the delay is then set to 0, a packet made at 100 ms is due at 500 as well. True
      // means queued here, not sent.
      const auto due = std::chrono::steady_clock::now() + delay;
      late.push_back({late.empty() || due > late.back().due ? due : late.back().due, frames,
                      linkFd >= 0 ? ups : 0});
      // One sender thread serves the whole queue; it starts with the first delayed packet and
      // stays until Stop.
      if (!lateSender) {
        lateSender = true;
        std::thread([self = shared_from_this()] { self->SendLate(); }).detach();
      }
      linkChanged.notify_all();
      return true;
    }
    // Without a delay the caller blocks until a link is up or Stop is called. Sending under
    // linkLock keeps frames of the link and script threads from mixing on the wire.
    linkChanged.wait(g, [this] { return linkFd >= 0 || stopping; });
    if (linkFd < 0) return false;
    return SendAll(linkFd, frames.data(), frames.size());
  }
  // How late everything is sent from now on.
  void SetDelay(uint32_t ms) {
    // Packets already queued keep the due time they were given.
    std::lock_guard<std::mutex> g(linkLock);
    delay = std::chrono::milliseconds(ms);
  }
  // Sends the queued packets as they fall due; those made for a link that
  // has gone go with it.
  void SendLate() {
    std::unique_lock<std::mutex> g(linkLock);
    for (;;) {
      linkChanged.wait(g, [this] { return !late.empty() || stopping; });
      if (stopping) return;
      // Others only add at the back and this thread alone pops, so the front entry stays the same
      // through the waits below.
      const auto due = late.front().due;
      if (linkChanged.wait_until(g, due, [this] { return stopping; })) return;
      linkChanged.wait(g, [this] { return linkFd >= 0 || stopping; });
      if (stopping) return;
      const Late next = std::move(late.front());
      late.pop_front();
      // A packet with link 0 goes out on whichever link is up; one made for link 2 is discarded
      // when link 3 is up. The lock is held from the pop through the send, so SendFrames cannot
      // find the queue empty and overtake this packet.
      if (next.link == 0 || next.link == ups) SendAll(linkFd, next.frames.data(), next.frames.size());
    }
  }
  bool SendPacket(const Bytes& payload) {
    if (payload.size() > kMaxTpkt - kTpktHeader) return false;
    Bytes frame;
    AppendFrame(frame, payload.data(), payload.size());
    return SendFrames(frame);
  }
  // Closes the link and waits until the reader has seen it go; a new link
  // counts as the old one gone.
  void Drop() {
    // Must not run on the link's own thread: the wait below ends when Run calls Down, which that
    // thread reaches only after Serve returns. Serve acts on the result of Deliver instead.
    std::unique_lock<std::mutex> g(linkLock);
    linkChanged.wait(g, [this] { return linkFd >= 0 || stopping; });
    if (linkFd < 0) return;
    ::shutdown(linkFd, SHUT_RDWR);
    // A client may connect again before this thread wakes, making linkFd valid once more; the
    // changed count then ends the wait.
    const uint64_t dropped = ups;
    linkChanged.wait(g, [this, dropped] { return linkFd < 0 || ups != dropped || stopping; });
  }

  // Hands on what a step of the controller gave; true when the link is to
  // be dropped.
  bool Deliver(Collector& c) {
    // Callers release coreLock first, because SendFrames may wait for a link and would otherwise
    // keep the controller from the other threads.
    for (const std::string& note : c.notes) Say(note);
    SendFrames(c.frames);
    for (const auto& [player, host, port] : c.streams) Stream(player, host, port);
    const bool drop = c.drop;
    c.Clear();
    return drop;
  }

  void Record(const uint8_t* data, size_t size) {
    if (record == nullptr) return;
    std::fprintf(record, "%s\n", ToHex(data, size).c_str());
    // Flushed for each packet, so the record can be followed while the server runs.
    std::fflush(record);
  }

  // Plays a reply on the reader's thread, so it goes out before anything the
  // reader answers later.
  void PlayReply(const std::vector<ScriptStep>& steps, const char* command) {
    if (steps.empty()) return;
    Say(std::string("answering ") + command);
    for (const ScriptStep& step : steps) {
      // Only Sleep and Send steps act here; other kinds are passed over.
      if (step.kind == ScriptStep::Sleep)
        std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
      else if (step.kind == ScriptStep::Send)
        SendPacket(step.packet);
    }
  }

  // Reads packets until the link goes, and answers them.
  void Serve(int fd) {
    Collector c(options.verbose);
    LinkReader reader(fd, readRate);
    Bytes packet;
    for (;;) {
      uint8_t header[kTpktHeader];
      if (!reader.ReadExact(header, sizeof header)) break;
      // The total includes the header: 03 00 00 07 announces 3 octets of payload. A total of 4
      // gives an empty packet, which is still counted, recorded and handed to the controller.
      const size_t total = static_cast<size_t>(header[2]) << 8 | header[3];
      if (header[0] != 0x03 || total < kTpktHeader) {
        Say("not a TPKT header, closing the link");
        break;
      }
      packet.resize(total - kTpktHeader);
      if (!packet.empty() && !reader.ReadExact(packet.data(), packet.size())) break;
      received.fetch_add(1, std::memory_order_relaxed);
      Record(packet.data(), packet.size());
      // Runs outside coreLock, so a slow callback holds up this link but not the script's use of
      // the controller.
      if (options.onReceive) options.onReceive(packet.data(), packet.size());
      Received r;
      {
        std::lock_guard<std::mutex> g(coreLock);
        r = core.Receive(packet.data(), packet.size(), c);
      }
      if (options.verbose && r.decoded) Say("<< " + Describe(packet));
      // The socket is only shut down here; Run closes it once Down has withdrawn it from the
      // senders.
      if (Deliver(c)) {
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
      // Comes after Deliver, so what the controller itself answered is sent or queued ahead of
      // this reply. Sleeps in the reply also hold up reading.
      if (r.acpCommand == AcpCommand_state1_first) PlayReply(options.onStateFirst, "state1_first");
      if (r.acpCommand == AcpCommand_state1_next) PlayReply(options.onStateNext, "state1_next");
    }
  }

  void Play(const ScriptStep& step, Collector& c) {
    switch (step.kind) {
      case ScriptStep::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
        return;
      case ScriptStep::Drop:
        Say("script: drop");
        Drop();
        return;
      case ScriptStep::Delay:
        SetDelay(step.sleepMs);
        Say("script: " + step.text);
        return;
      case ScriptStep::Streams:
        HoldStreams(step.holdStreams);
        Say("script: " + step.text);
        return;
      case ScriptStep::ReadRate:
        readRate = step.readRate;
        Say("script: " + step.text);
        return;
      case ScriptStep::Send:
        SendPacket(step.packet);
        Say("script: " + step.text);
        return;
      case ScriptStep::Line: {
        std::string error;
        bool done;
        {
          std::lock_guard<std::mutex> g(coreLock);
          done = core.Apply(step.text, c, &error);
        }
        Deliver(c);
        Say(done ? "script: " + step.text : "script: " + step.text + ": " + error);
        return;
      }
    }
  }

  // Plays the script once the first link is up; a stream is read as it comes.
  void PlayScript(std::vector<ScriptStep> steps, bool streaming) {
    WaitFirstUp();
    Collector c(options.verbose);
    if (!streaming) {
      for (const ScriptStep& step : steps) Play(step, c);
      Say("script done");
      return;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    // Opening a named pipe blocks until a writer opens it too; only the script thread waits for
    // that.
    if (options.script != "-") {
      file.open(options.script);
      in = &file;
    }
    for (std::string raw; std::getline(*in, raw);) {
      ScriptStep step;
      std::string error;
      switch (ParseScriptLine(raw, &step, &error, options.controller.revision)) {
        case LineKind::Skip:
          break;
        case LineKind::Error:
          // A bad line is only reported, and the lines after it are still played.
          Say("script: " + error);
          break;
        case LineKind::Step:
          Play(step, c);
          break;
      }
    }
    Say("script done");
  }

  // A player's stream opens now, or once streams open again.
  void Stream(int32_t player, const std::string& host, int32_t port) {
    {
      std::lock_guard<std::mutex> g(streamLock);
      // Test and queueing share one lock, so a release at the same moment cannot leave this stream
      // behind in the held list.
      if (streamsHeld) {
        heldStreams.emplace_back(player, host, port);
        return;
      }
    }
    OpenStream(player, host, port);
  }
  void HoldStreams(bool hold) {
    std::vector<std::tuple<int32_t, std::string, int32_t>> opening;
    {
      std::lock_guard<std::mutex> g(streamLock);
      streamsHeld = hold;
      // Taken out under the lock but opened after it, so other threads can announce streams
      // meanwhile.
      if (!hold) opening.swap(heldStreams);
    }
    for (const auto& [player, host, port] : opening) OpenStream(player, host, port);
  }

  // The board reads a player's stream until the player closes it.
  void OpenStream(int32_t player, const std::string& host, int32_t port) {
    // Numbered from 1 when opened, not when announced, so a held stream gets its number on
    // release.
    const int number = ++streamsOpened;
    std::string file;
    if (!options.streams.empty()) file = options.streams + "/stream-" + std::to_string(number) + ".bin";
    // The thread keeps the state while it reads.
    std::thread([self = shared_from_this(), player, host, port, number, file] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      // An empty or wildcard host names no machine to connect to, so loopback stands in. inet_pton
      // takes numeric IPv4 addresses only; a host name ends in the report below.
      const std::string address = host.empty() || host == "0.0.0.0" ? "127.0.0.1" : host;
      if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        self->Say("stream " + std::to_string(number) + ": not an address: " + host);
        return;
      }
      // The board connects from its own address, where it can have it.
      sockaddr_in board{};
      board.sin_family = AF_INET;
      const bool fromBoard = inet_pton(AF_INET, self->options.controller.boardHost.c_str(), &board.sin_addr) == 1;
      int fd = -1;
      // The player may not be listening yet: 100 tries with pauses of 20 ms give it about 2
      // seconds, plus the time the connects take. Each try has a new socket, since one whose
      // connect failed cannot portably be used again.
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // If the bind fails, connect chooses the source address itself, so a board address this
        // machine lacks does not stop the stream.
        if (fromBoard) ::bind(fd, reinterpret_cast<sockaddr*>(&board), sizeof board);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          ::close(fd);
          fd = -1;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (fd < 0) {
        self->Say("stream " + std::to_string(number) + ": cannot reach player " + std::to_string(player) +
                  " at " + address + ":" + std::to_string(port));
        return;
      }
      // If the file cannot be opened, the stream is still read and counted, just not stored.
      FILE* out = file.empty() ? nullptr : std::fopen(file.c_str(), "wb");
      uint64_t total = 0;
      uint8_t buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        if (out != nullptr) {
          std::fwrite(buffer, 1, static_cast<size_t>(n), out);
          std::fflush(out);
        }
      }
      if (out != nullptr) std::fclose(out);
      ::close(fd);
      self->Say("stream " + std::to_string(number) + " from player " + std::to_string(player) + " at " + address +
                ":" + std::to_string(port) + ": " + std::to_string(total) + " octets");
      // Raised after the file is closed, so whoever sees the count through StreamsRead finds the
      // writing finished. Streams that never connected are not counted.
      ++self->streamsRead;
    }).detach();
  }

  ServerOptions options;
  // Needed for each use of core once Run has started; Listen applies the faults without it, before
  // that.
  std::mutex coreLock;
  Controller core;
  std::mutex linkLock;
  // Signals a link up, a link down, a queued packet and the stop alike, so each waiter tests its
  // own condition again on waking.
  std::condition_variable linkChanged;
  int linkFd = -1;
  uint64_t ups = 0;
  // Set by Stop under linkLock and never cleared, so a stopped server cannot be run again.
  bool stopping = false;
  // Packets sent late (script line delay), oldest first, each with the link
  // it was made for (its count of ups; 0: the next link).
  struct Late {
    std::chrono::steady_clock::time_point due;
    Bytes frames;
    uint64_t link;
  };
  std::chrono::milliseconds delay{0};
  std::deque<Late> late;
  bool lateSender = false;
  int listener = -1;
  int port = 0;
  FILE* record = nullptr;
  // Streams held back (script line streams hold), in the order they came.
  std::mutex streamLock;
  bool streamsHeld = false;
  std::vector<std::tuple<int32_t, std::string, int32_t>> heldStreams;
  std::atomic<int> streamsOpened{0};
  std::atomic<int> streamsRead{0};
  std::atomic<uint64_t> received{0};
  // Of the link, from the options until a script line changes it.
  std::atomic<uint32_t> readRate;
  std::vector<ScriptStep> steps;
  bool streaming = false;
};

Server::Server(const ServerOptions& options) : state_(std::make_shared<State>(options)) {}

Server::~Server() { Stop(); }

int Server::Port() const { return state_->port; }

uint64_t Server::PacketsReceived() const { return state_->received.load(); }

int Server::StreamsRead() const { return state_->streamsRead.load(); }

// A controller line is applied here and not through State::Play, so that its error text reaches
// the caller instead of the report. Like a script step, the call may block until a link is up.
bool Server::Play(const std::string& line, std::string* error) {
  ScriptStep step;
  switch (ParseScriptLine(line, &step, error, state_->options.controller.revision)) {
    case LineKind::Skip:
      return true;
    case LineKind::Error:
      return false;
    case LineKind::Step:
      break;
  }
  Collector c(state_->options.verbose);
  if (step.kind != ScriptStep::Line) {
    state_->Play(step, c);
    return true;
  }
  bool done;
  {
    std::lock_guard<std::mutex> g(state_->coreLock);
    done = state_->core.Apply(step.text, c, error);
  }
  state_->Deliver(c);
  return done;
}

bool Server::Send(const std::vector<Bytes>& packets) {
  Bytes frames;
  for (const Bytes& p : packets) {
    // Everything is framed before anything is sent, so one packet that is too long leaves the
    // whole batch unsent.
    if (p.size() > kMaxTpkt - kTpktHeader) return false;
    AppendFrame(frames, p.data(), p.size());
  }
  return state_->SendFrames(frames);
}

bool Server::Listen(std::string* error) {
  State& s = *state_;
  const ServerOptions& o = s.options;
  if (!o.script.empty()) {
    struct stat info {};
    // A path that stat cannot find does not count as streaming, so it goes to LoadScript before
    // the port is opened.
    s.streaming = o.script == "-" || (::stat(o.script.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    if (!s.streaming && !LoadScript(o.script, &s.steps, error, o.controller.revision)) return false;
  }
  Collector c(false);
  for (const std::string& fault : o.faults) {
    const std::string line = "fault " + fault;
    if (!s.core.Apply(line, c, error)) return false;
  }
  // There is no link yet, so whatever the fault lines produced is thrown away.
  c.Clear();
  if (!o.record.empty()) {
    s.record = std::fopen(o.record.c_str(), "a");
    if (s.record == nullptr) {
      *error = "cannot write the record " + o.record + ": " + std::strerror(errno);
      return false;
    }
  }
  s.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A tenth of the rate, within limits: 200000 gives 20000, while 20000 gives 2000 and is raised
  // to 4096, and 1000000 gives 100000 and is cut to 65536.
  if (o.readRate > 0) {
    // A slow reader's own buffer stays small (the links inherit it), so that
    // what it has not read waits on the sender's side.
    const int buffer = static_cast<int>(std::clamp<uint32_t>(o.readRate / 10, 4096, 65536));
    ::setsockopt(s.listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(o.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 4) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(o.port) + ": " + std::strerror(errno);
    return false;
  }
  // Port 0 lets the system choose, so the real port is read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length);
  s.port = ntohs(address.sin_port);
  return true;
}

void Server::Run() {
  std::shared_ptr<State> s = state_;
  // The steps are moved out of the state here, so a script loaded by Listen can be played by one
  // Run only.
  if (!s->options.script.empty())
    std::thread([s] { s->PlayScript(std::move(s->steps), s->streaming); }).detach();
  const int one = 1;
  for (;;) {
    // Links are served on this thread, so further clients wait in the listen backlog until the
    // current link ends.
    const int fd = ::accept(s->listener, nullptr, nullptr);
    {
      std::lock_guard<std::mutex> g(s->linkLock);
      // Stop shuts the listener down to make accept return; testing this first ends the loop
      // instead of reporting that as a failure.
      if (s->stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
    }
    if (fd < 0) {
      if (errno == EINTR) continue;
      s->Say(std::string("accept failed: ") + std::strerror(errno));
      // Keeps a lasting failure, such as a lack of descriptors, from spinning the loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s->Say("link up");
    s->Up(fd);
    s->Serve(fd);
    // Must come before the close: a closed descriptor's number can be given out again, and a
    // sender still finding it in linkFd would write to the wrong place.
    s->Down(fd);
    {
      std::lock_guard<std::mutex> g(s->coreLock);
      s->core.LinkDown();
    }
    ::close(fd);
    s->Say("link down");
  }
}

void Server::Stop() {
  State& s = *state_;
  // Sockets are shut down but not closed, since Run's thread still uses them. A second call
  // returns at once, so the destructor may follow an explicit Stop.
  std::lock_guard<std::mutex> g(s.linkLock);
  if (s.stopping) return;
  s.stopping = true;
  if (s.listener >= 0) ::shutdown(s.listener, SHUT_RDWR);
  if (s.linkFd >= 0) ::shutdown(s.linkFd, SHUT_RDWR);
  s.linkChanged.notify_all();
}

}  // namespace ctlsim
