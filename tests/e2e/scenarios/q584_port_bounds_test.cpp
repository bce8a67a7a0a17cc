// The Q584 port server's bounds through the real program: one client that
// floods it with commands is held back at its bound while the others are
// served, a thousand clients that connect neither cut a controller's link nor
// cost a log line, clients whose host vanished give their slots up, and the
// clients that connect as the program starts each hear their version message.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/Descriptors.h"
#include "tests/common/DescriptorLimit.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/VanishingHost.h"
#include "tests/e2e/scenarios/Scenario.h"
#include "tools/ctlsimcore/ReadPace.h"

namespace scenario {
namespace {

// What the operator's manual promises of the port server.
constexpr size_t kMaxClients = 8;
constexpr int kSpareDescriptors = 64;

// The receive buffer of a client that reads slowly: what it has not read
// waits in the program.
constexpr int kSlowReaderBuffer = 4096;

// A port client on a socket of its own: every payload it receives, in order,
// as upper-case hex; at most readRate octets a second when that is not 0.
class FramedClient {
 public:
  explicit FramedClient(int port, uint32_t readRate = 0, int receiveBuffer = kSlowReaderBuffer)
      : fd_(nettest::ConnectTo(static_cast<uint16_t>(port), readRate > 0 ? receiveBuffer : 0)), pace_(readRate) {
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~FramedClient() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FramedClient(const FramedClient&) = delete;
  FramedClient& operator=(const FramedClient&) = delete;

  bool Send(const std::vector<uint8_t>& frames) { return fd_ >= 0 && nettest::SendAll(fd_, frames); }
  // Ends the connection both ways: a send that waits fails.
  void Hangup() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  bool SendHex(const std::string& hex) {
    ctlsim::Bytes payload;
    return ctlsim::ParseHex(hex, &payload) && Send(nettest::Tpkt(payload));
  }
  Lines All() const {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  // The messages that begin with prefix, in order.
  Lines With(const std::string& prefix) const {
    Lines found;
    for (const std::string& m : All())
      if (m.rfind(prefix, 0) == 0) found.push_back(m);
    return found;
  }
  bool WaitFor(const std::string& prefix, size_t count) const {
    return WaitUntil([&] { return With(prefix).size() >= count; }, kWaitMs);
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(lock_);
    return messages_.size();
  }
  uint16_t Port() const { return nettest::LocalPort(fd_); }
  // From now on at most rate octets a second; 0: as fast as they come.
  void SetReadRate(uint32_t rate) { pace_.SetRate(rate); }

 private:
  void Read() {
    std::vector<uint8_t> in;
    std::vector<uint8_t> chunk(65536);
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk.data(), pace_.Next(chunk.size()), 0);
      if (got <= 0) return;
      pace_.Took(static_cast<size_t>(got));
      in.insert(in.end(), chunk.begin(), chunk.begin() + got);
      size_t at = 0;
      while (in.size() - at >= 4) {
        const size_t length = static_cast<size_t>(in[at + 2]) << 8 | in[at + 3];
        if (length < 4 || in.size() - at < length) break;
        const std::string hex = ctlsim::ToHex(in.data() + at + 4, length - 4);
        {
          std::lock_guard<std::mutex> g(lock_);
          messages_.push_back(hex);
        }
        at += length;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  int fd_;
  ctlsim::ReadPace pace_;
  mutable std::mutex lock_;
  Lines messages_;
  std::thread reader_;
};

// A field of /proc/PID/status in kB (VmRSS, VmHWM), -1 when not there.
long StatusKb(pid_t pid, const std::string& field) {
  std::istringstream in(e2e::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Sets the peak (VmHWM) of the process to what it holds now.
bool ResetPeak(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

bool SetDescriptorLimit(pid_t pid, rlim_t limit) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  const rlimit low{limit, now.rlim_max};
  return ::prlimit(pid, RLIMIT_NOFILE, &low, nullptr) == 0;
}

// The sanitizer's options of the test with its quarantine of freed memory
// off, for the program: what it frees is used again at once, so its peak
// shows what it held. No effect on a build without the sanitizer.
std::string OptionsReusingFreedMemory() {
  const char* now = std::getenv("ASAN_OPTIONS");
  std::string options = now != nullptr ? now : "";
  if (!options.empty()) options += ":";
  return "ASAN_OPTIONS=" + options + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

// Clients that connect without waiting and only listen: each is resolved
// once the server has either taken it in (it hears the version message) or
// closed it.
class ConnectionStorm {
 public:
  explicit ConnectionStorm(int port) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  // count more at once; false when the test has no descriptor for one.
  bool Connect(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      clients_.push_back({fd, kOpen});
    }
    return true;
  }
  ~ConnectionStorm() {
    for (const Client& c : clients_) ::close(c.fd);
  }
  size_t Size() const { return clients_.size(); }
  // Looks at the clients not yet resolved; gives how many are.
  size_t Resolve() {
    std::vector<pollfd> p;
    for (const Client& c : clients_) p.push_back({c.fd, static_cast<short>(c.state == kOpen ? POLLIN : 0), 0});
    ::poll(p.data(), p.size(), 0);
    size_t resolved = 0;
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].state == kOpen && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t byte;
        clients_[i].state = ::recv(clients_[i].fd, &byte, 1, MSG_PEEK) > 0 ? kTakenIn : kClosed;
      }
      resolved += clients_[i].state != kOpen;
    }
    return resolved;
  }
  size_t TakenIn() const {
    return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.state == kTakenIn; }));
  }

 private:
  enum State { kOpen, kTakenIn, kClosed };
  struct Client {
    int fd;
    State state;
  };
  sockaddr_in to_{};
  std::vector<Client> clients_;
};

// This process may hold at least count descriptors more than it has.
void AllowDescriptors(rlim_t count) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur >= count + 256) return;
  ASSERT_GE(own.rlim_max, count + 256) << "the test needs " << count << " descriptors";
  own.rlim_cur = count + 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
}

class PortBoundsScenario : public Scenario {};

// Writes a client's flood on a thread of its own: count commands, a batch
// of frames(first, count) at a time. A failed step ends the flood before the
// test returns.
class FloodWriter {
 public:
  using TFrames = std::function<std::vector<uint8_t>(size_t first, size_t count)>;
  FloodWriter(FramedClient& client, size_t count, size_t batch, const TFrames& frames)
      : client_(client), thread_([&client, count, batch, frames] {
          for (size_t i = 0; i < count; i += batch)
            if (!client.Send(frames(i, batch))) return;
        }) {}
  ~FloodWriter() {
    if (!thread_.joinable()) return;
    client_.Hangup();
    thread_.join();
  }
  FloodWriter(const FloodWriter&) = delete;
  FloodWriter& operator=(const FloodWriter&) = delete;
  // Once all is written.
  void Join() { thread_.join(); }

 private:
  FramedClient& client_;
  std::thread thread_;
};

// One command count times over, framed, for one write.
std::vector<uint8_t> Burst(size_t count, const std::vector<uint8_t>& command) {
  const std::vector<uint8_t> frame = nettest::Tpkt(command);
  std::vector<uint8_t> frames;
  for (size_t i = 0; i < count; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  return frames;
}

// cmSeizure of the nodes 0x0900 to 0x09FF in turn, from the first-th on,
// each of `octets` (3, or more with zeros after the node): refused in the
// loader state, each answer naming its node's low octet.
constexpr size_t kPaddedSeizure = 153;
std::vector<uint8_t> SeizureFrames(size_t first, size_t count, size_t octets = kPaddedSeizure) {
  std::vector<uint8_t> frames;
  for (size_t i = first; i < first + count; ++i) {
    std::vector<uint8_t> command(octets, 0);
    command[0] = 0x01;
    command[1] = static_cast<uint8_t>(i & 0xFF);
    command[2] = 0x09;
    const std::vector<uint8_t> frame = nettest::Tpkt(command);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  return frames;
}

std::string SeizureRefusal(size_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "1F01%02X01", static_cast<unsigned>(i & 0xFF));
  return text;
}

TEST_F(PortBoundsScenario, AFloodFromOneClientIsHeldAtItsBoundWhileTheOthersAreServedAndNothingIsLost) {
  AddController();
  run_.launcher = {"/usr/bin/env", OptionsReusingFreedMemory()};
  StartQ584("");
  FramedClient other(port_);
  ASSERT_TRUE(other.WaitFor("1C05000000", 1)) << run_.Log();
  FramedClient flooder(port_);
  ASSERT_TRUE(flooder.WaitFor("1C05000000", 1)) << run_.Log();
  const pid_t pid = run_.Pid();
  const long before = StatusKb(pid, "VmRSS");
  ASSERT_TRUE(ResetPeak(pid));

  // As fast as the server reads them; each command some 160 octets on the
  // wire, 15 MiB in all, far beyond what the program may hold of one client.
  constexpr size_t kCommands = 100000;
  FloodWriter writer(flooder, kCommands, 400, [](size_t first, size_t count) { return SeizureFrames(first, count); });
  // A tenth in, the other client asks: its command waits behind what the
  // program holds of the flood, not behind all the flooder has sent.
  ASSERT_TRUE(other.WaitFor("1F01", kCommands / 10)) << run_.Log();
  ASSERT_TRUE(other.SendHex("180700"));
  const bool answered = other.WaitFor("1F180701", 1);
  writer.Join();
  ASSERT_TRUE(answered);
  const Lines seen = other.All();
  const size_t behind = static_cast<size_t>(
      std::count_if(seen.begin(), std::find(seen.begin(), seen.end(), "1F180701"),
                    [](const std::string& m) { return m.rfind("1F01", 0) == 0; }));
  EXPECT_LT(behind, kCommands / 10 + 10000) << "flood answers before the other client's";

  // Every command of the flooder answered, in order.
  ASSERT_TRUE(flooder.WaitFor("1F01", kCommands)) << flooder.With("1F01").size() << " answers";
  const Lines answers = flooder.With("1F01");
  ASSERT_EQ(answers.size(), kCommands);
  size_t wrong = 0;
  for (size_t i = 0; i < kCommands; ++i) wrong += answers[i] != SeizureRefusal(i);
  EXPECT_EQ(wrong, 0u);

  // What it held of the flood at the most: far below the 15 MiB it was sent.
  const long peak = StatusKb(pid, "VmHWM");
  EXPECT_LT(peak - before, 16 * 1024) << "kB: " << before << " before, peak " << peak;
  EXPECT_EQ(e2e::CountOf(run_.Log(), "Disconnected from Hardware"), 0u) << run_.Log();
}

// The commands of the client that answers, in order, as refusals of
// SeizureRefusal; how many of the first count are wrong or missing.
size_t WrongRefusals(const Lines& messages, size_t count) {
  Lines refusals;
  for (const std::string& m : messages)
    if (m.rfind("1F01", 0) == 0) refusals.push_back(m);
  size_t wrong = refusals.size() > count ? refusals.size() - count : count - refusals.size();
  for (size_t i = 0; i < std::min(count, refusals.size()); ++i) wrong += refusals[i] != SeizureRefusal(i);
  return wrong;
}

// How a slow reader reads beside a flood, and for how long: within the time
// a client may leave what it is sent untaken, or well past it (that time
// shortened for the program through its test seam).
struct TSlowReaderCase {
  const char* what;
  uint32_t rate;        // octets a second
  int receiveBuffer;    // of its socket
  size_t answers;       // it reads slowly: some 10 s of them
  int peerTimeOutMs;    // 0: the program's own
  friend void PrintTo(const TSlowReaderCase& c, std::ostream* out) { *out << c.what; }
};

class SlowReaderScenario : public PortBoundsScenario, public ::testing::WithParamInterface<TSlowReaderCase> {};

// Every message goes to every client. One client floods the port while
// another reads slowly and a third reads nothing: the slow reader paces the
// flood rather than being cut, however long it reads so, the one that reads
// nothing holds it back no longer than the stall time and is given up, with
// its line, once it has taken nothing for the peer time-out, and every
// command is answered to the others, in order.
TEST_P(SlowReaderScenario, TheSlowestReaderPacesAnotherClientsFloodAndIsNotCut) {
  const TSlowReaderCase& c = GetParam();
  constexpr size_t kAnswerOctets = 8;
  constexpr size_t kCommands = 150000;
  // What may wait for the slow reader: the mark of its send queue and the
  // socket buffers on the way, never the 1.2 MB of the whole flood.
  constexpr size_t kMostAhead = 512 * 1024;
  if (c.peerTimeOutMs > 0) run_.launcher = {"/usr/bin/env", "MUVA_TEST_PEER_TIMEOUT_MS=" + std::to_string(c.peerTimeOutMs)};
  AddController();
  StartQ584("", "", 0);  // level 0: the flood leaves no line
  FramedClient steady(port_, c.rate, c.receiveBuffer);
  ASSERT_TRUE(steady.WaitFor("1C05000000", 1)) << run_.Log();
  const int silent = nettest::ConnectTo(static_cast<uint16_t>(port_), kSlowReaderBuffer);
  ASSERT_GE(silent, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeSilent{silent};
  FramedClient flooder(port_);
  ASSERT_TRUE(flooder.WaitFor("1C05000000", 1)) << run_.Log();
  ASSERT_TRUE(steady.WaitFor("1C05000000", 3)) << run_.Log();  // the others' arrivals

  FloodWriter writer(flooder, kCommands, 1000, [](size_t first, size_t count) { return SeizureFrames(first, count, 3); });
  // While the slow one reads slowly, the flood runs no further ahead of it
  // than may wait for it.
  size_t ahead = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const size_t slow = steady.Count(), fast = flooder.Count();
        ahead = std::max(ahead, fast > slow ? fast - slow : 0);
        return slow >= c.answers;
      },
      kWaitMs))
      << steady.Count() << " answers read slowly\n" << run_.Log();
  EXPECT_LE(ahead * kAnswerOctets, kMostAhead) << ahead << " answers ahead of the slow reader";
  // Reading at full speed, it has every answer, as the flooder has.
  steady.SetReadRate(0);
  writer.Join();
  EXPECT_TRUE(flooder.WaitFor("1F01", kCommands)) << flooder.With("1F01").size() << " answers";
  EXPECT_TRUE(steady.WaitFor("1F01", kCommands)) << steady.With("1F01").size() << " answers\n" << run_.Log();
  EXPECT_EQ(WrongRefusals(flooder.All(), kCommands), 0u);
  EXPECT_EQ(WrongRefusals(steady.All(), kCommands), 0u);
  // Neither the slow reader nor the flooder is cut; the one that reads
  // nothing is given up, named, once it has taken nothing for the time-out
  // (within the program's own, it may or may not be by now).
  auto named = [](uint16_t port) { return "(127.0.0.1:" + std::to_string(port) + ") disconnected:"; };
  EXPECT_EQ(e2e::CountOf(run_.Log(), named(steady.Port())), 0u) << run_.Log();
  EXPECT_EQ(e2e::CountOf(run_.Log(), named(flooder.Port())), 0u) << run_.Log();
  if (c.peerTimeOutMs > 0) {
    const std::string cut = named(nettest::LocalPort(silent)) + " it has taken nothing sent to it for " +
                            std::to_string(c.peerTimeOutMs / 1000) + " s";
    EXPECT_EQ(e2e::CountOf(run_.Log(), cut), 1u) << run_.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SlowReaderScenario,
    ::testing::Values(
        // 1 000 answers of 8 octets a second, for 10 s: far slower than the
        // program answers.
        TSlowReaderCase{"WithinThePeerTimeOut", 8000, kSlowReaderBuffer, 10000, 0},
        // Through a window smaller than one segment on loopback, for twice
        // the time-out.
        TSlowReaderCase{"PastThePeerTimeOut", 100000, 16384, 125000, 5000}),
    [](const ::testing::TestParamInfo<TSlowReaderCase>& info) { return info.param.what; });

// A resource status answer as the port hears it: the type, flag 0, none
// used, the board's name.
std::string ResourceAnswer(int type, const std::string& board) {
  char head[16];
  std::snprintf(head, sizeof head, "7A%02X0000000000", type);
  return head + ctlsim::ToHex(reinterpret_cast<const uint8_t*>(board.data()), board.size()) + "00";
}

// Two controllers that read their links slowly, and one write of 20 000
// cmResourceBlockOperation of one octet in the main program: each asks every
// controller's board for three resource types, some 1.26 MB for each
// controller, which the program makes far faster than they read it. The
// port's commands wait while a link's send queue stands above its mark: no
// link drops, and every command is answered, in order.
TEST_F(PortBoundsScenario, ABurstOfControllerRequestsWaitsForControllersThatReadSlowlyAndNoLinkDrops) {
  // 25 kB a second: some 50 s for the 1.26 MB of requests to each.
  const char* const kReadRate = "25000";
  constexpr int kReadMs = 50000;
  const std::vector<std::string> boards = {"BXA", "BXB"};
  for (const std::string& board : boards) AddController({"--read-rate", kReadRate, "--board-name", board});
  StartQ584("", "", 1);  // level 1: no trace of the requests
  EnterMainProgram(1, 0, "1300000000", {});
  FramedClient client(port_);
  ASSERT_TRUE(client.WaitFor("1B05", 1)) << run_.Log();
  const size_t before = client.Count();

  constexpr size_t kCommands = 20000;
  ASSERT_TRUE(client.Send(Burst(kCommands, {0x7A})));
  const size_t expected = before + kCommands * 3 * boards.size();
  // A link that drops loses the requests it held: their answers never come.
  auto dropped = [&] { return e2e::CountOf(run_.Log(), "Disconnected from Hardware"); };
  ASSERT_TRUE(WaitUntil([&] { return client.Count() >= expected || dropped() > 0; }, kReadMs + kWaitMs, 100));
  ASSERT_EQ(dropped(), 0u) << run_.Log();
  ASSERT_GE(client.Count(), expected);
  // Each board's answers: the three types of every command in turn.
  const Lines all = client.All();
  for (const std::string& board : boards) {
    const std::string tail = ctlsim::ToHex(reinterpret_cast<const uint8_t*>(board.data()), board.size()) + "00";
    Lines answers;
    for (const std::string& m : all)
      if (m.rfind("7A", 0) == 0 && m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
        answers.push_back(m);
    ASSERT_EQ(answers.size(), kCommands * 3) << board;
    size_t wrong = 0;
    for (size_t i = 0; i < answers.size(); ++i) wrong += answers[i] != ResourceAnswer(static_cast<int>(i % 3), board);
    EXPECT_EQ(wrong, 0u) << board;
  }
}

// A controller that reads its link slowly but steadily, 2 kB a second
// through a small receive buffer, under a burst of requests far beyond what
// its socket holds: its socket takes more only once much of what it holds
// has gone, seconds apart at that rate, but the controller takes octets all
// the while, and keeps its link. Once it reads fast again, every command is
// answered, in order.
TEST_F(PortBoundsScenario, AControllerThatReadsSlowlyButSteadilyKeepsItsLink) {
  constexpr uint32_t kSlowRate = 2000;
  // Some 20 s of slow reading, long after the socket stopped taking more.
  constexpr size_t kSlowPackets = 1600;
  Controller& controller = AddController({"--read-rate", std::to_string(kSlowRate)});
  StartQ584("", "", 1);  // level 1: no trace of the requests
  EnterMainProgram(1, 0, "1300000000", {});
  FramedClient client(port_);
  ASSERT_TRUE(client.WaitFor("1300000000", 1)) << run_.Log();
  const size_t before = client.Count();
  const size_t packetsBefore = controller.Sim().Received().size();

  // Each asks for three resource types: some 220 kB of requests.
  constexpr size_t kCommands = 3000;
  ASSERT_TRUE(client.Send(Burst(kCommands, {0x7A})));
  auto dropped = [&] { return e2e::CountOf(run_.Log(), "Disconnected from Hardware"); };
  ASSERT_TRUE(WaitUntil(
      [&] { return controller.Sim().Received().size() >= packetsBefore + kSlowPackets || dropped() > 0; }, kWaitMs,
      100));
  ASSERT_EQ(dropped(), 0u) << run_.Log();
  controller.Do("read-rate 0");
  const size_t expected = before + kCommands * 3;
  ASSERT_TRUE(WaitUntil([&] { return client.Count() >= expected || dropped() > 0; }, kWaitMs, 100));
  EXPECT_EQ(dropped(), 0u) << run_.Log();
  const Lines all = client.All();
  ASSERT_EQ(all.size(), expected);
  size_t wrong = 0;
  for (size_t i = before; i < all.size(); ++i) wrong += all[i] != ResourceAnswer(static_cast<int>((i - before) % 3), "BX1");
  EXPECT_EQ(wrong, 0u);
}

// A restart of the main program (cmRestartProgram) right behind a burst of
// resource status requests to a controller that reads slowly: the program
// takes the restart while most of the answers are still to come. Every
// request made in the main program is answered, in its order, before the
// restart's version message; none is lost with the state it was made in.
TEST_F(PortBoundsScenario, EveryRequestMadeBeforeARestartIsAnsweredInOrderBeforeTheRestartEnds) {
  AddController({"--read-rate", "20000"});
  StartQ584("", "", 1);
  EnterMainProgram(1, 0, "1300000000", {});
  FramedClient client(port_);
  ASSERT_TRUE(client.WaitFor("1300000000", 1)) << run_.Log();
  const size_t before = client.Count();

  // Some 2 s of reading for the controller; the restart goes in the same write.
  constexpr size_t kCommands = 2000;
  std::vector<uint8_t> burst = Burst(kCommands, {0x7A, 0x00});
  const std::vector<uint8_t> restart = nettest::Tpkt({0x5E});
  burst.insert(burst.end(), restart.begin(), restart.end());
  ASSERT_TRUE(client.Send(burst));
  ASSERT_TRUE(client.WaitFor("1300000000", 2)) << client.Count() - before << " messages\n" << run_.Log();
  const Lines all = client.All();
  Lines after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(after.size(), kCommands + 2) << Join(after);
  EXPECT_EQ(static_cast<size_t>(std::count(after.begin(), after.end(), kSettleAnswer)), kCommands);
  EXPECT_EQ(after[kCommands].rfind("1B05", 0), 0u) << after[kCommands];
  EXPECT_EQ(after[kCommands + 1], "1300000000");
}

// The descriptor limit of the program leaves room either for more clients
// than it keeps, or for fewer.
struct TStormCase {
  const char* what;
  bool reserveBinds;
  friend void PrintTo(const TStormCase& c, std::ostream* out) { *out << c.what; }
};

class PortStormScenario : public Scenario, public ::testing::WithParamInterface<TStormCase> {
 protected:
  // Twenty cmGetNodeInfo of the nodes from first on, refused in the loader
  // state: each answered and logged.
  void AskAndExpectAnswers(FramedClient& client, int first) {
    Lines answers, lines;
    for (int node = first; node < first + 20; ++node) {
      char command[16], answer[16];
      std::snprintf(command, sizeof command, "18%02X00", node);
      std::snprintf(answer, sizeof answer, "1F18%02X01", node);
      ASSERT_TRUE(client.SendHex(command));
      answers.push_back(answer);
      lines.push_back("#Q584 SYSTEM# >> msCommandNotComplete <CMD=24,FirstParam=" + std::to_string(node) + ",Reason=1>");
    }
    auto missing = [](const Lines& wanted, const std::function<bool(const std::string&)>& has) {
      Lines left;
      for (const std::string& w : wanted)
        if (!has(w)) left.push_back(w);
      return left;
    };
    auto unanswered = [&] { return missing(answers, [&](const std::string& a) { return !client.With(a).empty(); }); };
    auto unlogged = [&] {
      const std::string log = run_.Log();
      return missing(lines, [&](const std::string& l) { return log.find(l) != std::string::npos; });
    };
    EXPECT_TRUE(WaitUntil([&] { return unanswered().empty(); }, kWaitMs)) << "unanswered:\n" << Join(unanswered());
    EXPECT_TRUE(WaitUntil([&] { return unlogged().empty(); }, kWaitMs)) << "not logged:\n" << Join(unlogged());
  }
  // The log after its count-th line that holds what.
  std::string LogAfter(const std::string& what, size_t count) const {
    const std::string log = run_.Log();
    size_t at = 0;
    for (size_t n = 0; n < count; ++n, at += what.size())
      if ((at = log.find(what, at)) == std::string::npos) return "";
    return log.substr(at);
  }
};

TEST_P(PortStormScenario, AThousandClientsNeitherCutTheControllersLinkNorCostALogLine) {
  AllowDescriptors(1100);
  AddController();
  StartQ584("");
  FramedClient known(port_);
  ASSERT_TRUE(known.WaitFor("1C05000000", 1)) << run_.Log();
  const pid_t pid = run_.Pid();
  const int limit = GetParam().reserveBinds ? static_cast<int>(OpenDescriptors(pid)) + kSpareDescriptors + 3 : 256;
  ASSERT_GT(limit, kSpareDescriptors);
  ASSERT_TRUE(SetDescriptorLimit(pid, static_cast<rlim_t>(limit)));
  FreeDescriptorWatch watch(pid, limit);

  ConnectionStorm storm(port_);
  if (!GetParam().reserveBinds) {
    // The portclient of the scenario and the known client are two of those
    // it keeps; every other client is closed. They come a few at a time, as
    // many as the listener's queue holds: a connection the kernel lets in
    // beyond it may be lost before the server sees it.
    bool resolved = true;
    while (resolved && storm.Size() < 1000) {
      ASSERT_TRUE(storm.Connect(25));
      resolved = WaitUntil([&] { return storm.Resolve() == storm.Size(); }, kWaitMs);
    }
    EXPECT_TRUE(resolved) << storm.Size() - storm.Resolve() << " of " << storm.Size() << " neither taken in nor closed\n"
                          << run_.Log();
    EXPECT_EQ(storm.TakenIn(), kMaxClients - 2);
    EXPECT_EQ(e2e::CountOf(run_.Log(), "clients are connected, the most it takes"), 1u) << run_.Log();
  } else {
    // Those it has no descriptors for wait.
    ASSERT_TRUE(storm.Connect(1000));
    EXPECT_TRUE(run_.WaitLog("descriptors would stay free")) << run_.Log();
    storm.Resolve();
    EXPECT_LT(storm.TakenIn(), kMaxClients - 2);
  }

  AskAndExpectAnswers(known, 0);
  // The controller drops its link; the program links again, is back in the
  // loader state and goes on.
  C(1).Do("drop");
  EXPECT_TRUE(WaitUntil(
      [&] { return LogAfter("Connected to Hardware controller #1: <", 2).find(">> msLoaderRun") != std::string::npos; },
      kWaitMs))
      << run_.Log();
  AskAndExpectAnswers(known, 20);
  EXPECT_GE(watch.Lowest(), kSpareDescriptors - 8);
}

INSTANTIATE_TEST_SUITE_P(Limits, PortStormScenario,
                         ::testing::Values(TStormCase{"ClientBound", false}, TStormCase{"DescriptorReserve", true}),
                         [](const ::testing::TestParamInfo<TStormCase>& info) { return info.param.what; });

// Clients whose host vanished without a word (no FIN, no RST) hold the
// slots they fill, and the ninth client is closed; within two minutes the
// program gives the dead ones up and newcomers take their slots.
TEST_F(PortBoundsScenario, ClientsWhoseHostVanishedFreeTheirSlotsWithinTwoMinutes) {
  TVanishingHost host;
  if (!host.Ready()) GTEST_SKIP() << host.Why();
  AddController();
  StartQ584("");
  // The scenario's port client holds one slot; the host's clients the others.
  constexpr size_t kDead = kMaxClients - 1;
  std::vector<int> dead;
  for (size_t i = 0; i < kDead; ++i) {
    dead.push_back(host.Connect(static_cast<uint16_t>(port_)));
    ASSERT_GE(dead.back(), 0) << std::strerror(errno);
    ASSERT_EQ(nettest::ReadExact(dead.back(), 9, kWaitMs), nettest::Tpkt({0x1C, 0x05, 0, 0, 0})) << run_.Log();
  }
  // The program watches each of them.
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(host.Connections(), "timer:(keepalive,") == kDead; }, kWaitMs))
      << host.Connections();
  ASSERT_TRUE(host.Vanish());

  ConnectionStorm newcomers(port_);
  ASSERT_TRUE(newcomers.Connect(1));
  ASSERT_TRUE(WaitUntil([&] { return newcomers.Resolve() == 1; }, kWaitMs));
  EXPECT_EQ(newcomers.TakenIn(), 0u);
  // The line may reach the log a little after the newcomer is closed.
  const std::string full = "8 clients are connected, the most it takes: 127.0.0.1:";
  EXPECT_TRUE(run_.WaitLog(full, 1, kWaitMs)) << run_.Log();
  EXPECT_EQ(e2e::CountOf(run_.Log(), full), 1u) << run_.Log();

  // A newcomer each half second while the last was closed, until as many as
  // were dead are in.
  const bool freed = WaitUntil(
      [&] {
        if (newcomers.Resolve() < newcomers.Size()) return false;
        if (newcomers.TakenIn() == kDead) return true;
        newcomers.Connect(1);
        return false;
      },
      120000, 500);
  EXPECT_TRUE(freed) << newcomers.TakenIn() << " of " << kDead << " slots freed\n" << host.Connections();
  // Each one given up is named, with why.
  for (int fd : dead) {
    const std::string named = std::string("(") + TVanishingHost::kHostAddress + ":" +
                              std::to_string(nettest::LocalPort(fd)) + ") disconnected: ";
    EXPECT_EQ(e2e::CountOf(run_.Log(), named), 1u) << named << "\n" << run_.Log();
  }
  for (int fd : dead) ::close(fd);
}

TEST_F(PortBoundsScenario, EveryClientThatConnectsAsTheProgramStartsHearsItsVersionMessage) {
  AddController();
  PrepareQ584("");
  ASSERT_FALSE(HasFatalFailure());
  // As many as it keeps: each connects again and again until it is in, then
  // waits for its version message; the program starts meanwhile.
  constexpr int kClients = static_cast<int>(kMaxClients);
  std::atomic<int> heard{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      int fd = -1;
      while (!stop && (fd = nettest::ConnectTo(static_cast<uint16_t>(port_))) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fd < 0) return;
      const std::vector<uint8_t> version = nettest::ReadExact(fd, 9, kWaitMs);
      if (version == nettest::Tpkt({0x1C, 0x05, 0x00, 0x00, 0x00})) ++heard;
      ::close(fd);
    });
  run_.Start();
  const bool all = WaitUntil([&] { return heard == kClients; }, kWaitMs);
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(all) << heard << " of " << kClients << " heard their version message\n" << run_.Log();
}

}  // namespace
}  // namespace scenario
