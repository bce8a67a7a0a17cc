// The real program against real simulated controllers on loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/ProgramRun.h"
#include "tests/common/SyslogServer.h"

using e2e::CountOf;
using e2e::ProgramRun;
using e2e::WaitUntil;

namespace {
// The default service is the Q584 plug-in, built into the program.
constexpr const char* kPluginLine = "Plugin <Q584_SoftSwitch> loaded...";

// Milliseconds of the day of every log line that holds what.
std::vector<long> StampsOf(const std::string& log, const std::string& what) {
  std::vector<long> stamps;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos || line.size() < 12) continue;
    stamps.push_back(std::stol(line.substr(0, 2)) * 3600000 + std::stol(line.substr(3, 2)) * 60000 +
                     std::stol(line.substr(6, 2)) * 1000 + std::stol(line.substr(9, 3)));
  }
  return stamps;
}

// The log from the first occurrence of marker on.
std::string After(const std::string& log, const std::string& marker) {
  const size_t at = log.find(marker);
  return at == std::string::npos ? std::string() : log.substr(at);
}
}  // namespace

TEST(RouterE2E, WithoutSettingsWritesDefaultsAndLoadsDefaultPlugin) {
  ProgramRun run;
  run.Start();
  ASSERT_TRUE(run.WaitLog(kPluginLine)) << run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(e2e::ReadFile(run.IniFile()),
            "[Common]\nControllerCount=0\nConsoleLog=0\nProtocolLevel=3\n"
            "[Controller.1]\nControlSet=0.0.0.0:0,127.0.0.1:20000\n"
            "[router]\nService=Q584_SoftSwitch\nSetupFile=Q584Params.conf\n");
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, "Connected to Hardware"), 0u) << log;
  // The router has ended before the run body's last line.
  const std::string tail = After(log, "Stop service..OK");
  ASSERT_FALSE(tail.empty()) << log;
  EXPECT_EQ(tail.find('\n'), tail.size() - 1) << log;
}

TEST(RouterE2E, TwoControllersConnectAndArePolledWithTracesAtLevel5) {
  ProgramRun run;
  auto& a = run.AddSimulator();
  auto& b = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(5, {a.ControlSet(), b.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return a.VersionRequests() >= 2 && b.VersionRequests() >= 2; })) << run.Log();
  ASSERT_TRUE(run.WaitLog("<=={2}", 2));
  ASSERT_TRUE(run.Stop());

  const std::string log = run.Log();
  // Level 5: the polls and their answers, traced and dumped.
  EXPECT_GE(CountOf(log, "==>{1}\nMessage ::= {"), 2u) << log;
  EXPECT_GE(CountOf(log, "==>{2}\nMessage ::= {"), 2u) << log;
  EXPECT_NE(log.find("body acp:command:version:NULL"), std::string::npos) << log;
  EXPECT_NE(log.find("body acp:response:version:{"), std::string::npos) << log;
  EXPECT_NE(log.find("ASN Packet to hardware #1: [HEX: 07 29 01 01 01 01 01 01 01 00 80]"), std::string::npos);
  EXPECT_NE(log.find("ASN Packet from hardware #2: [HEX: "), std::string::npos);
  // A poll every 3000 ms. The stamps are taken when each line is written,
  // after the trace of the command, so on a loaded machine (sanitizers, tests
  // in parallel) one line can be late and the next gap look short: the bounds
  // tell a 3000 ms poll from one per tick or per second, not jitter.
  const std::vector<long> polls = StampsOf(log, "ASN Packet to hardware #1: ");
  ASSERT_GE(polls.size(), 2u);
  for (size_t i = 1; i < polls.size(); ++i) {
    const long gap = (polls[i] - polls[i - 1] + 86400000) % 86400000;
    EXPECT_GE(gap, 2500) << log;
    EXPECT_LE(gap, 6000) << log;
  }
  // Only version requests went out, and the file keeps only the last trace.
  for (const std::string& packet : a.Received()) EXPECT_TRUE(e2e::Simulator::IsVersionCommand(packet)) << packet;
  const std::string traceFile = e2e::ReadFile(run.Bin() / "TMP" / "TMP99.$$$");
  EXPECT_EQ(CountOf(traceFile, "Message ::= "), 1u) << traceFile;
}

// What each level lets through, for the same traffic: polls, a trunk signal,
// a media response and a resource status signal.
struct LevelCase {
  int level;
  bool pollsTraced, hexLines, trunkTraced, mediaTraced, statusTraced;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "ProtocolLevel " << c.level; }

class RouterE2ELevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(RouterE2ELevel, TraceFiltersByKind) {
  const LevelCase& c = GetParam();
  ProgramRun run;
  auto& sim = run.AddSimulator("sleep 200\ntrunk_signal 1\nmedia_destroy_response 2\nresource_status_signal 3\n");
  run.WriteSettings(ProgramRun::Settings(c.level, {sim.ControlSet()}));
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return sim.Output().find("script done") != std::string::npos; }));
  // The second poll's answer has been handled once the third poll is out.
  ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() >= 3; })) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(log.find("acp:command:version") != std::string::npos, c.pollsTraced) << log;
  EXPECT_EQ(log.find("acp:response:version") != std::string::npos, c.pollsTraced) << log;
  EXPECT_EQ(log.find("[HEX: ") != std::string::npos, c.hexLines) << log;
  EXPECT_EQ(log.find("acp:signal1:trunk") != std::string::npos, c.trunkTraced) << log;
  EXPECT_EQ(log.find("body media:{") != std::string::npos, c.mediaTraced) << log;
  EXPECT_EQ(log.find("acp:signal1:resource_status") != std::string::npos, c.statusTraced) << log;
  EXPECT_EQ(std::filesystem::exists(run.Bin() / "TMP" / "TMP99.$$$"), c.level >= 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, RouterE2ELevel,
                         ::testing::Values(LevelCase{5, true, true, true, true, true},
                                           LevelCase{4, false, true, true, true, true},
                                           LevelCase{3, false, false, false, true, true},
                                           LevelCase{2, false, false, false, false, false}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           return "ProtocolLevel" + std::to_string(info.param.level);
                         });

TEST(RouterE2E, DropGivesDisconnectedLineAndTheLinkComesBack) {
  ProgramRun run;
  auto& sim = run.AddSimulator("sleep 300\ndrop\n");
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <", 2)) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  const size_t down = log.find("Disconnected from Hardware: <'");
  ASSERT_NE(down, std::string::npos) << log;
  EXPECT_NE(log.find("Connected to Hardware controller #1: <", down), std::string::npos) << log;
  EXPECT_NE(log.find("', LastError=", down), std::string::npos) << log;
}

TEST(RouterE2E, GarbageFromAControllerIsLoggedAndTheNextPacketHandled) {
  ProgramRun run;
  // Garbage, then a packet cut short after its envelope (decoded parts to
  // release), then a good one.
  auto& sim = run.AddSimulator("sleep 200\n00 11 22\n07 29 01 01 01 01 01 01 01 03 A0\ntrunk_signal 9\n");
  run.WriteSettings(ProgramRun::Settings(4, {sim.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("acp:signal1:trunk")) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  const size_t hex = log.find("ASN Packet from hardware #1: [HEX: 00 11 22]");
  const size_t failure = log.find("CRITICAL ERROR  - FAIL DECODE ASN PER MESSAGE CODE=");
  ASSERT_NE(hex, std::string::npos) << log;
  ASSERT_NE(failure, std::string::npos) << log;
  EXPECT_LT(hex, failure);
  EXPECT_EQ(CountOf(log, "CRITICAL ERROR  - FAIL DECODE ASN PER MESSAGE CODE="), 2u) << log;
  EXPECT_NE(log.find("seq 9"), std::string::npos) << log;
}

// A reload reads the sections of the controllers up to the file's count. A
// ControllerCount lowered in the file waits for a restart: the controller
// above it keeps its link, and its section is not read meanwhile.
struct ReloadCase {
  const char* name;
  const char* fileCount;  // ControllerCount of the file read again
  const char* held;       // its line, or null when it is the count in use
  bool moves;             // controller 2's changed section is taken
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

class RouterE2EReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(RouterE2EReload, ReloadReconnectsTheChangedControllerOnlyAndAppliesTheLevel) {
  const ReloadCase& c = GetParam();
  ProgramRun run;
  auto& one = run.AddSimulator();
  auto& two = run.AddSimulator();
  auto& three = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {one.ControlSet(), two.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();

  ASSERT_TRUE(run.WaitWatching());
  std::string again = ProgramRun::Settings(5, {one.ControlSet(), three.ControlSet()});
  again.replace(again.find("ControllerCount=2"), std::strlen("ControllerCount=2"),
                std::string("ControllerCount=") + c.fileCount);
  run.WriteSettings(again);
  if (c.moves) {
    ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <", 2)) << run.Log();
    ASSERT_TRUE(WaitUntil([&] { return three.VersionRequests() >= 1; })) << run.Log();
  }
  // The level is taken before the links, on the router thread that traces:
  // a trace at the new level comes after the whole reading.
  ASSERT_TRUE(run.WaitLog("==>{2}")) << run.Log();
  ASSERT_TRUE(run.Stop());

  // Controller 1 kept its one link; controller 2 moved from the second
  // simulator to the third, or stayed where it was.
  EXPECT_EQ(CountOf(one.Output(), "link up"), 1u) << one.Output();
  EXPECT_EQ(CountOf(two.Output(), "link up"), 1u) << two.Output();
  EXPECT_EQ(CountOf(three.Output(), "link up"), c.moves ? 1u : 0u) << three.Output();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, "Connected to Hardware controller #1: <"), 1u) << log;
  EXPECT_EQ(CountOf(log, "Connected to Hardware controller #2: <"), c.moves ? 2u : 1u) << log;
  EXPECT_EQ(CountOf(log, "applies after a restart"), c.held ? 1u : 0u) << log;
  if (c.held) {
    EXPECT_EQ(CountOf(log, c.held), 1u) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, RouterE2EReload,
                         ::testing::Values(ReloadCase{"CountInUse", "2", nullptr, true},
                                           ReloadCase{"CountLowered", "1",
                                                      "ControllerCount <1> applies after a restart, <2> in use",
                                                      false}),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

TEST(RouterE2E, EmptyControlSetOnReloadKeepsTheLink) {
  ProgramRun run;
  auto& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(ProgramRun::Settings(4, {""}));
  // The level change shows that the reload happened.
  ASSERT_TRUE(run.WaitLog("ASN Packet to hardware #1: ")) << run.Log();
  const std::string before = run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
  EXPECT_EQ(CountOf(before, "Disconnected from Hardware"), 0u) << before;
}

// ConsoleLog applies on reload: from the reading that changes it, the log's
// lines are echoed on standard output, or no longer, and no restart is asked
// for. (The reading takes it before the controllers, whose line shows it.)
TEST(RouterE2E, ConsoleLogChangedWhileRunningTurnsTheEchoOnAndOff) {
  ProgramRun run;
  const auto settings = [](const std::string& controlSet, bool consoleLog) {
    std::string text = ProgramRun::Settings(1, {controlSet});
    return text.replace(text.find("ConsoleLog=0"), std::strlen("ConsoleLog=0"),
                        consoleLog ? "ConsoleLog=1" : "ConsoleLog=0");
  };
  const auto reading = [](const std::string& controlSet) { return "ControlSet <" + controlSet + "> is not usable"; };
  run.WriteSettings(settings("garbage1", false));
  run.Start();
  ASSERT_TRUE(run.WaitLog(reading("garbage1"))) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(settings("garbage2", true));
  ASSERT_TRUE(run.WaitLog(reading("garbage2"))) << run.Log();
  run.WriteSettings(settings("garbage3", false));
  ASSERT_TRUE(run.WaitLog(reading("garbage3"))) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string out = run.Output();
  EXPECT_EQ(CountOf(out, reading("garbage1")), 0u) << out;
  EXPECT_EQ(CountOf(out, reading("garbage2")), 1u) << out;
  EXPECT_EQ(CountOf(out, reading("garbage3")), 0u) << out;
  EXPECT_EQ(CountOf(run.Log(), "applies after a restart"), 0u) << run.Log();
}

// Settings that cannot be written (here the program's user may not write in
// its folder, only in its log and trace folders) are logged; the router goes
// on with the values it has.
TEST(RouterE2E, UnwritableSettingsAreLoggedAndTheRouterRuns) {
  if (!RunningAsRoot()) GTEST_SKIP() << "runs the program as another user, which needs root";
  ProgramRun run;
  const TUser user = FirstUser();
  for (const char* folder : {"Logs", "TMP"}) std::filesystem::create_directory(run.Bin() / folder);
  run.RunAs(user);
  ASSERT_EQ(chown(run.Bin().c_str(), 0, 0), 0);
  run.Start();
  ASSERT_TRUE(run.WaitLog(kPluginLine)) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop());
  EXPECT_NE(run.Log().find("CRITICAL ERROR READ SETTINGS <" + run.IniFile().string() +
                           "> [MSG='EIniFileExceptionVCL Exception, File='"),
            std::string::npos)
      << run.Log();
}

// Where no file can be written in the missing file's place, the line names
// the file: a link that leads nowhere, at the start or put in place of the
// file, or a file deleted from a folder the program's user may not write in.
struct UnwritableCase {
  const char* name;
  bool otherUser;  // the program runs as a service user, its folder root's
  // Done to the settings file while the program runs; none: at the start.
  void (*whileRunning)(ProgramRun& run, const std::filesystem::path& nowhere);
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

void LinkNowhere(ProgramRun& run, const std::filesystem::path& nowhere) {
  const std::filesystem::path link = run.Bin() / "link.next";
  std::filesystem::create_symlink(nowhere, link);
  std::filesystem::rename(link, run.IniFile());
}

const UnwritableCase kUnwritable[] = {
    {"LinkToNothingAtTheStart", false, nullptr},
    {"LinkToNothingWhileRunning", false, LinkNowhere},
    {"DeletedWhileRunning", true,
     [](ProgramRun& run, const std::filesystem::path&) {
       std::filesystem::remove(run.IniFile());
       // A deletion alone does not wake the folder watch; the next change does.
       e2e::WriteFile(run.Bin() / "wake", "");
     }},
};

class UnwritableSettingsE2E : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableSettingsE2E, NameTheFileAndTheRouterGoesOn) {
  const UnwritableCase& c = GetParam();
  if (c.otherUser && !RunningAsRoot()) GTEST_SKIP() << "runs the program as another user, which needs root";
  ProgramRun run;
  auto& sim = run.AddSimulator();
  const std::filesystem::path nowhere = run.SimFolder() / "etc" / "muva.ini";
  std::filesystem::create_directories(nowhere.parent_path());
  if (c.whileRunning == nullptr) LinkNowhere(run, nowhere);
  else run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  if (c.otherUser) {
    for (const char* folder : {"Logs", "TMP"}) std::filesystem::create_directory(run.Bin() / folder);
    run.RunAs(FirstUser());
    ASSERT_EQ(chown(run.Bin().c_str(), 0, 0), 0);
  }
  run.Start();
  ASSERT_TRUE(run.WaitLog(kPluginLine)) << run.Log();
  const std::string line =
      "CRITICAL ERROR READ SETTINGS <" + run.IniFile().string() + "> [MSG='EIniFileExceptionVCL Exception, File='";
  if (c.whileRunning != nullptr) {
    ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
    ASSERT_TRUE(run.WaitWatching());
    c.whileRunning(run, nowhere);
  }
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  // The router goes on: the link in use is still polled.
  const size_t polls = sim.VersionRequests();
  if (c.whileRunning != nullptr) {
    ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() > polls; })) << run.Log();
  }
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "Stop service..OK"), 1u) << log;
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

INSTANTIATE_TEST_SUITE_P(Files, UnwritableSettingsE2E, ::testing::ValuesIn(kUnwritable),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                           return std::string(info.param.name);
                         });

// At most four controllers get links; a count of six reads four sections.
TEST(RouterE2E, ControllerCountAboveFourLinksTheFirstFour) {
  ProgramRun run;
  std::vector<std::string> controlSets;
  for (int i = 0; i < 6; ++i) controlSets.push_back(run.AddSimulator().ControlSet());
  run.WriteSettings(ProgramRun::Settings(1, controlSets));
  run.Start();
  for (int n = 1; n <= 4; ++n)
    ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #" + std::to_string(n) + ": <")) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return run.sims[3]->VersionRequests() >= 1; })) << run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(CountOf(run.Log(), "Connected to Hardware controller #"), 4u) << run.Log();
  EXPECT_EQ(CountOf(run.sims[4]->Output(), "link up"), 0u);
  EXPECT_EQ(CountOf(run.sims[5]->Output(), "link up"), 0u);
}

// The controller objects are made at the start: a ControllerCount raised at
// run time makes no link for the new controllers and says once that it
// waits for a restart.
TEST(RouterE2E, ControllerCountChangedWhileRunningWaitsForARestart) {
  ProgramRun run;
  auto& one = run.AddSimulator();
  auto& two = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {one.ControlSet()}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();

  const std::string restart = "ControllerCount <2> applies after a restart, <1> in use";
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(ProgramRun::Settings(1, {one.ControlSet(), two.ControlSet()}));
  ASSERT_TRUE(run.WaitLog(restart)) << run.Log();
  // Read again with the same count (the level change shows the reading), and
  // a poll later: still one line, no second link.
  run.WriteSettings(ProgramRun::Settings(4, {one.ControlSet(), two.ControlSet()}));
  ASSERT_TRUE(run.WaitLog("ASN Packet to hardware #1: ")) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return one.VersionRequests() >= 2; })) << run.Log();
  // A count outside 0..4 is named as a restart takes it.
  const auto withCount = [&](const char* count) {
    std::string text = ProgramRun::Settings(4, {one.ControlSet()});
    return text.replace(text.find("ControllerCount=1"), std::strlen("ControllerCount=1"),
                        std::string("ControllerCount=") + count);
  };
  run.WriteSettings(withCount("-1"));
  ASSERT_TRUE(run.WaitLog("ControllerCount <0> applies after a restart, <1> in use")) << run.Log();
  run.WriteSettings(withCount("9"));
  ASSERT_TRUE(run.WaitLog("ControllerCount <4> applies after a restart, <1> in use")) << run.Log();
  ASSERT_TRUE(run.Stop());

  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, restart), 1u) << log;
  EXPECT_EQ(CountOf(log, "ControllerCount <9>"), 0u) << log;
  EXPECT_EQ(CountOf(log, "Connected to Hardware controller #2"), 0u) << log;
  EXPECT_EQ(CountOf(log, "ASN Packet to hardware #2"), 0u) << log;
  EXPECT_EQ(CountOf(log, "CRITICAL ERROR"), 0u) << log;
  EXPECT_EQ(CountOf(two.Output(), "link up"), 0u) << two.Output();
}

// A level below 0 would hide every line, those of level 0 too: it is
// refused with its line, at the start (3 applies) and on a reload (the level
// in use stays, so a new link's level 1 line shows), and the stop's line
// ends the log.
TEST(RouterE2E, ProtocolLevelBelowZeroIsRefusedWithItsLine) {
  ProgramRun run;
  auto& one = run.AddSimulator();
  auto& two = run.AddSimulator();
  const auto atLevel = [](const char* level, const std::string& controlSet) {
    std::string text = ProgramRun::Settings(1, {controlSet});
    return text.replace(text.find("ProtocolLevel=1"), std::strlen("ProtocolLevel=1"),
                        std::string("ProtocolLevel=") + level);
  };
  run.WriteSettings(atLevel("-1", one.ControlSet()));
  run.Start();
  const std::string atStart = "ProtocolLevel=-1 in " + run.IniFile().string() + " is below 0, 3 is used";
  ASSERT_TRUE(run.WaitLog(atStart)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(atLevel("-2147483648", two.ControlSet()));
  const std::string onReload = "ProtocolLevel=-2147483648 in " + run.IniFile().string() + " is below 0, 3 is used";
  ASSERT_TRUE(run.WaitLog(onReload)) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(two.Output(), "link up") == 1; })) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <", 2)) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, atStart), 1u) << log;
  EXPECT_EQ(CountOf(log, onReload), 1u) << log;
  EXPECT_EQ(CountOf(log, kPluginLine), 1u) << log;
  EXPECT_EQ(CountOf(log, "Stop service..OK"), 1u) << log;
}

// A link that never came up is replaced without a disconnect, since the
// plug-in never saw it connected; the new one connects.
TEST(RouterE2E, ControlSetChangedFromOneThatNeverConnectedGivesNoDisconnect) {
  ProgramRun run;
  auto& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {"garbage"}));
  run.Start();
  ASSERT_TRUE(run.WaitLog("Cannot connect to Hardware controller #1: ControlSet <garbage> is not usable")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  // (The stop may log the link's own disconnect.)
  const std::string before = run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(CountOf(before, "Disconnected from Hardware"), 0u) << before;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
}

// A first start makes the node table file in the watched folder: no second
// reading of the settings comes of it, so each line of a reading shows once
// per reading.
TEST(RouterE2E, FilesThePlugInMakesAtTheFirstStartGiveNoSecondReading) {
  ProgramRun run;
  std::error_code ignored;
  std::filesystem::remove(run.Bin() / "Q584Nodes.hex", ignored);
  run.WriteSettings(ProgramRun::Settings(1, {"garbage"}));
  run.Start();
  const std::string garbage = "Cannot connect to Hardware controller #1: ControlSet <garbage> is not usable";
  ASSERT_TRUE(run.WaitLog(garbage)) << run.Log();
  ASSERT_TRUE(run.WaitLog(kPluginLine)) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(run.Bin() / "Q584Nodes.hex"); }));
  ASSERT_TRUE(run.WaitWatching());
  // The next reading, by a change of the file, shows by its own line.
  run.WriteSettings(ProgramRun::Settings(1, {"garbage2"}));
  ASSERT_TRUE(run.WaitLog("ControlSet <garbage2> is not usable")) << run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(CountOf(run.Log(), garbage), 1u) << run.Log();
}

// The plug-in and its settings file are chosen at the start: changed while
// the program runs, each is logged once and stays in use, and a file the
// program writes meanwhile holds the values in use, not the defaults.
TEST(RouterE2E, ServiceAndSetupFileChangedWhileRunningWaitForARestart) {
  ProgramRun run;
  const auto settings = [](const std::string& controlSet, const std::string& service, const std::string& setupFile) {
    std::string text = ProgramRun::Settings(1, {controlSet});
    const std::string defaults = "Service=Q584_SoftSwitch\nSetupFile=Q584Params.conf\n";
    return text.replace(text.find(defaults), defaults.size(), "Service=" + service + "\nSetupFile=" + setupFile + "\n");
  };
  const auto reading = [](const std::string& controlSet) { return "ControlSet <" + controlSet + "> is not usable"; };
  run.WriteSettings(settings("garbage1", "Q584_SoftSwitch", "Custom.conf"));
  run.Start();
  ASSERT_TRUE(run.WaitLog(reading("garbage1"))) << run.Log();
  ASSERT_TRUE(run.WaitLog(kPluginLine)) << run.Log();
  ASSERT_TRUE(run.WaitWatching());

  const std::string service = "Service <BX_router> applies after a restart, <Q584_SoftSwitch> in use";
  const std::string setupFile = "SetupFile <Other.conf> applies after a restart, <Custom.conf> in use";
  run.WriteSettings(settings("garbage2", "BX_router", "Other.conf"));
  ASSERT_TRUE(run.WaitLog(setupFile)) << run.Log();
  run.WriteSettings(settings("garbage3", "BX_router", "Other.conf"));
  ASSERT_TRUE(run.WaitLog(reading("garbage3"))) << run.Log();
  // Gone while running: the file written in its place comes after the
  // readings above have ended.
  std::filesystem::rename(run.IniFile(), run.IniFile().string() + "~");
  ASSERT_TRUE(WaitUntil([&] { return e2e::ReadFile(run.IniFile()).find("SetupFile=") != std::string::npos; }))
      << run.Log();
  const std::string written = e2e::ReadFile(run.IniFile());
  EXPECT_NE(written.find("Service=Q584_SoftSwitch\nSetupFile=Custom.conf\n"), std::string::npos) << written;
  // Nor does a file gone say anything of what applies on reload.
  EXPECT_NE(written.find("ProtocolLevel=1\n"), std::string::npos) << written;
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, service), 1u) << log;
  EXPECT_EQ(CountOf(log, setupFile), 1u) << log;
  EXPECT_EQ(CountOf(log, "applies after a restart"), 2u) << log;
  EXPECT_EQ(CountOf(log, "Plugin <"), 1u) << log;
}

namespace {
bool Has(const std::vector<std::string>& lines, const std::string& what, size_t count = 1) {
  size_t n = 0;
  for (const std::string& line : lines) n += CountOf(line, what);
  return n >= count;
}
}  // namespace

// The settings file gone while the program runs: the one it writes in its
// place holds every value in use, the remote log's target with them (not
// the one a reload read and holds for the restart), and every controller up
// to the count, one without a link too. The next start reads it and logs to
// the same server.
TEST(RouterE2E, TheFileWrittenAfterADeletionHoldsEveryValueInUseTheRemoteLogToo) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  ProgramRun run;
  TSyslogServer server((run.SimFolder() / "syslog").string());
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  auto& sim = run.AddSimulator();
  const std::string remote = "[Debug]\nMUVABavexSoftswitch=" + server.Address() + "\n";
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet(), ""}) + remote);
  run.Start();
  // The log goes to the server.
  ASSERT_TRUE(WaitUntil([&] { return Has(server.Texts(), "Connected to Hardware controller #1: <"); }))
      << server.Diagnostics() << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return Has(server.Texts(), kPluginLine); })) << run.Log();
  ASSERT_TRUE(run.WaitWatching());

  // Another target waits for a restart.
  const std::string held = "Debug MUVABavexSoftswitch <127.0.0.1:1> applies after a restart, <" + server.Address() +
                           "> in use";
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet(), ""}) + "[Debug]\nMUVABavexSoftswitch=127.0.0.1:1\n");
  ASSERT_TRUE(WaitUntil([&] { return Has(server.Texts(), held); })) << run.Log();

  std::filesystem::remove(run.IniFile());
  // A deletion alone does not wake the folder watch; the next change does.
  e2e::WriteFile(run.Bin() / "wake", "");
  // The file is written a key at a time: the wait is for the last one.
  const std::string written =
      "[Common]\nControllerCount=2\nConsoleLog=0\nProtocolLevel=1\n"
      "[Controller.1]\nControlSet=" +
      sim.ControlSet() +
      "\n[Controller.2]\nControlSet=\n"
      "[router]\nService=Q584_SoftSwitch\nSetupFile=Q584Params.conf\n" +
      remote;
  WaitUntil([&] { return e2e::ReadFile(run.IniFile()).size() >= written.size(); });
  EXPECT_EQ(e2e::ReadFile(run.IniFile()), written) << run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_TRUE(WaitUntil([&] { return Has(server.Texts(), "Stop service..OK"); })) << run.Log();

  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return Has(server.Texts(), kPluginLine, 2); })) << run.Log();
  ASSERT_TRUE(run.Stop());
}
