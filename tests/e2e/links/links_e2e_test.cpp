// The real program with two controllers, one of which stops reading: the
// router goes on with the other one while the stuck link fills, drops and
// reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include "runtimes/include/cl_muva_transport.h"
#include "tests/common/Q584E2E.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/NetTestUtil.h"

using e2e::ProgramRun;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A controller that accepts every link and never reads from it, with a small
// receive buffer so its path fills soon.
class StuckController {
 public:
  StuckController() : listener_(4096), thread_([this] { AcceptLoop(); }) {}
  ~StuckController() {
    stop_ = true;
    thread_.join();
    for (int fd : links_) close(fd);
  }
  std::string ControlSet() const { return "0.0.0.0:0,127.0.0.1:" + std::to_string(listener_.Port()); }
  int Port() const { return listener_.Port(); }

 private:
  void AcceptLoop() {
    while (!stop_) {
      const int fd = listener_.Accept(100);
      if (fd >= 0) links_.push_back(fd);
    }
  }
  nettest::Listener listener_;
  std::vector<int> links_;  // accept thread only, then the destructor
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// When each packet reached a simulator, and whether it was a version poll:
// its record file read as it grows.
class ArrivalClock {
 public:
  struct Arrival {
    Clock::time_point at;
    bool poll;
  };
  explicit ArrivalClock(fs::path record) : record_(std::move(record)), thread_([this] { Watch(); }) {}
  ~ArrivalClock() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lk(m_);
    return arrivals_;
  }
  std::vector<Clock::time_point> Polls() {
    std::vector<Clock::time_point> polls;
    for (const Arrival& a : Arrivals())
      if (a.poll) polls.push_back(a.at);
    return polls;
  }
  size_t PollCount() { return Polls().size(); }

 private:
  void Watch() {
    std::streamoff offset = 0;
    std::string partial;
    while (!stop_) {
      std::ifstream in(record_, std::ios::binary);
      if (in) {
        in.seekg(offset);
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset += static_cast<std::streamoff>(chunk.size());
        partial += chunk;
        const auto now = Clock::now();
        for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
          const bool poll = e2e::Simulator::IsVersionCommand(partial.substr(0, end));
          {
            std::lock_guard<std::mutex> lk(m_);
            arrivals_.push_back({now, poll});
          }
          partial.erase(0, end + 1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  fs::path record_;
  std::mutex m_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Longest stretch between two of the times, in order.
Clock::duration LongestGap(const std::vector<Clock::time_point>& times) {
  Clock::duration longest{};
  for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
  return longest;
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A router thread that waited on the stuck link until the link was given up
// (5 s) would send the other controller nothing for at least that long while
// the stuck link fills; with bursts of commands every few hundred
// milliseconds it normally hears something well within a second.
constexpr auto kLongestSilence = std::chrono::milliseconds(4500);
// The router polls every 3000 ms: a poll round it skipped would leave 6 s.
constexpr auto kLatestPoll = std::chrono::milliseconds(5500);

TEST(LinksE2E, ControllerThatStopsReadingIsDroppedWhileTheOtherOneIsPolledOnSchedule) {
  ProgramRun run;
  StuckController stuck;
  e2e::Simulator& sim = run.AddSimulator();  // controller 2
  ASSERT_GT(sim.Port(), 0);
  const int port = q584e2e::FreePort();
  ASSERT_GT(port, 0);
  // Level 2: the link lines without the plug-in's lines and the traces of
  // the large commands below.
  run.WriteSettings(ProgramRun::Settings(2, {stuck.ControlSet(), sim.ControlSet()}));
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  ArrivalClock other(run.SimFolder() / "sim1.rec");  // the first simulator's record
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(e2e::WaitUntil([&] { return other.PollCount() >= 1; })) << run.Log();

  // With every link up the plug-in takes port commands; each resource block
  // operation with a board name of 60000 characters sends a command of about
  // that size to each controller. Bursts of five, until the stuck link gives
  // up with its reason; the other controller reads them as they come.
  const std::string dropped = ":" + std::to_string(stuck.Port()) + "', LastError=" +
                              std::to_string(CLT_REASON_SEND_STALLED) + ">";
  const std::string command = "7A0001" + std::string(60000 * 2, '4') + "\n";
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += command;
  const auto firstBurst = Clock::now();
  for (int i = 0; i < 16 && e2e::CountOf(run.Log(), dropped) == 0; ++i) {
    q584e2e::Session(run, run.SimFolder(), port, burst, 0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(run.WaitLog(dropped)) << run.Log();
  const auto dropSeen = Clock::now();
  const size_t pollsAtDrop = other.PollCount();

  // While the stuck link filled and dropped, the other controller kept
  // hearing from the router.
  std::vector<Clock::time_point> heard{firstBurst};
  for (const ArrivalClock::Arrival& a : other.Arrivals())
    if (a.at > firstBurst && a.at <= dropSeen) heard.push_back(a.at);
  heard.push_back(dropSeen);
  EXPECT_LT(LongestGap(heard), kLongestSilence)
      << Ms(LongestGap(heard)) << " ms without a packet to the other controller";

  // The stuck link comes back as after any drop, and the other controller is
  // polled on schedule throughout; its link never dropped.
  EXPECT_TRUE(run.WaitLog("Connected to Hardware controller #1: <", 2)) << run.Log();
  ASSERT_TRUE(e2e::WaitUntil([&] { return other.PollCount() >= pollsAtDrop + 1; })) << run.Log();
  EXPECT_LT(LongestGap(other.Polls()), kLatestPoll) << Ms(LongestGap(other.Polls())) << " ms between two polls";
  const std::string log = run.Log();
  EXPECT_EQ(log.find(":" + std::to_string(sim.Port()) + "', LastError="), std::string::npos) << log;
  EXPECT_TRUE(run.Stop());
}

// A settings file deleted while the program runs, or renamed away by an
// editor that saves so, is written again at the next reading with the
// settings in use: each controller's ControlSet, so that reading it back
// replaces no link, and the port goes on answering.
struct GoneSettings {
  const char* name;
  std::function<void(const fs::path& settings)> takeAway;
};

class SettingsGoneE2E : public ::testing::TestWithParam<GoneSettings> {};

TEST_P(SettingsGoneE2E, FileIsWrittenWithTheLinksInUseAndKeepsThem) {
  ProgramRun run;
  e2e::Simulator& one = run.AddSimulator();
  e2e::Simulator& two = run.AddSimulator();
  const int port = q584e2e::FreePort();
  ASSERT_GT(port, 0);
  q584e2e::WriteQ584Settings(run, {one.ControlSet(), two.ControlSet()}, port);
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());

  GetParam().takeAway(run.IniFile());
  const std::string written = "[Common]\nControllerCount=2\nConsoleLog=0\nProtocolLevel=3\n"
                              "[Controller.1]\nControlSet=" + one.ControlSet() + "\n"
                              "[Controller.2]\nControlSet=" + two.ControlSet() + "\n"
                              "[router]\nService=Q584_SoftSwitch\nSetupFile=Q584Params.conf\n";
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(run.IniFile()).find("SetupFile=") != std::string::npos; }))
      << run.Log();
  EXPECT_EQ(e2e::ReadFile(run.IniFile()), written);

  // Two polls more for each (3 s apart): the file was read back, if at all.
  const size_t polledOne = one.VersionRequests();
  const size_t polledTwo = two.VersionRequests();
  ASSERT_TRUE(e2e::WaitUntil([&] {
    return (one.VersionRequests() >= polledOne + 2 && two.VersionRequests() >= polledTwo + 2) ||
           e2e::CountOf(run.Log(), "Disconnected from Hardware") > 0;
  })) << run.Log();
  EXPECT_EQ(e2e::CountOf(run.Log(), "Disconnected from Hardware"), 0u) << run.Log();
  // Every controller linked: a client hears the version message.
  EXPECT_EQ(q584e2e::Session(run, run.SimFolder(), port, "", 1, kEventWaitMs),
            std::vector<std::string>{"1C05000000"});
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(e2e::CountOf(one.Output(), "link up"), 1u) << one.Output() << run.Log();
  EXPECT_EQ(e2e::CountOf(two.Output(), "link up"), 1u) << two.Output() << run.Log();
}

void PrintTo(const GoneSettings& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Ways, SettingsGoneE2E,
    ::testing::Values(
        // The editor's backup moved in beside it wakes the folder watch.
        GoneSettings{"RenamedAway", [](const fs::path& settings) { fs::rename(settings, settings.string() + "~"); }},
        // A deletion alone does not; the next file written there does.
        GoneSettings{"DeletedThenAnotherFileWritten",
                     [](const fs::path& settings) {
                       fs::remove(settings);
                       e2e::WriteFile(settings.parent_path() / "notes.txt", "x");
                     }}),
    [](const ::testing::TestParamInfo<GoneSettings>& info) { return std::string(info.param.name); });

}  // namespace
