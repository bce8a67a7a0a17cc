// bench_road: the whole program measured on its road. The real program of
// this build runs in a scratch copy of its bin folder (settings, SCM_ROOT and
// loopback ports of its own), pinned to one core with taskset; a simulated
// controller that answers like one (ctlsimcore) and a port-protocol client
// run in this process on the other cores. For each log level asked for:
//  - controller messages per second: DTMF digit reports on an answered line
//    (termination proceeding signals) and resource status reports, half each,
//    sent as fast as the program takes them; each one is decoded, traced by
//    the level's rule, applied to the model and handled by the Q584 plug-in,
//    whose port message (msNumber, msResourceBlockOperation) counts it;
//  - full Q584 calls per second over 64 line nodes, 32 calls at a time: an
//    incoming call answered, an outgoing call answered, their connection,
//    the release of the outgoing side and the far end's abort.
//
// bench_road [--cpu N] [--seconds S] [--levels 0,3] [--bin DIR] [--keep]
//   --cpu N: the core of the program (default: the last one)
//   --bin DIR: the bin folder of another build to run (default: this build's)
//   --seconds S: least time of each measurement (default 2)
//   --keep: leave the scratch folder (its logs) in place
// ROAD_WRAP in the environment names a profiler that runs the program (its
// words after taskset's), ROAD_DEBUG=1 shows every port message.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/q584/Uq584codes.h"
#include "tests/common/Q584NodeRecord.h"
#include "tests/common/ProgramRun.h"
#include "tools/ctlsimcore/Controller.h"
#include "tools/ctlsimcore/Server.h"
#include "tools/portclient/Client.h"
#include "tools/portclient/HexLine.h"
#include "tools/portclient/Tpkt.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kNodes = 64;
constexpr int kPairs = kNodes / 2;
constexpr int kWaitMs = 20000;  // the longest silence of the program before a run counts as failed
// Controller messages on their way at most: enough that the router's queue
// never runs dry, few enough that it stays small.
constexpr uint64_t kWindow = 2000;
constexpr int kBatch = 100;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run that cannot go on; the program and the simulator end with the run.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }

// CPU time of a process (all its threads), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Bytes Node(uint8_t code, int node, std::initializer_list<uint8_t> rest = {}) {
  Bytes b = {code, static_cast<uint8_t>(node & 0xFF), static_cast<uint8_t>(node >> 8)};
  for (uint8_t octet : rest) b.push_back(octet);
  return b;
}


// The port protocol over a socket of our own.
class Port {
 public:
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(int port) {
    std::string error;
    fd_ = portclient::Connect("127.0.0.1", port, error);
    return fd_ >= 0;
  }
  void Send(const Bytes& payload) {
    const Bytes frame = portclient::TpktFrame(payload);
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      Fail("the port client cannot send");
  }
  // The next message; nothing when none came within the time.
  std::optional<Bytes> Next(int timeoutMs) {
    Bytes payload;
    for (;;) {
      switch (reader_.Next(payload)) {
        case portclient::TpktReader::Result::kFrame:
          if (std::getenv("ROAD_DEBUG")) std::fprintf(stderr, "port: %s\n", portclient::ToHex(payload).c_str());
          return payload;
        case portclient::TpktReader::Result::kBadHeader:
          Fail("the program's port server sent a bad frame");
        case portclient::TpktReader::Result::kNeedMore:
          break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) Fail("the program closed the port connection");
      reader_.Feed(buffer, static_cast<size_t>(n));
    }
  }
  Bytes Expect(int timeoutMs, const char* what) {
    std::optional<Bytes> m = Next(timeoutMs);
    if (!m) Fail(std::string("no ") + what + " from the program");
    return *m;
  }

 private:
  int fd_ = -1;
  portclient::TpktReader reader_;
};

// Catches what a controller of our own makes, for packets sent in bulk.
class Capture : public ctlsim::Outbox {
 public:
  void Send(const uint8_t* data, size_t size) override { packets.emplace_back(data, data + size); }
  void Drop() override {}
  void OpenStream(int32_t, const std::string&, int32_t) override {}
  void Note(const std::string&) override {}
  std::vector<Bytes> packets;
};

struct Figures {
  uint64_t messages = 0;
  double seconds = 0, cpu = 0;
  double Rate() const { return seconds > 0 ? static_cast<double>(messages) / seconds : 0; }
};

class Road {
 public:
  Road(int level, int cpu, const std::string& bin) : run_(bin) {
    while (port_ <= 0 || (port_ >= 33279 && port_ <= 33790)) port_ = nettest::FreePort();
    run_.WriteSettings(e2e::ProgramRun::Settings(level, {"0.0.0.0:0,127.0.0.1:" + std::to_string(sim_->Port())}));
    e2e::WriteFile(run_.Bin() / "Q584Params.conf",
                   "[Common]\nPort=" + std::to_string(port_) + "\nVoiceServerIP=127.0.0.1\n");
    std::string nodes;
    // Node n on line n - 1 of slot 1.
    for (int n = 1; n <= kNodes; ++n)
      nodes += q584nodes::LineNode(static_cast<uint32_t>(n), 1, 1, static_cast<uint16_t>(n - 1));
    e2e::WriteFile(run_.Bin() / "Q584Nodes.hex", nodes);
    run_.launcher = {"/usr/bin/taskset", "-c", std::to_string(cpu)};
    // A profiler to run the program under (ROAD_WRAP="/usr/bin/valgrind --tool=callgrind"), words split at blanks.
    if (const char* wrap = std::getenv("ROAD_WRAP")) {
      std::istringstream words(wrap);
      for (std::string w; words >> w;) run_.launcher.push_back(w);
    }
    run_.Start();
    if (!WaitUntil([&] { return client_.Connect(port_); }, kWaitMs))
      Fail("the program's port server does not answer\n" + run_.Log());
    if (client_.Expect(kWaitMs, "loader state") != Bytes{msLoaderRun, 5, 0, 0, 0}) Fail("not the loader state");
    EnterMainProgram();
  }
  ~Road() {
    if (!run_.Stop()) std::fprintf(stderr, "bench_road: the program did not stop cleanly\n");
  }
  // The controller read, then every node's status.
  void EnterMainProgram() {
    client_.Send({cmRestartProgram});
    int statuses = 0;
    bool main = false;
    while (!main || statuses < kNodes) {
      const Bytes m = client_.Expect(kWaitMs, "main program");
      if (m[0] == msMainProgramRun) main = true;
      if (main && m[0] == msOffline && m.size() == 3) ++statuses;
    }
  }

  // Controller messages for `seconds` at least.
  Figures Messages(double seconds) {
    // An answered incoming call on node 1: its termination takes the digits.
    sim_->Play("call line 1 0 1234 5678", &error_);
    for (int i = 0; i < 3; ++i) client_.Expect(kWaitMs, "incoming call");
    client_.Send(Node(cmSeizure, 1));
    if (client_.Expect(kWaitMs, "answer") != Node(msOnline, 1)) Fail("node 1 not answered");

    // The packets, made once: a DTMF digit report for incoming 1 and a
    // resource status report, in turn.
    Capture made;
    ctlsim::Controller maker{ctlsim::ControllerConfig{}};
    if (!maker.Apply("digits in 1 5", made, &error_)) Fail(error_);
    Bytes status;
    if (!ctlsim::BuiltinMessage("resource_status_signal", 0, &status)) Fail("no resource status report");
    std::vector<Bytes> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(i % 2 == 0 ? made.packets.at(0) : status);

    Burst(batch, 20 * kBatch, 0);  // warm-up
    const Figures f = Burst(batch, 0, seconds);

    // The far end ends the call: node 1 and incoming 1 are free again.
    if (!sim_->Play("abort in 1", &error_)) Fail(error_);
    if (client_.Expect(kWaitMs, "busy") != Node(msBusy, 1, {16})) Fail("node 1 not busy");
    if (client_.Expect(kWaitMs, "idle") != Node(msOffline, 1)) Fail("node 1 not idle");
    return f;
  }

  // Full calls for `seconds` at least, kPairs at a time.
  Figures Calls(double seconds, uint64_t* packetsPerCall) {
    Calls(1, 0);  // warm-up: a call on every pair
    const uint64_t before = sim_->PacketsReceived();
    const Figures f = Calls(0, seconds);
    *packetsPerCall = f.messages > 0 ? (sim_->PacketsReceived() - before) / f.messages : 0;
    return f;
  }

  std::string Log() const { return run_.Log(); }

 private:
  // Sends the batch again and again, at most kWindow messages ahead of the
  // program's answers: `messages` of them, or for `seconds`. Every answer
  // of a kind must be the first one of that kind.
  Figures Burst(const std::vector<Bytes>& batch, uint64_t messages, double seconds) {
    uint64_t sent = 0, answered = 0;
    const double cpu0 = CpuSeconds(run_.Pid());
    const Clock::time_point start = Clock::now();
    auto more = [&] {
      return messages > 0 ? sent < messages : Seconds(Clock::now() - start) < seconds;
    };
    while (more() || answered < sent) {
      if (more() && sent - answered + batch.size() <= kWindow) {
        if (!sim_->Send(batch)) Fail("the controller link went");
        sent += batch.size();
        continue;
      }
      const Bytes m = client_.Expect(kWaitMs, "answer to a controller message");
      Bytes& first = m[0] == msNumber ? digitAnswer_ : statusAnswer_;
      if (first.empty()) first = m;
      if (m != first || (m[0] != msNumber && m[0] != msResourceBlockOperation))
        Fail("an unexpected port message: " + portclient::ToHex(m));
      ++answered;
    }
    return {sent, Seconds(Clock::now() - start), CpuSeconds(run_.Pid()) - cpu0};
  }

  // One pair of nodes: A takes the incoming call, B makes the outgoing one.
  struct Pair {
    int a = 0, b = 0;
    int step = 0;
    int incoming = 0;  // the simulator's reference of A's call
    std::vector<Bytes> awaited;
    bool busy = false;
  };

  // The steps of one call; each waits for its port messages.
  void Act(Pair& p) {
    std::string line;
    switch (p.step) {
      case 0:
        p.incoming = TakeIncoming();
        line = "call line 1 " + std::to_string(p.a - 1) + " 1234 5678";
        p.awaited = {Node(msAON, p.a, {1, 2, 3, 4}), Node(msNumber, p.a, {5, 6, 7, 8}), Node(msCall, p.a)};
        break;
      case 1:
        client_.Send(Node(cmSeizure, p.a));  // answer
        p.awaited = {Node(msOnline, p.a)};
        break;
      case 2:
        client_.Send(Node(cmSeizure, p.b));  // call out
        p.awaited = {Node(msReadyForNum, p.b)};
        break;
      case 3:
        line = "progress out " + std::to_string(p.b) + " answer";
        p.awaited = {Node(msAnswer, p.b)};
        break;
      case 4:
        client_.Send(Node(cmConnect, p.a, {static_cast<uint8_t>(p.b), 0, 0, 0}));
        p.awaited = {Node(msConnected, p.a, {static_cast<uint8_t>(p.b), 0})};
        break;
      case 5:
        client_.Send(Node(cmDisconnect, p.b));
        p.awaited = {Node(msOffline, p.b), Node(msOnline, p.a)};
        break;
      case 6:
        line = "abort in " + std::to_string(p.incoming);
        p.awaited = {Node(msBusy, p.a, {16}), Node(msOffline, p.a)};
        break;
    }
    if (!line.empty() && !sim_->Play(line, &error_)) Fail(line + ": " + error_);
    if (p.step == 6) incomingUsed_[static_cast<size_t>(p.incoming)] = false;
  }

  // The simulator gives a new call the lowest free incoming reference.
  int TakeIncoming() {
    size_t id = 1;
    while (incomingUsed_[id]) ++id;
    incomingUsed_[id] = true;
    return static_cast<int>(id);
  }

  Figures Calls(int rounds, double seconds) {
    std::vector<Pair> pairs(kPairs);
    for (int i = 0; i < kPairs; ++i) {
      pairs[static_cast<size_t>(i)].a = 2 * i + 1;
      pairs[static_cast<size_t>(i)].b = 2 * i + 2;
    }
    const double cpu0 = CpuSeconds(run_.Pid());
    const Clock::time_point start = Clock::now();
    uint64_t calls = 0;
    std::vector<int> done(kPairs, 0);
    auto more = [&](size_t i) {
      return rounds > 0 ? done[i] < rounds : Seconds(Clock::now() - start) < seconds;
    };
    int busy = 0;
    for (Pair& p : pairs) {
      p.busy = true;
      ++busy;
      Act(p);
    }
    while (busy > 0) {
      const Bytes m = client_.Expect(kWaitMs, "call progress");
      const int node = m.size() >= 3 ? m[1] | m[2] << 8 : 0;
      if (node < 1 || node > kNodes) Fail("a port message for no node of ours: " + portclient::ToHex(m));
      const size_t index = static_cast<size_t>(node - 1) / 2;
      Pair& p = pairs[index];
      bool found = false;
      for (auto it = p.awaited.begin(); it != p.awaited.end(); ++it)
        if (*it == m) {
          p.awaited.erase(it);
          found = true;
          break;
        }
      if (!found) Fail("an unexpected port message in step " + std::to_string(p.step) + ": " + portclient::ToHex(m));
      if (!p.awaited.empty()) continue;
      if (++p.step == 7) {
        p.step = 0;
        ++calls;
        ++done[index];
        if (!more(index)) {
          p.busy = false;
          --busy;
          continue;
        }
      }
      Act(p);
    }
    return {calls, Seconds(Clock::now() - start), CpuSeconds(run_.Pid()) - cpu0};
  }

  // The simulated controller, listening from the start and running on a
  // thread of its own until the run ends, after the program.
  struct Simulator {
    Simulator() {
      ctlsim::ServerOptions o;
      o.controller.answer = true;
      o.controller.boardLines = kNodes;
      o.controller.style = ctlsim::ReportStyle::Joined;  // members report in full before the connection stands
      o.quiet = true;
      server = std::make_unique<ctlsim::Server>(o);
      std::string error;
      if (!server->Listen(&error)) Fail(error);
      thread = std::thread([this] { server->Run(); });
    }
    ~Simulator() {
      server->Stop();
      thread.join();
    }
    std::unique_ptr<ctlsim::Server> server;
    std::thread thread;
  };
  Simulator simulator_;
  ctlsim::Server* sim_ = simulator_.server.get();
  e2e::ProgramRun run_;  // ends (killed when it did not stop) before the simulator
  Port client_;
  int port_ = 0;
  std::string error_;
  Bytes digitAnswer_, statusAnswer_;
  std::vector<bool> incomingUsed_ = std::vector<bool>(4096, false);
};

// The cores this process may use, without the program's.
std::string PlaceSelf(int programCpu) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return "?";
  CPU_CLR(programCpu, &mine);
  if (CPU_COUNT(&mine) == 0 || sched_setaffinity(0, sizeof mine, &mine) != 0) return "the same core";
  std::string list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mine)) list += (list.empty() ? "" : ",") + std::to_string(c);
  return "cores " + list;
}

std::string LastCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int last = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) last = c;
  return std::to_string(last);
}

void Measure(int level, int cpu, double seconds, const std::string& bin) {
  Road road(level, cpu, bin);
  const Figures m = road.Messages(seconds);
  std::printf("road: level %d: controller messages: %10.0f msg/s  (%llu in %.2f s, program CPU %.2f s)\n", level,
              m.Rate(), static_cast<unsigned long long>(m.messages), m.seconds, m.cpu);
  std::fflush(stdout);
  uint64_t packets = 0;
  const Figures c = road.Calls(seconds, &packets);
  std::printf("road: level %d: Q584 calls:          %10.0f calls/s (%llu in %.2f s, program CPU %.2f s, "
              "%llu controller packets from the program a call)\n",
              level, c.Rate(), static_cast<unsigned long long>(c.messages), c.seconds, c.cpu,
              static_cast<unsigned long long>(packets));
  std::fflush(stdout);
  const std::string log = road.Log();
  if (log.find("CRITICAL ERROR") != std::string::npos) Fail("the program logged a critical error");
}

}  // namespace

int main(int argc, char** argv) {
  int cpu = std::stoi(LastCpu());
  double seconds = 2;
  std::vector<int> levels = {0, 3};
  bool keep = false;
  std::string bin = MUVA_BIN_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cpu" && i + 1 < argc) {
      cpu = std::stoi(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else if (a == "--levels" && i + 1 < argc) {
      levels.clear();
      std::stringstream list(argv[++i]);
      for (std::string l; std::getline(list, l, ',');) levels.push_back(std::stoi(l));
    } else if (a == "--bin" && i + 1 < argc) {
      bin = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--cpu N] [--seconds S] [--levels 0,3] [--bin DIR] [--keep]\n", argv[0]);
      return 2;
    }
  }
  if (keep) ::setenv("MUVA_KEEP_TEST_FOLDERS", "1", 1);
  const std::string self = PlaceSelf(cpu);
  std::printf("road: the program (%s/MUVABavexSoftswitch) on core %d (taskset -c %d); the simulated controller "
              "and the port client in bench_road on %s\n",
              bin.c_str(), cpu, cpu, self.c_str());
  std::printf("road: controller messages: DTMF digit reports on an answered line (termination proceeding signals, "
              "answered by msNumber) and resource status reports (answered by msResourceBlockOperation), half each\n");
  std::printf("road: calls: %d line nodes, %d calls at a time, each an incoming call answered, an outgoing call "
              "answered, their connection, the release of the outgoing side and the far end's abort\n",
              kNodes, kPairs);
  std::fflush(stdout);
  try {
    for (int level : levels) Measure(level, cpu, seconds, bin);
  } catch (const Failure& f) {
    std::fprintf(stderr, "bench_road: %s\n", f.what());
    return 1;
  }
  return 0;
}
