// The program installed, started and stopped as a service, and run as an
// application until the stop event ends it.
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <sstream>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/LoopbackPort.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/SilentListener.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmProcess.h"

namespace {
// The text without its lines that begin with what.
std::string WithoutLinesStarting(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with(what)) kept += line + "\n";
  return kept;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The program of the copy with its remote log pointed at the listener.
void PointRemoteLogAt(const TProgramCopy& copy, TSilentListener& server) {
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=127.0.0.1:" << server.Port() << "\r\n";
}

class ServiceRun : public ::testing::Test {
 protected:
  void TearDown() override {
    // A service left running by a failed test must not outlive it.
    TServiceRecord record;
    if (ScmLoadRecord(ScmServiceKey(kName), record) && record.pid > 0) kill(record.pid, SIGKILL);
  }
  std::string Printed(const std::vector<std::string>& args) {
    const TRunResult run = copy.Run(args);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  }
  bool WaitState(DWORD state) {
    return WaitUntil([&] { return ServiceState(kName) == state; });
  }

  static constexpr const char* kName = "MUVABavexSoftswitch_5";
  TProgramCopy copy;
};
}  // namespace

TEST_F(ServiceRun, InstallStartStopUninstall) {
  EXPECT_EQ(Printed({"install", "5"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  EXPECT_TRUE(WaitUntil([&] { return copy.LogText().find("Start service..OK") != std::string::npos; }));

  // What the program installed: automatic start (for the boot step), its
  // executable with the segment index, its description.
  TServiceRecord record;
  ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kName), record));
  EXPECT_EQ(record.startType, SERVICE_AUTO_START);
  EXPECT_EQ(record.binaryPath, "\"" + copy.Program() + "\" 5");
  EXPECT_EQ(record.displayName, "MUVA Softswitch for Bavex hardware (segment 5)");
  EXPECT_EQ(record.description, "Hardware-Software MUVA Bavex adapter service");

  EXPECT_EQ(Printed({"run", "-S", "5"}),
            "Run as service - FAIL <An instance of the service is already running>\n");
  EXPECT_EQ(Printed({"kill", "5"}), "Call stopping service - OK\n");
  ASSERT_TRUE(WaitState(SERVICE_STOPPED));
  EXPECT_TRUE(WaitUntil([&] { return copy.LogText().find("Stop service..OK") != std::string::npos; }));
  EXPECT_EQ(Printed({"kill", "5"}), "Stop service - FAIL <Service is not running>\n");

  EXPECT_EQ(Printed({"run", "-S", "5"}), "Call starting process as service - OK \n");
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  // Uninstalling a running service only marks it: it goes when it stops.
  EXPECT_EQ(Printed({"uninstall", "5"}), "Service was successfully uninstalled\n");
  EXPECT_EQ(ServiceState(kName), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Printed({"kill", "5"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitState(0));
  EXPECT_EQ(Count(copy.LogText(), "Stop service..OK"), 2u);

  // As the installed service the echo is off: nothing of the service's own
  // lines reached any standard output, and the log holds them once each.
  EXPECT_EQ(Count(copy.LogText(), "Start service..OK"), 2u);
}

TEST_F(ServiceRun, AsApplicationUntilTheStopEvent) {
  // One controller without a link yet: a reload gives it its ControlSet (the
  // count itself takes a restart).
  const std::string settings = copy.Bin() + "/MUVABavexSoftswitch.ini";
  std::ofstream(settings) << "[Common]\r\nConsoleLog=1\r\nProtocolLevel=3\r\nControllerCount=1\r\n";
  const std::string out = copy.Root() + "/app.out";
  const pid_t pid = copy.Start(copy.Program(), {"run", "3"}, out);
  // A second instance, of another segment.
  const std::string secondOut = copy.Root() + "/second.out";
  const pid_t second = copy.Start(copy.Program(), {"run", "4"}, secondOut);
  ASSERT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
  ASSERT_TRUE(
      WaitUntil([&] { return TProgramCopy::ReadFile(secondOut).find("Start service..OK") != std::string::npos; }));
  // Both routers have read the settings of the start (the plug-in comes
  // after them) before the burst rewrites the file.
  for (const std::string* file : {&out, &secondOut})
    ASSERT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(*file).find("Plugin <") != std::string::npos; }))
        << TProgramCopy::ReadFile(*file);
  // The stop event exists while the application runs, for its user only.
  struct stat st {};
  ASSERT_EQ(stat(TNamedEvent::FilePath("MUVABavexSoftswitch_Stop_Event").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A burst of attribute changes in the settings folder: a save, a mode
  // change, a file moved in. The watch opens just after the first line is
  // written, so the burst is repeated until both instances have seen one.
  // The settings name one controller: a loopback socket that listens (the
  // kernel completes the connections) and is never read.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string controlSet = "0.0.0.0:0,127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto burst = [&] {
    std::ofstream(settings) << "[Common]\r\nConsoleLog=1\r\nProtocolLevel=3\r\nControllerCount=1\r\n"
                            << "[Controller.1]\r\nControlSet=" << controlSet << "\r\n";
    chmod(settings.c_str(), 0600);
    std::ofstream(copy.Root() + "/new.ini") << "x";
    std::rename((copy.Root() + "/new.ini").c_str(), (copy.Bin() + "/new.ini").c_str());
  };
  // A reload connects the controller the settings now name.
  auto reloaded = [&](const std::string& file) {
    return TProgramCopy::ReadFile(file).find("Connected to Hardware controller #1: <") != std::string::npos;
  };
  // A burst every half second until both have reloaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
  bool both = false;
  while (!both && std::chrono::steady_clock::now() < deadline) {
    burst();
    both = WaitUntil([&] { return reloaded(out) && reloaded(secondOut); }, 500);
  }
  EXPECT_TRUE(both) << TProgramCopy::ReadFile(out) << "\n" << TProgramCopy::ReadFile(secondOut);

  // One signal ends every application instance.
  const TRunResult tool = copy.Run({}, copy.Bin() + "/stopevent");
  EXPECT_EQ(tool.status, 0);
  for (const pid_t p : {pid, second}) {
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(p, &status, WNOHANG) == p; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (const std::string& file : {out, secondOut}) {
    const std::string printed = WithoutStamps(TProgramCopy::ReadFile(file));
    EXPECT_NE(printed.find("Start service..OK\n"), std::string::npos) << file;
    EXPECT_NE(printed.find("Connected to Hardware controller #1: <"), std::string::npos) << file;
    EXPECT_NE(printed.find("Stop service..OK\n"), std::string::npos) << file;
  }

  close(listener);

  // With no application left, nobody holds the event.
  EXPECT_EQ(copy.Run({}, copy.Bin() + "/stopevent").status, 1);
}

namespace {
// The stop signals: SIGTERM, which the machine's service manager and kill
// send, and SIGHUP, which a closed terminal sends.
struct TStopSignal {
  const char* name;
  int number;
};

void PrintTo(const TStopSignal& s, std::ostream* os) { *os << s.name; }

const TStopSignal kStopSignals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class StopSignal : public ServiceRun, public ::testing::WithParamInterface<TStopSignal> {};
}  // namespace

// A stop signal stops the application as its stop event does: the router
// ended, its last line logged, exit status 0.
TEST_P(StopSignal, StopsTheApplicationAsTheStopEventDoes) {
  const std::string out = copy.Root() + "/app.out";
  const pid_t pid = copy.Start(copy.Program(), {"run", "3"}, out);
  ASSERT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
  kill(pid, GetParam().number);
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Count(copy.LogText(), "Stop service..OK"), 1u);
}

// As the installed service a stop signal is a stop request.
TEST_P(StopSignal, StopsTheServiceAsAStopRequest) {
  EXPECT_EQ(Printed({"install", "5"}), "Service was successfully installed\n");
  ASSERT_TRUE(WaitState(SERVICE_RUNNING));
  ASSERT_TRUE(WaitUntil([&] { return copy.LogText().find("Start service..OK") != std::string::npos; }));
  TServiceRecord record;
  ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kName), record));
  kill(record.pid, GetParam().number);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(record.pid, record.pidStart); }));
  EXPECT_EQ(Count(copy.LogText(), "Stop service..OK"), 1u);
  EXPECT_EQ(ServiceState(kName), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(Printed({"run", "-S", "5"}), "Call starting process as service - OK \n");
  EXPECT_TRUE(WaitState(SERVICE_RUNNING));
}

// A stop signal at any moment of the start, long before the run begins, is
// taken once the run has begun: the same stop, its last line and status 0.
// The program's remote log, which it starts among its first steps, tells
// when it has begun: the signal comes as soon as it connects, while the
// program waits its half second for the first session, which a server that
// never answers does not give, before it goes on to its run.
TEST_P(StopSignal, EarlyInTheStartStopsTheApplicationOnceItRuns) {
  TSilentListener server;
  ASSERT_GT(server.Port(), 0);
  PointRemoteLogAt(copy, server);
  const pid_t pid = copy.Start(copy.Program(), {"run", "3"}, copy.Root() + "/app.out");
  ASSERT_TRUE(WaitUntil([&] { return server.Connected(); }, kEventWaitMs, 1));
  kill(pid, GetParam().number);
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = copy.LogText();
  EXPECT_EQ(Count(log, "Start service..OK"), 1u) << log;
  EXPECT_EQ(Count(log, "Stop service..OK"), 1u) << log;
}

// So too for the service: its start goes on to the run, which the signal
// then stops as a stop request, and the record says stopped.
TEST_P(StopSignal, EarlyInTheStartStopsTheServiceOnceItRuns) {
  TSilentListener server;
  ASSERT_GT(server.Port(), 0);
  PointRemoteLogAt(copy, server);
  const std::string out = copy.Root() + "/install.out";
  // The install tries the remote log too, and again after each 2 s without
  // an answer: the service's own connection is the one its process holds.
  const pid_t install = copy.Start(copy.Program(), {"install", "5"}, out);
  TServiceRecord record;
  ASSERT_TRUE(WaitUntil([&] { return ScmLoadRecord(ScmServiceKey(kName), record) && record.pid > 0; }));
  const auto port = static_cast<uint16_t>(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return ConnectedTo(record.pid, port); }, kEventWaitMs, 1));
  kill(record.pid, GetParam().number);
  EXPECT_EQ(ExitStatus(install), 0);
  // A slow install may also print that its remote log gave up a try.
  EXPECT_EQ(WithoutLinesStarting(WithoutStamps(TProgramCopy::ReadFile(out)),
                                 "Remote log <127.0.0.1:" + std::to_string(server.Port()) + ">: "),
            "Service was successfully installed\n");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(record.pid, record.pidStart); }));
  const std::string log = copy.LogText();
  EXPECT_EQ(Count(log, "Start service..OK"), 1u) << log;
  EXPECT_EQ(Count(log, "Stop service..OK"), 1u) << log;
  // Written by the service at its stop, not read so from a process gone.
  TServiceRecord after;
  ASSERT_TRUE(ScmLoadRecord(ScmServiceKey(kName), after));
  EXPECT_EQ(after.currentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(after.pid, 0);
}

namespace {
// The mask of a process's signals of one kind ("SigIgn", "SigCgt") from
// /proc/<pid>/status.
unsigned long long SignalMask(pid_t pid, const std::string& kind) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(kind + ":")) return std::stoull(line.substr(kind.size() + 1), nullptr, 16);
  return 0;
}

bool HasSignal(unsigned long long mask, int number) { return (mask >> (number - 1)) & 1u; }
}  // namespace

// Run under nohup (SIGHUP ignored), the application keeps ignoring a SIGHUP,
// and a SIGTERM still stops it.
TEST_F(ServiceRun, AnApplicationStartedWithSighupIgnoredKeepsIgnoringIt) {
  const std::string out = copy.Root() + "/app.out";
  const pid_t pid = copy.Start("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" run 3", copy.Program()}, out);
  ASSERT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
  EXPECT_TRUE(HasSignal(SignalMask(pid, "SigIgn"), SIGHUP));
  EXPECT_TRUE(HasSignal(SignalMask(pid, "SigCgt"), SIGTERM));
  kill(pid, SIGHUP);
  kill(pid, SIGTERM);
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Count(copy.LogText(), "Stop service..OK"), 1u);
}

// One sent at once after a launch, before the program's main has run, waits
// for the run as well. The launch's own hook sends it while the new process
// still waits to execute the program, so it comes before the loader, every
// time.
TEST_P(StopSignal, SentAtOnceAfterALaunchStopsTheProgramOnceItRuns) {
  pid_t pid = 0;
  unsigned long long start = 0;
  const auto sendAtOnce = [&](pid_t started) {
    start = ProcessStartTime(started);
    kill(started, GetParam().number);
    return 0;
  };
  ASSERT_EQ(SpawnDetached({copy.Program(), "run", "3"}, ServiceEnvironment(nullptr, {}), nullptr, sendAtOnce, pid),
            0);
  ASSERT_GT(start, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pid, start); }));
  const std::string log = copy.LogText();
  EXPECT_EQ(Count(log, "Start service..OK"), 1u) << log;
  EXPECT_EQ(Count(log, "Stop service..OK"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(kStopSignals),
                         [](const ::testing::TestParamInfo<TStopSignal>& info) { return info.param.name; });

namespace {
struct TUnusableRoot {
  const char* title;
  // Makes the unusable SCM_ROOT in the scratch folder; its path.
  std::function<std::string(const std::string& scratch)> make;
  std::string reason;  // what the line says of it, after its path
  bool asUser;         // run by another user (root may write anywhere)
  // The line before it that names a folder refused, after its path; none
  // when empty.
  std::string refused = "";
};

void PrintTo(const TUnusableRoot& c, std::ostream* os) { *os << c.title; }

std::vector<TUnusableRoot> UnusableRoots() {
  return {
      {"a link", [](const std::string& scratch) {
         mkdir((scratch + "/elsewhere").c_str(), 01777);
         symlink((scratch + "/elsewhere").c_str(), (scratch + "/scm").c_str());
         return scratch + "/scm";
       }, "/scm is a link", false, "/scm of user 0 (root) refused: a link"},
      {"a missing path that cannot be made", [](const std::string&) { return std::string("/proc/nonexistent/scm"); },
       "/proc/nonexistent cannot be made: No such file or directory", false},
      {"a folder the user cannot write", [](const std::string& scratch) {
         mkdir((scratch + "/scm").c_str(), 0755);
         return scratch + "/scm";
       }, "/scm/events cannot be made: Permission denied", true},
  };
}

class UnusableScmRoot : public ::testing::TestWithParam<TUnusableRoot> {};
}  // namespace

// The program runs on without a stop event, and says so at once: where, why,
// and that stopevent cannot stop it (after the line that names a folder it
// refused).
TEST_P(UnusableScmRoot, TheRunSaysThatStopeventCannotStopIt) {
  const TUnusableRoot& c = GetParam();
  if (c.asUser && !RunningAsRoot()) GTEST_SKIP() << kNeedsRoot;
  const TUser user = FirstUser();
  TProgramCopy copy(c.asUser ? &user : nullptr);
  const std::string scm = c.make(copy.Root());
  copy.UseScmRoot(scm);
  const std::string out = copy.Root() + "/app.out";
  const pid_t pid = copy.Start(copy.Program(), {"run", "3"}, out, c.asUser ? &user : nullptr);
  const std::string refused = c.refused.empty() ? "" : "Shared folder " + copy.Root() + c.refused + "\n";
  const std::string line = "The stop event MUVABavexSoftswitch_Stop_Event cannot be made (" +
                           (c.reason.starts_with("/scm") ? copy.Root() : "") + c.reason +
                           "): stopevent cannot stop this instance\n";
  EXPECT_TRUE(WaitUntil([&] { return TProgramCopy::ReadFile(out).find("Start service..OK") != std::string::npos; }));
  const std::string printed = WithoutStamps(TProgramCopy::ReadFile(out));
  EXPECT_EQ(printed.substr(0, refused.size() + line.size()), refused + line) << printed;
  EXPECT_NE(copy.LogText().find(line.substr(0, line.size() - 1) + "\r\n"), std::string::npos);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Roots, UnusableScmRoot, ::testing::ValuesIn(UnusableRoots()),
                         [](const ::testing::TestParamInfo<TUnusableRoot>& info) { return CaseNameOf(info.param.title); });
