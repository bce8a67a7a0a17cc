// Voice prompts through the real program with the Q584 plug-in: a prompt
// uploaded, played to a node (the simulated board reads the player's stream)
// and stopped; the same through the board's FTP server (VoiceHoldMode 1),
// with odd names there and without the FTP library; and plays that end
// before any board read them, which leave nothing behind.
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "tests/common/LoopbackPort.h"
#include "tests/e2e/scenarios/Scenario.h"

extern char** environ;

namespace scenario {
namespace {

// The prompt: 3000 octets, more than two blocks of the player's stream.
std::string Prompt() {
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  return ctlsim::ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const char* const kContext =
    "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:512, stream "
    "output1, gain 32767 } } }";
const char* const kNoRejectIn1 = "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }";

class VoiceScenario : public Scenario {
 protected:
  // One line node, answered in an incoming call; the controller reports
  // members joined first, then with their streams.
  void AnsweredNode(const std::vector<std::string>& options = {}, const std::string& settings = "") {
    std::vector<std::string> all = {"--report-style", "joined"};
    all.insert(all.end(), options.begin(), options.end());
    AddController(all);
    StartQ584(q584e2e::LineNode(5, 1, 1, 2), settings);
    EnterMainProgram(1, 1, "1300000000", {"000500"});
    AnsweredIncomingOn5();
  }
  // The prompt in two cmWriteVoice blocks, then cmAllocateVoice: the voice
  // it is given as the port message carries it (low octet first).
  void Upload(const std::string& prompt, const std::string& voice = "0000") {
    port()->Send("4C01000000" + Hex(prompt.substr(0, 1500)));
    port()->Send("4C02000000" + Hex(prompt.substr(1500)));
    port()->Send("4D");
    Expect({"120C", "120C", "120B" + voice});
  }
};

// An upload is given the voice after the prompts beside the program, is
// stored under it without its scratch file, and counted.
struct UploadCase {
  const char* name;
  std::vector<std::string> beside;  // prompts beside the program
  const char* before;  // msVoicesInSystem before the upload
  const char* voice;   // the voice allocated
  const char* file;
  const char* after;   // msVoicesInSystem after it, and its log line
  const char* logged;
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

// A gap (a prompt removed by hand): count plus base names the prompt after
// it, so the upload takes the first number free after that.
const UploadCase kUploads[] = {
    {"NonePresent", {}, "1300000000", "0000", "0000.g711", "1300000100", "<Base=0,Count=1>"},
    {"OneAtBase16", {"0010.g711"}, "1310000100", "1100", "0011.g711", "1310000200", "<Base=16,Count=2>"},
    {"AGap", {"0010.g711", "0012.g711"}, "1310000200", "1300", "0013.g711", "1310000300", "<Base=16,Count=3>"},
};

class UploadScenario : public VoiceScenario, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadScenario, AnUploadTakesTheNextVoiceAndIsCounted) {
  const UploadCase& row = GetParam();
  const fs::path voices = run_.Bin() / "Voices";
  fs::create_directories(voices);
  for (const std::string& name : row.beside) e2e::WriteFile(voices / name, "prompt");
  AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  EnterMainProgram(1, 1, row.before, {"000500"});

  const std::string prompt = Prompt();
  Upload(prompt, row.voice);
  EXPECT_EQ(e2e::ReadFile(voices / row.file), prompt);
  for (const std::string& name : row.beside) EXPECT_EQ(e2e::ReadFile(voices / name), "prompt") << name;
  EXPECT_FALSE(fs::exists(voices / "HH00HH.tmp"));
  port()->Send("1C");  // cmGetVoices
  Expect({row.after});
  EXPECT_TRUE(run_.WaitLog(std::string("#Q584 SYSTEM# >> msVoicesInSystem ") + row.logged, 1, kWaitMs))
      << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Prompts, UploadScenario, ::testing::ValuesIn(kUploads),
                         [](const ::testing::TestParamInfo<UploadCase>& row) { return std::string(row.param.name); });

// With FFFE and FFFF beside the program the count after the base passes
// FFFF: the upload is refused and named, and no number wraps to 0000.
TEST_F(VoiceScenario, AnUploadPastFFFFIsRefusedNotWrapped) {
  const fs::path voices = run_.Bin() / "Voices";
  fs::create_directories(voices);
  for (const char* name : {"FFFE.g711", "FFFF.g711"}) e2e::WriteFile(voices / name, "prompt");
  AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  EnterMainProgram(1, 1, "13FEFF0200", {"000500"});
  port()->Send("4C01000000" + Hex(Prompt()));
  port()->Send("4D");
  Expect({"120C", "128B0000"});
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# Voice upload refused: the next voice number passes FFFF", 1, kWaitMs))
      << run_.Log();
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(voices)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"FFFE.g711", "FFFF.g711"}));
  for (const char* name : {"FFFE.g711", "FFFF.g711"}) EXPECT_EQ(e2e::ReadFile(voices / name), "prompt");
}

// The controller leaves every player's release unanswered, so each play
// keeps its voice reference: the 513th play finds none and is refused, as a
// play whose player cannot be made, after the 512 before it were answered.
// The board plays the prompts by name: no player serves a stream.
TEST_F(VoiceScenario, EveryPlayIsAnsweredWhileEveryVoiceReferenceIsInFlight) {
  AnsweredNode({"--fault", "ignore release"}, "VoiceHoldMode=2\n");
  constexpr int kReferences = 512;
  for (int i = 0; i < kReferences; ++i) {
    SCOPED_TRACE("play " + std::to_string(i + 1));
    port()->Send("16050001" "1000");
    // Each play after the first ends the one before it.
    if (i == 0) ExpectPort({"12000500"});
    else ExpectPort({"12020500", "12000500"});
    ASSERT_FALSE(HasFailure());
  }
  port()->Send("16050001" "1000");
  ExpectPort({"12800500", "12020500"});
  EXPECT_TRUE(run_.WaitLog("CATCH VOICE REF=-1, PORT=-1", 1, kWaitMs)) << run_.Log();
  // Its play ended, the node is stopped at once.
  port()->Send("160500");
  ExpectPort({"12020500"});
}

// Play and stop pairs in one write, more than there are voice references,
// with the controller answering late: every reference is taken before any
// comes back, the plays beyond them are refused, and each stop is answered
// once, a stop whose play was refused as well (it finds only the context of
// the play before it, whose destroy an earlier stop sent).
TEST_F(VoiceScenario, EveryStopOfABurstBeyondTheVoiceReferencesIsAnsweredOnce) {
  AnsweredNode({}, "VoiceHoldMode=2\n");
  constexpr size_t kPairs = 700;
  constexpr size_t kReferences = 512;
  C(1).Do("delay 3000");
  std::string burst;
  for (size_t i = 0; i < kPairs; ++i) burst += std::string(i == 0 ? "" : "\n") + "16050001" "1000" "\n" "160500";
  port()->Send(burst);
  const auto count = [&](const std::string& message) {
    const Lines all = port()->All();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
  };
  // Once the controller has caught up, each player is released and its
  // reference given back; then nothing more comes.
  ASSERT_TRUE(WaitUntil([&] { return count("12800500") >= kPairs - kReferences; }, kWaitMs)) << run_.Log();
  C(1).Do("delay 0");
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(run_.Log(), "FREE VOICE REF=") >= kReferences; }, kWaitMs))
      << run_.Log();
  port()->Take();
  C(1).Commands();
  Expect({});
  EXPECT_EQ(count("12800500"), kPairs - kReferences);
  EXPECT_EQ(count("12000500"), kReferences);
  EXPECT_EQ(count("12020500"), kPairs);
}

// The player ends by itself (the controller aborts it) as the stop of its
// play arrives, before the controller's answers to the play have come: its
// voice context is destroyed once.
TEST_F(VoiceScenario, APlayEndingByItselfAsItsStopArrivesHasItsContextDestroyedOnce) {
  // The board plays the prompt by name; the simulator names each command it
  // has taken (--verbose).
  AnsweredNode({"--verbose"}, "VoiceHoldMode=2\n");
  // The controller's answers come late: the stop goes out before the play
  // is answered.
  C(1).Do("delay 3000");
  port()->Send("16050001" "1000");
  // Once the controller has taken the voice context, its player ends.
  ASSERT_TRUE(WaitUntil(
      [&] { return C(1).Sim().Output().find("ctlsim: << media:{ ref 129, pdu command:create1") != std::string::npos; },
      kWaitMs));
  C(1).Do("abort out 512");
  port()->Send("160500");
  // The play is reported as its members join, then stopped as the node leaves.
  Expect({"12000500", "12020500"},
         {{1,
           {"term:{ ref outgoing:512, pdu command:create1:{ type1 player:file:{ name { \"0010.g711\" }, repeat 1 } } }",
            kContext, "media:{ ref 129, pdu command:destroy:NULL }", kNoRejectIn1, kNoRejectIn1}}});
  EXPECT_EQ(e2e::CountOf(C(1).Sim().Output(), "badReference"), 0u) << C(1).Sim().Output();
  C(1).Do("delay 0");
}

// The scenarios whose players serve their streams take the player ports
// (33279 up); CMake runs them one at a time.
class PlayerScenario : public VoiceScenario {
 protected:
  // Plays that end before the board reads, on a node answered in a call: the
  // board cannot reach the players' servers (it cannot resolve the address
  // the program gives it), so no stream is ever opened.
  void AnsweredNodeTheBoardCannotServe() { AnsweredNodeWithPrompt("VoiceServerIP=board.invalid\n"); }
  // Voice 16 beside the program, and node 5 answered in a call; settings:
  // more lines of the plug-in's section Common.
  void AnsweredNodeWithPrompt(const std::string& settings = "") {
    fs::create_directories(run_.Bin() / "Voices");
    e2e::WriteFile(run_.Bin() / "Voices" / "0010.g711", Prompt());
    AddController({"--report-style", "joined"});
    StartQ584(q584e2e::LineNode(5, 1, 1, 2), settings);
    EnterMainProgram(1, 1, "1310000100", {"000500"});
    AnsweredIncomingOn5();
  }
  // cmConnectVoice: voice 16 once to node 5, its player's server unread.
  void SendPlay() { port()->Send("16050001" "1000"); }
  void Play() {
    SendPlay();
    Expect({"12000500"}, {{1, {kUnservedCreate, kContext, kNoRejectIn1}}});
  }
  // cmConnectVoice without a voice: the play stops, its player is released.
  void Stop() {
    port()->Send("160500");
    Expect({"12020500"}, {{1, {kDestroy, kNoRejectIn1, kRelease}}});
  }
  // No player's stream server of the program listens any more.
  void ExpectNoPlayerPort() {
    for (int ref = 512; ref < 1024; ++ref)
      EXPECT_FALSE(ListensOn(run_.Pid(), static_cast<uint16_t>(ref + 32767))) << "the port of reference " << ref;
  }

  static constexpr uint16_t kPlayerPort = 33279;  // of voice reference 512
  static constexpr const char* kServedCreate =
      "term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } } }";
  static constexpr const char* kUnservedCreate =
      "term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr \"board.invalid\", port 33279 } } }";
  static constexpr const char* kRelease = "term:{ ref outgoing:512, pdu command:release:0 }";
  static constexpr const char* kDestroy = "media:{ ref 129, pdu command:destroy:NULL }";
  static constexpr const char* kFreed = "FREE VOICE REF=512, PORT=33279 - OK";
};

TEST_F(PlayerScenario, AnUploadedPromptIsPlayedToANodeByteForByteAndStopped) {
  AnsweredNode();
  const std::string prompt = Prompt();
  Upload(prompt);
  EXPECT_EQ(e2e::ReadFile(run_.Bin() / "Voices" / "0000.g711"), prompt);

  port()->Send("16050001" "0000");  // cmConnectVoice: voice 0 once to node 5
  Expect({"12000500"},
         {{1,
           {"term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } } }",
            kContext, kNoRejectIn1}}});
  // The board read the prompt from the player's stream.
  const fs::path stream = C(1).Streams() / "stream-1.bin";
  EXPECT_TRUE(WaitUntil([&] { return C(1).Sim().Output().find("stream 1 from player 512") != std::string::npos; },
                        kWaitMs))
      << C(1).Sim().Output();
  EXPECT_EQ(e2e::ReadFile(stream), prompt);

  port()->Send("160500");  // cmConnectVoice without a voice: stop
  Expect({"12020500"},
         {{1,
           {"media:{ ref 129, pdu command:destroy:NULL }", kNoRejectIn1,
            "term:{ ref outgoing:512, pdu command:release:0 }"}}});
  EXPECT_TRUE(run_.WaitLog("FREE VOICE REF=512, PORT=33279 - OK", 1, kWaitMs)) << run_.Log();
}

// A player's stream server listens only where the board is told to read it,
// and takes only a client from the board's own address: a client from
// elsewhere that comes first is closed, and the board's play then streams
// the prompt.
TEST_F(PlayerScenario, AClientFromAnotherAddressThanTheBoardsIsRefusedAndTheBoardIsServed) {
  AnsweredNodeWithPrompt();
  C(1).Do("streams hold");
  port()->Send("16050001" "1000");  // cmConnectVoice: voice 16 once to node 5
  Expect({"12000500"}, {{1, {kServedCreate, kContext, kNoRejectIn1}}});

  const int other = nettest::ConnectFrom("127.0.0.2", 0, kPlayerPort);
  ASSERT_GE(other, 0);
  std::vector<uint8_t> heard;
  EXPECT_TRUE(nettest::ReadToEnd(other, heard));
  EXPECT_TRUE(heard.empty()) << heard.size() << " octets of the stream went to another client than the board";
  const std::string refused = "TPKT server port 33279: client 127.0.0.2:" + std::to_string(nettest::LocalPort(other)) +
                              " refused: not an allowed client (1 refused so far)";
  ::close(other);
  EXPECT_TRUE(run_.WaitLog(refused, 1, kWaitMs)) << run_.Log();
  // Nothing listens on the addresses the board was not given.
  const int elsewhere = nettest::ConnectFrom("127.0.0.1", 0, kPlayerPort, "127.0.0.2");
  EXPECT_LT(elsewhere, 0);
  if (elsewhere >= 0) ::close(elsewhere);

  C(1).Do("streams open");
  EXPECT_TRUE(WaitUntil([&] { return C(1).Sim().Output().find("stream 1 from player 512") != std::string::npos; },
                        kWaitMs))
      << C(1).Sim().Output();
  EXPECT_EQ(e2e::ReadFile(C(1).Streams() / "stream-1.bin"), Prompt());
  Stop();
}

// A player whose port another program holds cannot listen: its play is
// refused as one whose player cannot be made, with a line that names the
// port and why; once the port is free again the next play streams.
TEST_F(PlayerScenario, APlayWhosePortAnotherProgramHoldsIsRefusedWithALine) {
  AnsweredNodeWithPrompt();
  // Another program listens on the player's port (the stream of a scenario
  // before may still be closing there).
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kPlayerPort);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(other, 4), 0);

  port()->Send("16050001" "1000");
  Expect({"12800500"}, {{1, {kServedCreate, kRelease}}});
  EXPECT_TRUE(run_.WaitLog("TPlayerMeltarTermination::RequestCreate: player 512 cannot listen on 127.0.0.1:33279: " +
                               std::string(std::strerror(EADDRINUSE)),
                           1, kWaitMs))
      << run_.Log();
  EXPECT_TRUE(run_.WaitLog(kFreed, 1, kWaitMs)) << run_.Log();

  ::close(other);
  port()->Send("16050001" "1000");
  Expect({"12000500"}, {{1, {kServedCreate, kContext, kNoRejectIn1}}});
  EXPECT_TRUE(WaitUntil([&] { return C(1).Sim().Output().find("stream 1 from player 512") != std::string::npos; },
                        kWaitMs))
      << C(1).Sim().Output();
  EXPECT_EQ(e2e::ReadFile(C(1).Streams() / "stream-1.bin"), Prompt());
}

TEST_F(PlayerScenario, ARestartInTheMiddleOfAPlayHandsOutTheLowestVoiceReferenceAgain) {
  // A prompt beside the program: voice 16.
  fs::create_directories(run_.Bin() / "Voices");
  e2e::WriteFile(run_.Bin() / "Voices" / "0010.g711", Prompt());
  std::vector<std::string> options = {"--report-style", "joined"};
  AddController(options);
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  EnterMainProgram(1, 1, "1310000100", {"000500"});
  AnsweredIncomingOn5();
  const Lines play = {
      "term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } } }",
      kContext, kNoRejectIn1};
  port()->Send("16050000" "1000");  // cmConnectVoice: voice 16 without end
  Expect({"12000500"}, {{1, play}});
  // The board may not have opened its record of the stream yet.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code missing;
        const auto size = fs::file_size(C(1).Streams() / "stream-1.bin", missing);
        return !missing && size > 0;
      },
      kWaitMs));

  main_ = false;
  port()->Send("5E");  // cmRestartProgram while the board reads
  // The controller still holds the player: it is released with the node.
  Expect({"1B0503010000010001", "1310000100", "000500"},
         {{1,
           {"term:{ ref incoming:1, pdu command:release:0 }", "term:{ ref outgoing:512, pdu command:release:0 }",
            "media:{ ref 129, pdu command:destroy:NULL }", "acp:command:state1_first:NULL",
            "acp:command:state1_next:NULL"}}});
  main_ = true;

  // The next play takes reference 512, its port and context 129 again.
  AnsweredIncomingOn5();
  port()->Send("16050001" "1000");
  Expect({"12000500"}, {{1, play}});
  EXPECT_TRUE(WaitUntil([&] { return C(1).Sim().Output().find("stream 2 from player 512") != std::string::npos; },
                        kWaitMs))
      << C(1).Sim().Output();
  EXPECT_EQ(e2e::ReadFile(C(1).Streams() / "stream-2.bin"), Prompt());
}

TEST_F(PlayerScenario, EveryWayAPlayThatNoBoardReadEndsReleasesItsPlayer) {
  AnsweredNodeTheBoardCannotServe();
  // Stopped.
  Play();
  Stop();
  EXPECT_TRUE(run_.WaitLog(kFreed, 1, kWaitMs)) << run_.Log();

  // The call ends under it.
  Play();
  C(1).Do("abort in 1");
  Expect({"06050010", "000500"}, {{1, {kDestroy, kRelease}}});
  EXPECT_TRUE(run_.WaitLog(kFreed, 2, kWaitMs)) << run_.Log();
  AnsweredIncomingOn5();

  // Its context fails.
  C(1).Do("fault refuse context-create");
  SendPlay();
  Expect({"1F160507"}, {{1, {kUnservedCreate, kContext, kRelease}}});
  EXPECT_TRUE(run_.WaitLog(kFreed, 3, kWaitMs)) << run_.Log();
  C(1).Do("fault clear");

  // A restart: the controller holds the player until it is released, and
  // the next play creates the same reference again.
  Play();
  main_ = false;
  port()->Send("5E");
  Expect({"1B0503010000010001", "1310000100", "000500"},
         {{1,
           {"term:{ ref incoming:1, pdu command:release:0 }", kRelease, kDestroy, "acp:command:state1_first:NULL",
            "acp:command:state1_next:NULL"}}});
  main_ = true;
  AnsweredIncomingOn5();
  Play();
  Stop();
  EXPECT_TRUE(run_.WaitLog(kFreed, 4, kWaitMs)) << run_.Log();
  ExpectNoPlayerPort();
}

TEST_F(PlayerScenario, SixHundredUnreadPlayStopPairsLeaveNoReferencePlayerOrPortBehind) {
  AnsweredNodeTheBoardCannotServe();
  constexpr int kPairs = 600;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i + 1));
    Play();
    Stop();
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_TRUE(run_.WaitLog(kFreed, kPairs, kWaitMs)) << run_.Log();
  const std::string log = run_.Log();
  EXPECT_EQ(e2e::CountOf(log, "CATCH VOICE REF="), static_cast<size_t>(kPairs));
  EXPECT_EQ(e2e::CountOf(log, "CATCH VOICE REF=512, PORT=33279"), static_cast<size_t>(kPairs));
  EXPECT_EQ(e2e::CountOf(log, "FREE VOICE REF="), static_cast<size_t>(kPairs));
  ExpectNoPlayerPort();
}

// An anonymous FTP server on port 21 of a loopback address of its own, as a
// board has it (the address carries the test's process id, so parallel
// runs never meet). With faults (the options of the tests' own server,
// tests/runtimes/ftpclient/ftp_server.py), that server stands in for
// pyftpdlib's.
class BoardFtp {
 public:
  explicit BoardFtp(const fs::path& root, const std::vector<std::string>& faults = {}) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    address_ = "127." + std::to_string(64 + ((pid >> 16) & 63)) + "." + std::to_string((pid >> 8) & 255) + "." +
               std::to_string(pid & 255);
    fs::create_directories(root);
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", address_, "-p", "21",
                                     "-d",               root.string(), "-w"};
    if (!faults.empty()) {
      args = {"/usr/bin/python3", MUVA_SOURCE_DIR "/tests/runtimes/ftpclient/ftp_server.py",
              "--address",        address_,
              "--port",           "21",
              "--root",           root.string(),
              "--user",           "anonymous",
              "--password",       ""};
      args.insert(args.end(), faults.begin(), faults.end());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    up_ = pid_ > 0 && WaitUntil([&] { return Reachable(); }, kWaitMs);
  }
  ~BoardFtp() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Up() const { return up_; }
  const std::string& Address() const { return address_; }

 private:
  bool Reachable() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21);
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  std::string address_;
  pid_t pid_ = -1;
  bool up_ = false;
};

TEST_F(VoiceScenario, WithPromptsOnTheBoardsFtpServerThePlayerNamesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the board's FTP server takes port 21, which needs root";
  const fs::path root = run_.SimFolder() / "board-ftp";
  BoardFtp ftp(root);
  ASSERT_TRUE(ftp.Up()) << "pyftpdlib did not start on " << ftp.Address() << ":21";
  AnsweredNode({"--board-host", ftp.Address()}, "VoiceHoldMode=1\n");
  ASSERT_TRUE(run_.WaitLog("FTP VOICE PLACER SUCCESSFULLY STARTED ON BOARD '" + ftp.Address() + "'", 1, kWaitMs))
      << run_.Log();

  const std::string prompt = Prompt();
  Upload(prompt);
  // On the board, not beside the program.
  EXPECT_EQ(e2e::ReadFile(root / "0000.g711"), prompt);
  EXPECT_FALSE(fs::exists(run_.Bin() / "Voices" / "0000.g711"));
  port()->Send("1C");  // cmGetVoices: the board's listing
  Expect({"1300000100"});

  port()->Send("16050001" "0000");
  Expect({"12000500"},
         {{1,
           {"term:{ ref outgoing:512, pdu command:create1:{ type1 player:file:{ name { \"0000.g711\" }, repeat 1 } } }",
            kContext, kNoRejectIn1}}});
  port()->Send("160500");
  Expect({"12020500"},
         {{1,
           {"media:{ ref 129, pdu command:destroy:NULL }", kNoRejectIn1,
            "term:{ ref outgoing:512, pdu command:release:0 }"}}});
}

// Names that hold a CR or an LF (one ending in CR beside the file of that
// name without it), a C1 control character, a CR LF (which the listing
// splits: one ends in it, one holds it beside the file of its first part):
// each costs only its own file. The good prompts are listed and erased; the
// others stay on the board, named.
TEST_F(VoiceScenario, NamesWithACrOrAnLfOnTheBoardCostOnlyTheirOwnFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "the board's FTP server takes port 21, which needs root";
  const fs::path root = run_.SimFolder() / "board-ftp";
  BoardFtp ftp(root);
  ASSERT_TRUE(ftp.Up()) << "pyftpdlib did not start on " << ftp.Address() << ":21";
  const struct {
    std::string name, shown;
  } unsafe[] = {{"0012\r.g711", "0012?.g711"},
                {"0011.g711\r", "0011.g711?"},
                {"0013\n.g711", "0013?.g711"},
                {"0014\xc2\x9b.g711", "0014?.g711"}};
  const struct {
    std::string name, shown;
  } split[] = {{"0012.g711\r\n", "\"0012.g711??\""}, {"0011.g711\r\nzz.g711", "\"0011.g711??zz.g711\""}};
  std::set<std::string> left;
  for (const auto& u : unsafe) {
    e2e::WriteFile(root / u.name, "v");
    left.insert(u.name);
  }
  for (const auto& u : split) {
    e2e::WriteFile(root / u.name, "v");
    left.insert(u.name);
  }
  e2e::WriteFile(root / "0010.g711", "v");
  e2e::WriteFile(root / "0011.g711", "v");
  AddController({"--board-host", ftp.Address()});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000200", {"000500"});
  for (const auto& u : unsafe)
    EXPECT_TRUE(run_.WaitLog("FTP VOICE PLACER: FILE '" + u.shown + "' SKIPPED", 1, kWaitMs)) << run_.Log();
  const std::string skipped = "FTP List: skipped 2 suspect entries ";
  ASSERT_TRUE(run_.WaitLog(skipped, 1, kWaitMs)) << run_.Log();
  for (const auto& u : split) EXPECT_EQ(e2e::CountOf(run_.Log(), u.shown), 1u) << run_.Log();

  // cmEraseVoiceData: the prompts go; the names it cannot send back stay, so
  // it does not report a clean board, and names them again.
  port()->Send("4E4000");
  Expect({"1288"});
  ASSERT_TRUE(run_.WaitLog(skipped, 2, kWaitMs)) << run_.Log();
  for (const auto& u : split) EXPECT_EQ(e2e::CountOf(run_.Log(), u.shown), 2u) << run_.Log();
  std::set<std::string> onBoard;
  for (const auto& e : fs::directory_iterator(root)) onBoard.insert(e.path().filename().string());
  EXPECT_EQ(onBoard, left);
}

// The board's folder holds its own files and folders beside the prompts (one
// folder named as a prompt): only the prompts are counted and erased; the
// erase names what it left.
TEST_F(VoiceScenario, AnEraseOnTheBoardLeavesItsOwnFilesAndNamesThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "the board's FTP server takes port 21, which needs root";
  const fs::path root = run_.SimFolder() / "board-ftp";
  BoardFtp ftp(root);
  ASSERT_TRUE(ftp.Up()) << "pyftpdlib did not start on " << ftp.Address() << ":21";
  const std::set<std::string> own = {"board.cfg", "firmware.bin", "empty", "full", "0015.g711"};
  for (const char* name : {"board.cfg", "firmware.bin", "0010.g711", "0011.g711"}) e2e::WriteFile(root / name, "v");
  for (const char* name : {"empty", "full", "0015.g711"}) fs::create_directories(root / name);
  e2e::WriteFile(root / "full" / "0012.g711", "v");
  AddController({"--board-host", ftp.Address()});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000200", {"000500"});

  port()->Send("4E4000");
  Expect({"1208"});
  std::set<std::string> onBoard;
  for (const auto& e : fs::directory_iterator(root)) onBoard.insert(e.path().filename().string());
  EXPECT_EQ(onBoard, own);
  EXPECT_TRUE(fs::exists(root / "full" / "0012.g711"));
  const std::string left = "FTP VOICE PLACER: ERASE LEFT WHAT IS NOT A PROMPT FILE: ";
  ASSERT_TRUE(run_.WaitLog(left, 1, kWaitMs)) << run_.Log();
  const std::string log = run_.Log();
  const std::string line = log.substr(log.find(left), log.find('\n', log.find(left)) - log.find(left));
  for (const std::string& name : own) EXPECT_NE(line.find("'" + name + "'"), std::string::npos) << line;
}

// Without ftpClient.so the start of the store names the library; moved back
// in, it is loaded at the next start, which lists the board's prompts.
TEST_F(VoiceScenario, AMissingFtpLibraryIsNamedAndLoadedAtTheNextStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the board's FTP server takes port 21, which needs root";
  const fs::path root = run_.SimFolder() / "board-ftp";
  BoardFtp ftp(root);
  ASSERT_TRUE(ftp.Up()) << "pyftpdlib did not start on " << ftp.Address() << ":21";
  e2e::WriteFile(root / "0010.g711", "v");
  const fs::path library = run_.Bin() / "ftpClient.so", aside = run_.Bin() / "ftpClient.so.aside";
  fs::rename(library, aside);
  AddController({"--board-host", ftp.Address()});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1300000000", {"000500"});
  const std::string named = "CRITICAL ERROR LOAD LIBRARY <" + library.string() + ">: ";
  EXPECT_TRUE(run_.WaitLog(named, 1, kWaitMs)) << run_.Log();
  EXPECT_TRUE(run_.WaitLog("FTP VOICE PLACER FAIL='Client FTP Library not found'", 1, kWaitMs)) << run_.Log();

  fs::rename(aside, library);  // moved in whole, as a library is replaced
  main_ = false;
  EnterMainProgram(1, 1, "1310000100", {"000500"});
  EXPECT_TRUE(run_.WaitLog("FTP VOICE PLACER SUCCESSFULLY STARTED ON BOARD '" + ftp.Address() + "'", 1, kWaitMs))
      << run_.Log();
  EXPECT_EQ(e2e::CountOf(run_.Log(), named), 1u) << run_.Log();
}

// A board whose FTP server stops in the middle of a transfer, or refuses a
// command, as embedded boards do: each command is answered, the stall named
// with the board and the time it waited, and the line side goes on.
class BoardFaultScenario : public VoiceScenario {
 protected:
  void SetUp() override {
    VoiceScenario::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the board's FTP server takes port 21, which needs root";
  }
  // A board holding the prompts (0010 and 0011 unless told) and its own file.
  void StartBoard(const std::vector<std::string>& faults,
                  const std::vector<std::string>& prompts = {"0010.g711", "0011.g711"}) {
    root_ = run_.SimFolder() / "board-ftp";
    fs::create_directories(root_);
    for (const std::string& name : prompts) e2e::WriteFile(root_ / name, "v");
    e2e::WriteFile(root_ / "board.cfg", "v");
    ftp_ = std::make_unique<BoardFtp>(root_, faults);
    ASSERT_TRUE(ftp_->Up()) << "the board's FTP server did not start on " << ftp_->Address() << ":21";
    AddController({"--board-host", ftp_->Address()});
  }
  // The board with 0010 and 0011, and the program in its main program on it.
  void StartOnBoard(const std::vector<std::string>& faults, const std::string& settings = "") {
    StartBoard(faults);
    StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n" + settings);
    EnterMainProgram(1, 1, "1310000200", {"000500"});
  }
  // An upload that failed left nothing on the board: its name was removed,
  // and the board's two prompts are counted.
  void ExpectCutUploadRemoved(const std::string& name) {
    EXPECT_TRUE(run_.WaitLog("FTP VOICE PLACER: CUT UPLOAD " + name + " REMOVED FROM BOARD '" + ftp_->Address() + "'",
                             1, kWaitMs))
        << run_.Log();
    EXPECT_EQ(OnBoard(), (std::set<std::string>{"0010.g711", "0011.g711", "board.cfg"}));
    port()->Send("1C");
    Expect({"1310000200"});
  }
  std::string Stalled(const std::string& operation, const std::string& how = "STALLED") const {
    return "FTP VOICE PLACER: " + operation + " ON BOARD '" + ftp_->Address() + "' " + how + ", WAITED ";
  }
  std::set<std::string> OnBoard() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
    return names;
  }
  // The prompt in cmWriteVoice blocks of up to 60000 octets, then
  // cmAllocateVoice, answered as given.
  void UploadInBlocks(const std::string& prompt, const std::string& answer) {
    constexpr size_t kBlock = 60000;
    Lines expected;
    uint32_t frame = 1;
    for (size_t at = 0; at < prompt.size(); at += kBlock, ++frame) {
      char id[9];
      std::snprintf(id, sizeof id, "%02X%02X%02X%02X", frame & 0xFF, (frame >> 8) & 0xFF, (frame >> 16) & 0xFF,
                    frame >> 24);
      port()->Send("4C" + std::string(id) + Hex(prompt.substr(at, kBlock)));
      expected.push_back("120C");
    }
    port()->Send("4D");
    expected.push_back(answer);
    Expect(expected);
  }
  // The board's file, compared whole without printing megabytes.
  void ExpectOnBoard(const std::string& name, const std::string& bytes) const {
    const std::string held = e2e::ReadFile(root_ / name);
    EXPECT_EQ(held.size(), bytes.size()) << name;
    EXPECT_TRUE(held == bytes) << name << " differs from what was uploaded";
  }
  fs::path root_;
  std::unique_ptr<BoardFtp> ftp_;
};

// The listing stalls after three names: the entry into the main program is
// answered once the no-progress limit has passed, with no prompts counted,
// and the controller's version poll and the port go on.
TEST_F(BoardFaultScenario, AListingThatStallsIsAnsweredAndNamed) {
  StartBoard({"--stall-listing", "3"});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1300000000", {"000500"});
  const std::string stalled = Stalled("LISTING");
  ASSERT_TRUE(run_.WaitLog(stalled, 1, kWaitMs)) << run_.Log();
  const std::string log = run_.Log();
  const std::string line = log.substr(log.find(stalled), log.find('\n', log.find(stalled)) - log.find(stalled));
  EXPECT_NE(line.find(" S='List MLSD: stalled, nothing moved for 5 s'"), std::string::npos) << line;
  EXPECT_TRUE(run_.WaitLog("MSG 'List MLSD: stalled, nothing moved for 5 s', ErrPoint 0", 1, kWaitMs)) << log;

  const size_t polls = C(1).Versions();
  EXPECT_TRUE(WaitUntil([&] { return C(1).Versions() >= polls + 2; }, kWaitMs)) << "the version poll did not resume";
  port()->Send("1C");
  Expect({"1300000000"});
}

// A SIGTERM while the listing stalls ends the transfer: the program stops
// as it always does, without waiting for the no-progress limit.
TEST_F(BoardFaultScenario, AStopInTheMiddleOfAStallEndsTheTransfer) {
  const fs::path mark = run_.SimFolder() / "stalled";
  StartBoard({"--stall-listing", "3", "--stall-mark", mark.string()});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  port()->Send("5E");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(mark); }, kWaitMs)) << run_.Log();
  ProgramStopsItself();
  ASSERT_EQ(::kill(run_.Pid(), SIGTERM), 0);
  EXPECT_TRUE(run_.WaitLog("Stop service..OK", 1, kWaitMs)) << run_.Log();
  EXPECT_TRUE(run_.WaitLog(Stalled("LISTING", "STOPPED"), 1, kWaitMs)) << run_.Log();
  EXPECT_EQ(e2e::CountOf(run_.Log(), Stalled("LISTING")), 0u) << run_.Log();
}

// An upload the board stops reading is refused (mode 139) at the
// no-progress limit, named; the file the board began for it is removed, so
// it is neither counted nor played.
TEST_F(BoardFaultScenario, AnUploadTheBoardStopsReadingIsRefusedAndNamed) {
  StartBoard({"--stall-upload"});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000200", {"000500"});
  const std::string prompt = Prompt();
  port()->Send("4C01000000" + Hex(prompt.substr(0, 1500)));
  port()->Send("4C02000000" + Hex(prompt.substr(1500)));
  port()->Send("4D");
  Expect({"120C", "120C", "128B1200"});
  EXPECT_TRUE(run_.WaitLog(Stalled("UPLOAD OF 0012.g711"), 1, kWaitMs)) << run_.Log();
  EXPECT_TRUE(run_.WaitLog("MSG 'Upload 0012.g711: stalled, nothing moved for 5 s'", 1, kWaitMs)) << run_.Log();
  ExpectCutUploadRemoved("0012.g711");
}

// Octets a pattern of its own, so that a block out of place shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + 3) & 0xFF);
  return bytes;
}

// A board that reads 100 kB a second, with a receive buffer that holds a
// fraction of it: a 2.4 MB prompt, far more than the socket buffers, takes
// about 24 s, moving all the while, and is taken whole.
TEST_F(BoardFaultScenario, ABoardThatReadsSlowlyTakesALargePromptWhole) {
  StartOnBoard({"--read-rate", "100000"});
  const std::string prompt = Pattern(2400000);
  UploadInBlocks(prompt, "120B1200");
  ExpectOnBoard("0012.g711", prompt);
  EXPECT_EQ(e2e::CountOf(run_.Log(), "nothing moved"), 0u) << run_.Log();
  port()->Send("1C");
  Expect({"1310000300"});
}

// The call limit set to 2 s: an upload to that board that needs 6 s is
// refused (mode 139) at the limit and named, and the board keeps no part of
// it.
TEST_F(BoardFaultScenario, AnUploadPastTheCallLimitIsRefusedAndLeavesNothing) {
  StartOnBoard({"--read-rate", "100000"}, "FtpCallLimit=2\n");
  UploadInBlocks(Pattern(600000), "128B1200");
  EXPECT_TRUE(run_.WaitLog(Stalled("UPLOAD OF 0012.g711", "TOOK TOO LONG"), 1, kWaitMs)) << run_.Log();
  EXPECT_TRUE(run_.WaitLog("MSG 'Upload 0012.g711: not done within 2 s'", 1, kWaitMs)) << run_.Log();
  ExpectCutUploadRemoved("0012.g711");
}

// The board closes a session left idle for 3 s with 421, as FTP servers do
// after their idle time: the next upload and the next erase are each
// carried out on a session opened again.
TEST_F(BoardFaultScenario, ABoardThatClosesAnIdleSessionCostsNoCommand) {
  const fs::path mark = run_.SimFolder() / "idle-closed";
  StartOnBoard({"--idle-close", "3", "--idle-mark", mark.string()});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(mark); }, kWaitMs));
  const std::string prompt = Prompt();
  Upload(prompt, "1200");
  ExpectOnBoard("0012.g711", prompt);
  fs::remove(mark);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(mark); }, kWaitMs));
  port()->Send("4E4000");
  Expect({"1208"});
  EXPECT_EQ(OnBoard(), std::set<std::string>{"board.cfg"});
  EXPECT_EQ(e2e::CountOf(run_.Log(), "(421)"), 0u) << run_.Log();
}

// The board answers the erase's first DELE 8 s late, past the no-progress
// limit: the erase gives up, and the late answer shifts no later reply, as
// the session it came on is gone. The upload after it and the count are
// right.
TEST_F(BoardFaultScenario, ALateAnswerCostsNoOtherCommand) {
  StartOnBoard({"--late-dele", "8"});
  port()->Send("4E4000");
  Expect({"1288"});
  // The prompt it began with, in the board's order, is the one answered late.
  const std::string head = "FTP VOICE PLACER: ERASE OF ";
  ASSERT_TRUE(run_.WaitLog(head, 1, kWaitMs)) << run_.Log();
  const std::string log = run_.Log();
  const std::string name = log.substr(log.find(head) + head.size(), 9);
  const std::string kept = name == "0010.g711" ? "0011.g711" : "0010.g711";
  ASSERT_TRUE(name == "0010.g711" || name == "0011.g711") << name;
  EXPECT_TRUE(run_.WaitLog(Stalled("ERASE OF " + name), 1, kWaitMs)) << log;
  // The board carries the removal out when it answers.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(root_ / name); }, kWaitMs));
  const std::string prompt = Prompt();
  Upload(prompt, "1200");
  ExpectOnBoard("0012.g711", prompt);
  EXPECT_EQ(OnBoard(), (std::set<std::string>{kept, "0012.g711", "board.cfg"}));
  EXPECT_EQ(e2e::ReadFile(root_ / kept), "v");
  port()->Send("1C");
  Expect({kept == "0010.g711" ? "1310000200" : "1311000200"});
}

// Listings that fail or end early, and numbers at the end of the range: no
// upload after them replaces a prompt on the board. An upload the store
// cannot number is refused (mode 139, voice 0).
struct ListingFaultCase {
  const char* name;
  std::vector<std::string> faults;
  std::vector<std::string> prompts;  // on the board, each holding "v"
  const char* atStart;               // msVoicesInSystem at the entry into the main program
  bool restart;                      // a second entry, whose listing fails
  std::vector<std::string> answers;  // of each upload's cmAllocateVoice
  const char* counted;               // msVoicesInSystem at the end
};

void PrintTo(const ListingFaultCase& c, std::ostream* os) { *os << c.name; }

const ListingFaultCase kListingFaults[] = {
    {"ResetAtTheSecondStart",
     {"--reset-listing", "1", "--listing-fault-from", "2"},
     {"0010.g711", "0011.g711"},
     "1310000200",
     true,
     {"128B0000"},
     "1300000000"},
    {"ResetAfterAnUpload",
     {"--reset-listing", "1", "--listing-fault-from", "2"},
     {"0010.g711", "0011.g711"},
     "1310000200",
     false,
     {"120B1200", "120B1300"},
     "1310000400"},
    {"StalledAfterAnUpload",
     {"--stall-listing", "1", "--listing-fault-from", "2"},
     {"0010.g711", "0011.g711"},
     "1310000200",
     false,
     {"120B1200", "120B1300"},
     "1310000400"},
    // The names alone show the cut: the entries are left out, not counted,
    // and their names held.
    {"CutShortAfterAnUpload",
     {"--cut-listing", "3", "--listing-fault-from", "2"},
     {"0010.g711", "0011.g711", "0012.g711", "0013.g711", "0014.g711", "0015.g711"},
     "1310000600",
     false,
     {"120B1600", "120B1700"},
     "1300000000"},
    {"AtFFFF", {}, {"FFFE.g711", "FFFF.g711"}, "13FEFF0200", false, {"128B0000"}, "13FEFF0200"},
};

class ListingFaultScenario : public BoardFaultScenario, public ::testing::WithParamInterface<ListingFaultCase> {};

TEST_P(ListingFaultScenario, NoUploadReplacesAPromptOnTheBoard) {
  const ListingFaultCase& row = GetParam();
  StartBoard(row.faults, row.prompts);
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, row.atStart, {"000500"});
  if (row.restart) {
    main_ = false;
    EnterMainProgram(1, 1, "1300000000", {"000500"});
  }
  std::set<std::string> expected(row.prompts.begin(), row.prompts.end());
  expected.insert("board.cfg");
  std::map<std::string, std::string> uploaded;
  for (size_t i = 0; i < row.answers.size(); ++i) {
    const std::string& answer = row.answers[i];
    const std::string prompt = Prompt().substr(i * 100) + Prompt().substr(0, i * 100);
    port()->Send("4C01000000" + Hex(prompt));
    port()->Send("4D");
    Expect({"120C", answer});
    if (answer.rfind("120B", 0) != 0) continue;
    // The voice as the message carries it, low octet first.
    const std::string name = answer.substr(6, 2) + answer.substr(4, 2) + ".g711";
    uploaded[name] = prompt;
    expected.insert(name);
  }
  EXPECT_EQ(OnBoard(), expected);
  for (const std::string& name : row.prompts) EXPECT_EQ(e2e::ReadFile(root_ / name), "v") << name;
  for (const auto& [name, prompt] : uploaded) EXPECT_EQ(e2e::ReadFile(root_ / name), prompt) << name;
  port()->Send("1C");
  Expect({row.counted});
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingFaultScenario, ::testing::ValuesIn(kListingFaults),
                         [](const ::testing::TestParamInfo<ListingFaultCase>& c) { return std::string(c.param.name); });

// A board that refuses NLST has its prompts counted from the detailed
// listing, and erased.
TEST_F(BoardFaultScenario, PromptsAreCountedWhereTheBoardRefusesNlst) {
  StartBoard({"--refuse-nlst"});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000200", {"000500"});
  port()->Send("4E4000");
  Expect({"1208"});
  EXPECT_EQ(OnBoard(), std::set<std::string>{"board.cfg"});
}

// Every DELE refused: the erase fails, named; the prompts the board still
// holds stay counted, and the next upload takes a number none of them has.
TEST_F(BoardFaultScenario, AfterAnEraseTheBoardRefusedItsPromptsStayCounted) {
  StartBoard({"--refuse-delete", "*"});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000200", {"000500"});
  port()->Send("4E4000");
  Expect({"1288"});
  EXPECT_TRUE(
      run_.WaitLog("FTP VOICE PLACER: PROMPT '0011.g711' NOT ERASED='Remove 0011.g711: 550 Refused", 1, kWaitMs))
      << run_.Log();
  port()->Send("1C");
  Expect({"1310000200"});
  const std::string prompt = Prompt();
  Upload(prompt, "1200");
  EXPECT_EQ(e2e::ReadFile(root_ / "0010.g711"), "v");
  EXPECT_EQ(e2e::ReadFile(root_ / "0011.g711"), "v");
  EXPECT_EQ(e2e::ReadFile(root_ / "0012.g711"), prompt);
}

// DELE refused for 0010 and 0012 only: the board keeps two prompts with a
// gap between them. Count plus base would be 0012, which the board holds:
// the uploads take the first numbers free after it instead, and each is
// counted.
TEST_F(BoardFaultScenario, AnEraseTheBoardRefusedInPartReplacesNoPromptAtTheNextUploads) {
  StartBoard({"--refuse-delete", "0010.g711", "--refuse-delete", "0012.g711"}, {"0010.g711", "0011.g711", "0012.g711"});
  StartQ584(q584e2e::LineNode(5, 1, 1, 2), "VoiceHoldMode=1\n");
  EnterMainProgram(1, 1, "1310000300", {"000500"});
  port()->Send("4E4000");
  Expect({"1288"});
  EXPECT_EQ(OnBoard(), (std::set<std::string>{"0010.g711", "0012.g711", "board.cfg"}));
  port()->Send("1C");
  Expect({"1310000200"});
  const std::string prompt = Prompt(), second = prompt.substr(1000) + prompt.substr(0, 1000);
  Upload(prompt, "1300");
  Upload(second, "1400");
  EXPECT_EQ(e2e::ReadFile(root_ / "0010.g711"), "v");
  EXPECT_EQ(e2e::ReadFile(root_ / "0012.g711"), "v");
  EXPECT_EQ(e2e::ReadFile(root_ / "0013.g711"), prompt);
  EXPECT_EQ(e2e::ReadFile(root_ / "0014.g711"), second);
  port()->Send("1C");
  Expect({"1310000400"});
}

}  // namespace
}  // namespace scenario
