// What the whole-program scenarios share: the real program in a scratch
// copy of the bin folder with its own SCM_ROOT (e2e::ProgramRun), simulated
// controllers that answer like controllers and take far-side and fault lines
// through a named pipe, a port-protocol client session (portclient) on a
// free loopback port, the settings files and the node records, and exact
// comparison of the port messages and the controller commands.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/NetTestUtil.h"
#include "tests/common/WaitUntil.h"
#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"
#include "tools/ctlsimcore/Messages.h"

namespace scenario {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The limit of every wait: a broken flow fails the scenario, it does not hang it.
constexpr int kWaitMs = kEventWaitMs;

inline std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A free loopback port for the Q584 port server (never one of the players'
// stream ports).
inline int FreeServerPort() { return q584e2e::FreePort(); }

// One 76-byte record of the node table file: a node of this type on this
// controller, its descriptor words from offset 8 on (16-bit, little-endian).
inline std::string NodeRecord(uint32_t node, uint16_t type, uint16_t controller,
                              const std::vector<uint16_t>& words = {}) {
  std::string r(76, '\0');
  const uint32_t length = 76;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  for (size_t i = 0; i < words.size() && 16 + 2 * i + 2 <= r.size(); ++i)
    std::memcpy(r.data() + 16 + 2 * i, &words[i], 2);
  return r;
}

// A node number as the port protocol carries it: two hex octets, low first.
inline std::string NodeHex(uint16_t node) {
  char text[5];
  std::snprintf(text, sizeof text, "%02X%02X", node & 0xFF, node >> 8);
  return text;
}

// A simulated controller that answers like one; its script is a named pipe,
// so the scenario plays far-side and fault lines when it wants them.
class Controller {
 public:
  Controller(e2e::ProgramRun& run, const std::string& name, const std::vector<std::string>& options)
      : pipe_(run.SimFolder() / (name + ".pipe")), streams_(run.SimFolder() / (name + "-streams")) {
    fs::create_directories(streams_);
    ::mkfifo(pipe_.c_str(), 0600);
    // Read and write, so that opening does not wait for the reader and the
    // pipe never reads as ended.
    fd_ = ::open(pipe_.c_str(), O_RDWR);
    std::vector<std::string> args = {"--answer", "--script", pipe_.string(), "--streams", streams_.string()};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = &run.AddSimulator("", args);
  }
  ~Controller() {
    if (fd_ >= 0) ::close(fd_);
  }

  e2e::Simulator& Sim() { return *sim_; }
  std::string ControlSet() const { return sim_->ControlSet(); }
  fs::path Streams() const { return streams_; }

  // Plays one script line and waits until the simulator has played it.
  void Do(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ++played_;
    // The simulator reports each line once played, with what went wrong if anything did.
    std::string report;
    ASSERT_TRUE(WaitUntil(
        [&] {
          size_t n = 0;
          for (const std::string& l : q584e2e::Lines(sim_->Output()))
            if (l.rfind("ctlsim: script: ", 0) == 0 && ++n == played_) report = l;
          return n >= played_;
        },
        kWaitMs))
        << "the simulator did not play: " << line << "\n" << sim_->Output();
    EXPECT_EQ(report, "ctlsim: script: " + line);
  }

  // The commands received since the last call, in value notation; version
  // polls are left out.
  Lines Commands() {
    Refresh();
    Lines commands = Between(cursor_, described_.size());
    cursor_ = described_.size();
    return commands;
  }
  // Waits until count commands more than taken so far have come (versions
  // left out), without taking them.
  bool WaitCommands(size_t count) {
    return WaitUntil(
        [&] {
          Refresh();
          return Between(cursor_, described_.size()).size() >= count;
        },
        kWaitMs);
  }
  // When marker has come: the commands before it into *before, taken up to
  // and with the marker; else false and nothing taken.
  bool TakeThrough(const std::string& marker, Lines* before) {
    Refresh();
    for (size_t i = cursor_; i < described_.size(); ++i)
      if (described_[i] == marker) {
        *before = Between(cursor_, i);
        cursor_ = i + 1;
        return true;
      }
    return false;
  }

  // The version polls received so far.
  size_t Versions() {
    Refresh();
    return static_cast<size_t>(std::count(described_.begin(), described_.end(), kVersion));
  }

  static constexpr const char* kVersion = "acp:command:version:NULL";

 private:
  fs::path pipe_, streams_;
  int fd_ = -1;
  e2e::Simulator* sim_ = nullptr;
  size_t played_ = 0;
  Lines described_;    // every packet received, in value notation
  size_t cursor_ = 0;  // the first one not taken

  void Refresh() {
    const std::vector<std::string> received = sim_->Received();
    for (size_t i = described_.size(); i < received.size(); ++i) {
      ctlsim::Bytes packet;
      described_.push_back(ctlsim::ParseHex(received[i], &packet) ? ctlsim::Describe(packet) : "ERR hex");
    }
  }
  Lines Between(size_t from, size_t to) const {
    Lines lines;
    for (size_t i = from; i < to; ++i)
      if (described_[i] != kVersion) lines.push_back(described_[i]);
    return lines;
  }
};

// A port-protocol client that stays connected: portclient with its input on
// a pipe, so commands go out one at a time while its answers are read.
class PortClient {
 public:
  PortClient(const fs::path& bin, const fs::path& folder, int port, const std::string& name = "port")
      : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
    // A client that has gone (the program ended) fails the write, not the test run.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::close(in[0]);
      ::close(in[1]);
      const std::string program = (bin / "portclient").string();
      const std::string p = std::to_string(port);
      ::execl(program.c_str(), program.c_str(), "--port", p.c_str(), "--wait", "2000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    in_ = in[1];
  }
  ~PortClient() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // One command as hex (blanks allowed).
  void Send(const std::string& hex) {
    const std::string text = hex + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Every message received so far.
  Lines All() const { return q584e2e::Lines(e2e::ReadFile(out_)); }
  // The messages received since the last take.
  Lines Take() {
    const Lines all = All();
    Lines taken(all.begin() + static_cast<long>(std::min(taken_, all.size())), all.end());
    taken_ = all.size();
    return taken;
  }
  bool WaitNew(size_t count) {
    return WaitUntil([&] { return All().size() >= taken_ + count; }, kWaitMs);
  }
  // Once count messages equal to marker have come: the others before the
  // last of them into *before, taken up to and with it; else false.
  bool TakeThrough(const std::string& marker, size_t count, Lines* before) {
    const Lines all = All();
    size_t found = 0;
    for (size_t i = taken_; i < all.size(); ++i) {
      if (all[i] != marker || ++found < count) continue;
      before->clear();
      for (size_t j = taken_; j < i; ++j)
        if (all[j] != marker) before->push_back(all[j]);
      taken_ = i + 1;
      return true;
    }
    return false;
  }
  std::string Errors() const { return e2e::ReadFile(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  size_t taken_ = 0;
};

// The board name and the answer to the settle command (a resource status
// request of type 0) as the program reports it: type 0, available, none used.
inline const std::string kSettleCommand = "7A00";
inline const std::string kSettleAnswer = "7A00000000000042583100";
inline const std::string kSettleRequest =
    "acp:command:resource_status:{ name \"BX1\", type1 signalling }";

// The scenario: the program, its controllers and its port client.
class Scenario : public ::testing::Test {
 protected:
  // The level from which the plug-in logs its port messages.
  static constexpr int kLoaderLineLevel = 3;

  // A controller; options go on its command line.
  Controller& AddController(const std::vector<std::string>& options = {}) {
    controllers_.push_back(
        std::make_unique<Controller>(run_, "sim" + std::to_string(controllers_.size() + 1), options));
    return *controllers_.back();
  }
  Controller& C(size_t number) { return *controllers_.at(number - 1); }

  // Settings of the program (the default plug-in, one section per
  // controller) and of the plug-in (a free loopback port), the node table,
  // then the start; waits for the loader state. settings: more lines of the
  // plug-in's section Common.
  void StartQ584(const std::string& nodes, const std::string& settings = "", int level = 3) {
    PrepareQ584(nodes, settings, level);
    if (HasFatalFailure()) return;
    run_.Start();
    if (level >= kLoaderLineLevel) {
      ASSERT_TRUE(run_.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>", 1, kWaitMs)) << run_.Log();
    } else {
      // Without the line, the client connects once the server listens, and
      // hears the loader state's version message as it comes.
      ASSERT_TRUE(WaitUntil([&] {
        const int fd = nettest::ConnectTo(static_cast<uint16_t>(port_));
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      }, kWaitMs)) << run_.Log();
    }
    port().reset(new PortClient(run_.Bin(), run_.SimFolder(), port_));
    ExpectPort({"1C05000000"});
  }
  // The files of StartQ584 alone, the program not started.
  void PrepareQ584(const std::string& nodes, const std::string& settings = "", int level = 3) {
    port_ = FreeServerPort();
    ASSERT_GT(port_, 0);
    std::vector<std::string> sets;
    for (auto& c : controllers_) sets.push_back(c->ControlSet());
    run_.WriteSettings(e2e::ProgramRun::Settings(level, sets));
    // The scenario's own lines first: of two lines with one key the first counts.
    e2e::WriteFile(run_.Bin() / "Q584Params.conf",
                   "[Common]\nPort=" + std::to_string(port_) + "\n" + settings + "VoiceServerIP=127.0.0.1\n");
    e2e::WriteFile(run_.Bin() / "Q584Nodes.hex", nodes);
  }
  std::unique_ptr<PortClient>& port() { return client_; }

  // cmRestartProgram: the controllers are read into the main program, whose
  // version carries the last controller's revision, then the prompt count
  // and the status of each node (expected).
  void EnterMainProgram(int revision, int nodes, const std::string& voices, const Lines& statuses) {
    client_->Send("5E");
    char version[32];
    std::snprintf(version, sizeof version, "1B0503%02X%02X00%02X%02X01", revision & 0xFF, revision >> 8,
                  nodes & 0xFF, nodes >> 8);
    Lines expected = {version, voices};
    expected.insert(expected.end(), statuses.begin(), statuses.end());
    // Each controller is read from state1_first through state1_next; the
    // last one's version answer ends the read.
    std::map<size_t, Lines> read;
    for (size_t i = 1; i <= controllers_.size(); ++i)
      read[i] = {"acp:command:state1_first:NULL", "acp:command:state1_next:NULL"};
    Expect(expected, read);
    main_ = true;
  }

  // Waits for the port messages and the controllers' commands that a step
  // causes, then settles (in the main program: a resource status request
  // whose answers come after everything before it) and compares: exactly
  // these messages and commands came, no more.
  void Expect(const Lines& portMessages, const std::map<size_t, Lines>& commands = {}) {
    EXPECT_TRUE(client_->WaitNew(portMessages.size()))
        << "port messages so far:\n" << Join(client_->All()) << run_.Log();
    for (const auto& [number, expected] : commands)
      EXPECT_TRUE(C(number).WaitCommands(expected.size())) << "controller " << number << "\n" << Join(C(number).Commands());
    Lines port;
    std::vector<Lines> received(controllers_.size());
    if (main_) {
      client_->Send(kSettleCommand);
      // One answer per controller, after whatever the step still causes.
      EXPECT_TRUE(WaitUntil([&] { return client_->TakeThrough(kSettleAnswer, controllers_.size(), &port); }, kWaitMs))
          << Join(client_->All()) << run_.Log();
      for (size_t i = 0; i < controllers_.size(); ++i)
        EXPECT_TRUE(WaitUntil([&] { return controllers_[i]->TakeThrough(kSettleRequest, &received[i]); }, kWaitMs));
    } else {
      client_->Send("1A");  // cmGetReady: msReady comes after everything before it
      EXPECT_TRUE(WaitUntil([&] { return client_->TakeThrough("1A", 1, &port); }, kWaitMs)) << run_.Log();
      for (size_t i = 0; i < controllers_.size(); ++i) received[i] = controllers_[i]->Commands();
    }
    EXPECT_EQ(port, portMessages) << run_.Log();
    for (size_t i = 0; i < controllers_.size(); ++i) {
      const auto it = commands.find(i + 1);
      EXPECT_EQ(received[i], it == commands.end() ? Lines{} : it->second) << "controller " << i + 1;
    }
  }
  // Only the port messages of a step; the controllers' commands are not looked at.
  void ExpectPort(const Lines& portMessages) {
    EXPECT_TRUE(client_->WaitNew(portMessages.size())) << Join(client_->All()) << run_.Log();
    EXPECT_EQ(client_->Take(), portMessages) << run_.Log();
  }

  // Calls most scenarios begin with, on line nodes of slot 1 of controller 1
  // (q584e2e::LineNode(5, 1, 1, 2) and (7, 1, 1, 3)): node 5 takes an
  // incoming call from 1234 to 5678 (incoming reference 1) and answers it
  // (online); node 7 calls out and the far end answers.
  void AnsweredIncomingOn5() {
    C(1).Do("call line 1 2 1234 5678");
    Expect({"0B050001020304", "01050005060708", "030500"});
    port()->Send("010500");
    Expect({"020500"}, {{1, {"term:{ ref incoming:1, pdu command:activate:empty:NULL }"}}});
  }
  void AnsweredOutgoingOn7() {
    port()->Send("010700");
    Expect({"080700"}, {{1,
                         {"term:{ ref outgoing:7, pdu command:create1:{ type1 signalling:{ group 0, txMedium tunknown, "
                          "extended ak:{ slot 1, channel1 3 } } } }"}}});
    C(1).Do("progress out 7 answer");
    Expect({"050700"});
  }

  // The scenario ends the program itself (a signal): at the end it is to
  // have ended cleanly, not to be up.
  void ProgramStopsItself() { stopsItself_ = true; }

  // At the end: the program is still up and stops cleanly, or, where the
  // scenario stops it itself, has ended cleanly.
  void TearDown() override {
    if (stopsItself_) {
      EXPECT_TRUE(run_.WaitEnded()) << run_.Output() << run_.Log();
      return;
    }
    if (!run_.Running()) {
      ADD_FAILURE() << "the program ended\n" << e2e::ReadFile(run_.Bin() / ".." / "program.out") << run_.Log();
      return;
    }
    EXPECT_TRUE(run_.Stop()) << run_.Log();
  }

  e2e::ProgramRun run_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::unique_ptr<PortClient> client_;
  int port_ = 0;
  bool main_ = false;
  bool stopsItself_ = false;
};

}  // namespace scenario
