// The TPKT server in a process out of descriptors (tpkt_fd_shortage): it
// waits without spinning, says so once in the module log, and accepts again
// once a descriptor is free.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtimes/srv_tpkt/LogFiles.h"
#include "tests/common/NetTestUtil.h"

extern char** environ;

using namespace nettest;

namespace {

// The helper on two pipes: lines to its input, lines from its output.
class Helper {
 public:
  ~Helper() {
    if (pid_ <= 0) return;
    close(toChild_);  // the helper ends at the end of its input
    if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fromChild_);
  }

  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // The next line it writes; empty at its end or after the time-out.
  std::string Line(int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fromChild_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      const ssize_t got = read(fromChild_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

// CPU time of a process, in clock ticks (utime + stime of /proc/PID/stat).
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string x; fields >> x;) f.push_back(x);
  // Fields from the third (state) on: utime is the 14th, stime the 15th.
  return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

// From its making to Idle(): true when the process used at most a tenth of
// the wall time on the CPU (plus the clock's grain): it waited, not spun.
class CpuWindow {
 public:
  explicit CpuWindow(pid_t pid) : pid_(pid), ticks_(CpuTicks(pid)), start_(std::chrono::steady_clock::now()) {}
  ::testing::AssertionResult Idle() const {
    const long used = CpuTicks(pid_) - ticks_;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double allowed = wall * static_cast<double>(sysconf(_SC_CLK_TCK)) / 10 + 2;
    if (static_cast<double>(used) <= allowed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << used << " ticks on the CPU in " << wall << " s";
  }

 private:
  pid_t pid_;
  long ticks_;
  std::chrono::steady_clock::time_point start_;
};

const char* const kCannotAccept = "cannot accept a client (Too many open files)";

}  // namespace

TEST(TpktServerShortage, OutOfDescriptorsItWaitsWithoutSpinningLogsOnceAndAcceptsAgain) {
  TTempFolder folder("tpkt-shortage");
  Helper helper;
  ASSERT_TRUE(helper.Start({TPKT_FD_SHORTAGE, MUVA_BIN_DIR, folder.Path() + "/prog.exe"}));
  const std::string portLine = helper.Line();
  ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
  const uint16_t port = static_cast<uint16_t>(std::stoi(portLine.substr(5)));
  ASSERT_EQ(helper.Line(), "full");
  std::vector<int> clients;

  // The first client finds no descriptor. The server says so, giving up the
  // descriptor it keeps for that line, and takes the client when it tries
  // again.
  {
    CpuWindow window(helper.Pid());
    clients.push_back(ConnectTo(port));
    ASSERT_GE(clients.back(), 0);
    EXPECT_TRUE(WaitFor([&] { return LogCount(folder.Path(), kCannotAccept) == 1; }, 20000));
    EXPECT_EQ(helper.Line(), "new");
    EXPECT_TRUE(window.Idle());
  }

  // Two more meet the same shortage: no second line. With three descriptors
  // free both are taken.
  {
    CpuWindow window(helper.Pid());
    for (int i = 0; i < 2; ++i) clients.push_back(ConnectTo(port));
    helper.Send("free 3");
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(helper.Line());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"freed", "new", "new"}));
    EXPECT_TRUE(window.Idle());
  }
  EXPECT_EQ(LogCount(folder.Path(), kCannotAccept), 1u);
  for (int fd : clients)
    if (fd >= 0) close(fd);
}

// With descriptors to spare, a client is taken in only while more than that
// many stay free: the others wait, said once, and come in as descriptors are
// freed.
TEST(TpktServerShortage, ItTakesAClientOnlyWhileItsDescriptorsToSpareStayFree) {
  TTempFolder folder("tpkt-spare");
  Helper helper;
  ASSERT_TRUE(helper.Start({TPKT_FD_SHORTAGE, MUVA_BIN_DIR, folder.Path() + "/prog.exe", "8"}));
  const std::string portLine = helper.Line();
  ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
  const uint16_t port = static_cast<uint16_t>(std::stoi(portLine.substr(5)));
  ASSERT_EQ(helper.Line(), "full");
  helper.Send("free 4");
  ASSERT_EQ(helper.Line(), "freed");

  // Four free: three clients wait.
  const char* const kWait = "fewer than 8 descriptors would stay free: new clients wait until more are free";
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectTo(port));
    ASSERT_GE(clients.back(), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return LogCount(folder.Path(), kWait) == 1; }, 20000));

  // Nine free: one comes in. Two more: the others. Each time, "freed" and
  // the clients taken in, with the descriptors free after them.
  auto takenIn = [&](int count) {
    std::vector<long> free;
    bool freed = false;
    for (int i = 0; i <= count; ++i) {
      const std::string line = helper.Line();
      if (line == "freed") freed = true;
      else if (line.rfind("new ", 0) == 0) free.push_back(std::stol(line.substr(4)));
    }
    EXPECT_TRUE(freed);
    return free;
  };
  helper.Send("free 5");
  EXPECT_EQ(takenIn(1), (std::vector<long>{8}));
  helper.Send("free 2");
  EXPECT_EQ(takenIn(2), (std::vector<long>{8, 8}));
  EXPECT_EQ(LogCount(folder.Path(), kWait), 1u);
  for (int fd : clients)
    if (fd >= 0) close(fd);
}
