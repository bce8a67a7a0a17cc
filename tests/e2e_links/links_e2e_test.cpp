// The real program with two controllers, one of which stops reading: the
// router goes on with the other one while the stuck link fills, drops and
// reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "runtimes/include/cl_muva_transport.h"
#include "tests/e2e_q584/Q584E2E.h"
#include "tests/e2e_router/ProgramRun.h"
#include "tests/transport/NetTestUtil.h"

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

// When each version poll reached a simulator: its record file read as it
// grows.
class PollClock {
 public:
  explicit PollClock(fs::path record) : record_(std::move(record)), thread_([this] { Watch(); }) {}
  ~PollClock() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard<std::mutex> lk(m_);
    return arrivals_;
  }
  size_t Count() { return Arrivals().size(); }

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
          if (e2e::Simulator::IsVersionCommand(partial.substr(0, end))) {
            std::lock_guard<std::mutex> lk(m_);
            arrivals_.push_back(now);
          }
          partial.erase(0, end + 1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  fs::path record_;
  std::mutex m_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The router polls every 3000 ms; a router thread that waited on the stuck
// link until it gave up (5 s) would leave a gap of 5 s or more.
constexpr auto kLatestPoll = std::chrono::milliseconds(4500);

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
  PollClock polls(run.SimFolder() / "sim1.rec");  // the first simulator's record
  run.Start();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(e2e::WaitUntil([&] { return polls.Count() >= 1; })) << run.Log();

  // With every link up the plug-in takes port commands; each resource block
  // operation with a board name of 60000 characters sends a command of about
  // that size to each controller. Bursts of five, until the stuck link gives
  // up with its reason; the other controller reads them as they come.
  const std::string dropped = ":" + std::to_string(stuck.Port()) + "', LastError=" +
                              std::to_string(CLT_REASON_SEND_STALLED) + ">";
  const std::string command = "7A0001" + std::string(60000 * 2, '4') + "\n";
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += command;
  for (int i = 0; i < 16 && e2e::CountOf(run.Log(), dropped) == 0; ++i) {
    q584e2e::Session(run, run.SimFolder(), port, burst, 0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The stuck link comes back as after any drop.
  EXPECT_TRUE(run.WaitLog(dropped)) << run.Log();
  const size_t pollsAtDrop = polls.Count();
  EXPECT_TRUE(run.WaitLog("Connected to Hardware controller #1: <", 2)) << run.Log();
  ASSERT_TRUE(e2e::WaitUntil([&] { return polls.Count() >= pollsAtDrop + 2; })) << run.Log();

  // The other controller was polled on schedule throughout, and its link
  // never dropped.
  const auto arrivals = polls.Arrivals();
  Clock::duration longest{};
  for (size_t i = 1; i < arrivals.size(); ++i) longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
  EXPECT_LT(longest, kLatestPoll) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                  << " ms between two polls";
  const std::string log = run.Log();
  EXPECT_EQ(log.find(":" + std::to_string(sim.Port()) + "', LastError="), std::string::npos) << log;
  EXPECT_TRUE(run.Stop());
}

}  // namespace
