// The soak run: a fixed count of calls of every kind the scenarios show,
// with faults injected at random from a fixed seed, through the real program
// of the sanitizer build. Every port command must be answered as the flow
// says, nothing may crash or leak, and at the end the program's pools are
// empty again (the next connection, conference and voice play take the
// lowest ids and references) and its memory is back near where the loop
// began. The controller runs in the test's own process (its library), and
// the port client is a socket of the test's own, so that each answer is
// taken the moment it comes.
#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "tests/e2e/scenarios/Scenario.h"
#include "tools/ctlsimcore/Server.h"
#include "tools/portclient/Client.h"
#include "tools/portclient/HexLine.h"
#include "tools/portclient/Tpkt.h"

namespace scenario {
namespace {

// Calls in the loop, and how many of them warm the program up before its
// memory is first taken.
constexpr int kCalls = 4000;
constexpr int kWarmUp = 400;
constexpr uint32_t kSeed = 20260115;
// The program's memory may end this far above where the loop began.
constexpr long kMemorySlackKb = 16 * 1024;

// The port protocol over a socket of the test's own.
class DirectPort {
 public:
  bool Connect(int port) {
    std::string error;
    fd_ = portclient::Connect("127.0.0.1", port, error);
    return fd_ >= 0;
  }
  ~DirectPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Send(const std::string& hex) {
    const auto payload = portclient::ParseHexLine(hex);
    ASSERT_TRUE(payload.has_value()) << hex;
    const std::vector<uint8_t> frame = portclient::TpktFrame(*payload);
    ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // The next message as hex; empty when none came in time.
  std::string Next(int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> payload;
    for (;;) {
      if (reader_.Next(payload) == portclient::TpktReader::Result::kFrame) return portclient::ToHex(payload);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      reader_.Feed(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  portclient::TpktReader reader_;
};

// The simulated controller in this process, with every packet it receives.
class InProcessController {
 public:
  explicit InProcessController(const fs::path& streams) {
    ctlsim::ServerOptions o;
    o.controller.answer = true;
    o.controller.style = ctlsim::ReportStyle::Joined;
    o.streams = streams.string();
    o.quiet = true;
    o.onReceive = [this](const uint8_t* data, size_t size) {
      std::lock_guard<std::mutex> g(lock_);
      received_.emplace_back(data, data + size);
    };
    server_ = std::make_unique<ctlsim::Server>(o);
    std::string error;
    listening_ = server_->Listen(&error);
    if (listening_) runner_ = std::thread([this] { server_->Run(); });
  }
  ~InProcessController() {
    server_->Stop();
    if (runner_.joinable()) runner_.join();
  }
  bool Listening() const { return listening_; }
  std::string ControlSet() const { return "0.0.0.0:0,127.0.0.1:" + std::to_string(server_->Port()); }
  void Play(const std::string& line) {
    std::string error;
    ASSERT_TRUE(server_->Play(line, &error)) << line << ": " << error;
  }
  int StreamsRead() const { return server_->StreamsRead(); }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return received_.size();
  }
  // The commands from the given count on, in value notation, versions left out.
  Lines CommandsFrom(size_t from) {
    std::lock_guard<std::mutex> g(lock_);
    Lines lines;
    for (size_t i = from; i < received_.size(); ++i) {
      std::string text = ctlsim::Describe(received_[i]);
      if (text != Controller::kVersion) lines.push_back(std::move(text));
    }
    return lines;
  }

 private:
  std::unique_ptr<ctlsim::Server> server_;
  std::thread runner_;
  bool listening_ = false;
  std::mutex lock_;
  std::vector<ctlsim::Bytes> received_;
};

// The resident memory of the program, from /proc; -1 when it is not found.
long ResidentKb(const fs::path& program) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  long kb = -1;
  for (dirent* e; kb < 0 && (e = ::readdir(proc)) != nullptr;) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec);
    if (ec || exe != program) continue;
    std::istringstream status(e2e::ReadFile(fs::path("/proc") / e->d_name / "status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) kb = std::stol(line.substr(6));
  }
  ::closedir(proc);
  return kb;
}

class SoakScenario : public ::testing::Test {
 protected:
  enum Fault { None, Refuse, Ignore, Drop };

  void SetUp() override {
    sim_ = std::make_unique<InProcessController>(run_.SimFolder() / "streams");
    ASSERT_TRUE(sim_->Listening());
    fs::create_directories(run_.SimFolder() / "streams");
    port_ = FreeServerPort();
    run_.WriteSettings(e2e::ProgramRun::Settings(1, {sim_->ControlSet()}));
    e2e::WriteFile(run_.Bin() / "Q584Params.conf",
                   "[Common]\nPort=" + std::to_string(port_) + "\nVoiceServerIP=127.0.0.1\n");
    e2e::WriteFile(run_.Bin() / "Q584Nodes.hex", q584e2e::LineNode(5, 1, 1, 2) + q584e2e::LineNode(7, 1, 1, 3));
    fs::create_directories(run_.Bin() / "Voices");
    e2e::WriteFile(run_.Bin() / "Voices" / "0010.g711", "prompt");
    // The sanitizer's quarantine of freed memory is kept small, so that the
    // program's resident memory shows what it holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "detect_leaks=1") + ":quarantine_size_mb=16";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    run_.Start();
    ASSERT_TRUE(WaitUntil([&] { return port_client_.Connect(port_); }, kWaitMs));
    Expect("", {"1C05000000"});
    // A client that connects while the link comes up hears the loader's
    // version twice: on the change of state and on connecting.
    port_client_.Send("5E");
    std::string first = port_client_.Next();
    if (first == "1C05000000") first = port_client_.Next();
    ASSERT_EQ(first, "1B0503010000020001");
    Expect("", {"1310000100", "000500", "000700"});
  }

  void TearDown() override {
    const std::string out = e2e::ReadFile(run_.Bin() / ".." / "program.out");
    if (!run_.Running()) {
      ADD_FAILURE() << "the program ended\n" << out;
      return;
    }
    EXPECT_TRUE(run_.Stop()) << e2e::ReadFile(run_.Bin() / ".." / "program.out");
    const std::string after = e2e::ReadFile(run_.Bin() / ".." / "program.out");
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
      EXPECT_EQ(after.find(report), std::string::npos) << after;
  }

  // Sends the command (none when empty), then the messages must come in
  // this order.
  void Expect(const std::string& command, const Lines& messages) {
    if (!command.empty()) port_client_.Send(command);
    for (const std::string& m : messages) {
      const std::string got = port_client_.Next();
      ASSERT_EQ(got, m) << "call " << call_ << " (" << what_ << "), after " << command;
    }
  }
  void EnterMain() { Expect("5E", {"1B0503010000020001", "1310000100", "000500", "000700"}); }
  // A rule for the next command must not take one that the last call still
  // causes: a resource status request, answered after everything before it,
  // settles the link first.
  void Rule(const std::string& line) {
    Expect(kSettleCommand, {kSettleAnswer});
    sim_->Play(line);
  }

  // Node 5 takes an incoming call and answers it; false when the link went
  // down instead (fault Drop: the controller drops at the answer).
  bool Answered5(Fault fault) {
    sim_->Play("call line 1 2 1234 5678");
    Expect("", {"0B050001020304", "01050005060708", "030500"});
    if (fault == Drop) {
      Rule("fault drop #1");
      Expect("010500", {"1C05000000"});  // no hardware, then the loader once the link is back
      EnterMain();
      return false;
    }
    Expect("010500", {"020500"});
    return true;
  }
  void End5() {
    sim_->Play("abort in 1");
    Expect("", {"06050010", "000500"});
  }
  // Node 7 calls out and is answered; false when its create was refused.
  bool Answered7(Fault fault) {
    if (fault == Refuse) {
      sim_->Play("fault refuse create:signalling 0");
      Expect("010700", {"0F0700C2", "000700"});  // out of service (no resources), then idle again
      sim_->Play("fault clear");
      return false;
    }
    if (fault == Ignore) {
      Rule("fault ignore #1");
      port_client_.Send("010700");
      Expect("190700", {"000700"});  // nothing came of it: still idle
    }
    Expect("010700", {"080700"});
    sim_->Play("progress out 7 alerting");
    Expect("", {"040700"});
    sim_->Play("progress out 7 answer");
    Expect("", {"050700"});
    return true;
  }
  void End7() { Expect("030700", {"000700"}); }

  void Call(int kind, Fault fault) {
    switch (kind) {
      case 0:
        what_ = "incoming call";
        if (Answered5(fault)) End5();
        return;
      case 1:
        what_ = "outgoing call";
        if (Answered7(fault)) End7();
        return;
      case 2:
        what_ = "connection";
        Answered5(None);
        Answered7(None);
        if (fault == Refuse) {
          Rule("fault refuse #1 4");
          Expect("02050007000000", {"1F020507"});
          End7();
        } else {
          Expect("02050007000000", {"0905000700"});
          Expect("030700", {"000700", "020500"});
        }
        End5();
        return;
      case 3:
        what_ = "conference";
        Answered5(None);
        Answered7(None);
        if (fault == Refuse) {
          Rule("fault refuse #1 4");
          Expect("10", {"1080"});
        } else {
          Expect("10", {"1000"});
          Expect("13000500", {"10000500"});
          Expect("13000700", {"100005000700"});
          Expect("15000500", {"10000700"});
          Expect("1100", {"1080"});
        }
        End5();
        End7();
        return;
      default:
        what_ = "voice play";
        Answered5(None);
        if (fault == Refuse) {
          sim_->Play("fault refuse create:player 0");
          Expect("160500011000", {"12800500", "1F160507"});
          sim_->Play("fault clear");
        } else {
          const int read = sim_->StreamsRead();
          Expect("160500011000", {"12000500"});
          // The board reads the prompt before the play is stopped.
          ASSERT_TRUE(WaitUntil([&] { return sim_->StreamsRead() > read; }, kWaitMs, 1));
          Expect("160500", {"12020500"});
        }
        End5();
        return;
    }
  }

  e2e::ProgramRun run_;
  std::unique_ptr<InProcessController> sim_;
  DirectPort port_client_;
  int port_ = 0;
  int call_ = 0;
  std::string what_;
};

TEST_F(SoakScenario, ThousandsOfCallsWithFaultsLeaveNoTraceInTheProgram) {
  std::mt19937 random(kSeed);
  long warm = -1;
  int faults[4] = {};
  const auto start = std::chrono::steady_clock::now();
  for (call_ = 1; call_ <= kCalls && !HasFatalFailure(); ++call_) {
    const int kind = static_cast<int>(random() % 5);
    const uint32_t dice = random() % 1000;
    Fault fault = None;
    // A link drop now and then (at an answer), refusals and unanswered
    // commands more often, where the flow has them.
    if (kind == 0 && dice < 20)
      fault = Drop;
    else if (dice < 100 && kind != 0)
      fault = Refuse;
    else if (dice < 150 && kind == 1)
      fault = Ignore;
    ++faults[fault];
    Call(kind, fault);
    if (call_ == kWarmUp) warm = ResidentKb(run_.Bin() / "MUVABavexSoftswitch");
  }
  ASSERT_FALSE(HasFatalFailure());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("soak: %d calls in %.1f s: %d refusals, %d unanswered commands, %d link drops\n", kCalls, seconds,
              faults[Refuse], faults[Ignore], faults[Drop]);
  EXPECT_GT(faults[Drop], 0);

  // The pools are empty: the next connection, conference and voice play
  // get context 129, conference 0 (context 1) and voice reference 512.
  what_ = "after the loop";
  size_t from = sim_->Count();
  Answered5(None);
  Answered7(None);
  Expect("02050007000000", {"0905000700"});
  Expect("10", {"1000"});
  Expect("1100", {"1080"});
  Expect("030700", {"000700", "020500"});
  Expect("160500011000", {"12000500"});
  bool create129 = false, conference1 = false, player512 = false;
  for (const std::string& c : sim_->CommandsFrom(from)) {
    create129 = create129 || c.rfind("media:{ ref 129, pdu command:create1:{ { ref incoming:1", 0) == 0;
    conference1 = conference1 || c == "media:{ ref 1, pdu command:create1:{ } }";
    player512 = player512 || c == "term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr "
                                  "\"127.0.0.1\", port 33279 } } }";
  }
  EXPECT_TRUE(create129 && conference1 && player512) << Join(sim_->CommandsFrom(from));

  // Its memory is back near where the loop began.
  const long end = ResidentKb(run_.Bin() / "MUVABavexSoftswitch");
  ASSERT_GT(warm, 0);
  std::printf("soak: resident %ld kB after %d calls, %ld kB at the end\n", warm, kWarmUp, end);
  EXPECT_LE(end, warm + kMemorySlackKb);
}

}  // namespace
}  // namespace scenario
