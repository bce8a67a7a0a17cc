// The real program with its remote log pointed at a real rsyslogd: its lines
// reach the server while it is up and the log files while it is not, and a
// remote log that cannot be used says so in the log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "platform/ScmDatabase.h"
#include "tests/common/LoopbackPort.h"
#include "tests/common/OwnNetwork.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/SyslogServer.h"

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Where the program runs: here; in a network namespace of its own (lo down:
// no name query leaves the machine); in one whose name server takes every
// query and never answers (its resolv.conf names a server on a route that
// drops every packet, and whose time-outs outlast any test); or here with a
// hosts file of its own (HostsFile).
enum class TNet { kHere, kIsolated, kSilentNameServer, kOwnHosts };

const char kSilentNameServer[] = "10.9.9.2";

bool NetworkNamespaces() { return system("/usr/bin/unshare --net --mount true") == 0; }

// The program's standard output (the stop event's own goes to run.out).
std::string ConsoleFile(const TProgramCopy& copy) { return copy.Root() + "/app.out"; }

// The hosts file that a program started with TNet::kOwnHosts reads.
std::string HostsFile(const TProgramCopy& copy) { return copy.Root() + "/hosts"; }

// The program with its arguments (a run of segment 3 unless told), its
// standard output into ConsoleFile.
pid_t StartIn(TNet net, const TProgramCopy& copy, const std::vector<std::string>& args = {"run", "3"}) {
  const std::string out = ConsoleFile(copy);
  std::vector<std::string> argv;
  switch (net) {
    case TNet::kHere:
      return copy.Start(copy.Program(), args, out);
    case TNet::kIsolated:
      argv = {"--net", copy.Program()};
      break;
    case TNet::kSilentNameServer: {
      const std::string resolvConf = copy.Root() + "/resolv.conf";
      std::ofstream(resolvConf) << "nameserver " << kSilentNameServer << "\noptions timeout:30 attempts:5\n";
      argv = {"--net", "--mount", "/bin/sh", "-c",
              "ip link set lo up && ip route add " + std::string(kSilentNameServer) +
                  "/32 dev lo && mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
              resolvConf, copy.Program()};
      break;
    }
    case TNet::kOwnHosts:
      argv = {"--mount", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", HostsFile(copy),
              copy.Program()};
      break;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return copy.Start("/usr/bin/unshare", argv, out);
}

// Waits for the end of the program started as pid, which is to end with
// status 0; the time from since to the end. One that does not end is
// killed: no program left behind.
std::chrono::steady_clock::duration EndOf(const TProgramCopy& copy, pid_t pid,
                                          std::chrono::steady_clock::time_point since) {
  int status = -1;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  const auto took = std::chrono::steady_clock::now() - since;
  EXPECT_TRUE(ended);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TProgramCopy::ReadFile(ConsoleFile(copy) + ".err");
  return took;
}

// Runs the program as an application until started() holds, then stops it
// (by the stop event, or by the stop signal given) and waits for its end;
// the time from the stop to the end.
std::chrono::steady_clock::duration RunUntil(const TProgramCopy& copy, const std::function<bool()>& started,
                                             TNet net = TNet::kHere, int stopSignal = 0) {
  const pid_t pid = StartIn(net, copy);
  // The module log's first lines come before the run has made its stop
  // event: the stop waits for the run's start line too (on the console, the
  // echo being on from the start).
  EXPECT_TRUE(
      WaitUntil([&] { return started() && Has(TProgramCopy::ReadFile(ConsoleFile(copy)), "Start service..OK"); }));
  const auto stopAt = std::chrono::steady_clock::now();
  if (stopSignal != 0) {
    kill(pid, stopSignal);
  } else {
    EXPECT_EQ(copy.Run({}, copy.Bin() + "/stopevent").status, 0);
  }
  return EndOf(copy, pid, stopAt);
}

// Points the copy's remote log at the server.
void UseServer(const TProgramCopy& copy, const TSyslogServer& server) {
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=" << server.Address() << "\r\n";
}

}  // namespace

TEST(ProgramRemoteLog, LinesGoToTheServerWhileItIsUpElseToTheFile) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  UseServer(copy, server);

  RunUntil(copy, [&] { return Has(Joined(server.Texts()), "Start service..OK"); });
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); }));
  EXPECT_TRUE(Has(Joined(server.Texts()), "Remote log <" + server.Address() + ">: session up, lines go to the server"));
  EXPECT_EQ(server.Messages().empty() ? "" : TSyslogServer::Field(server.Messages().front(), 0),
            "MUVABavexSoftswitch");
  // The program's own lines carry no prefix: their MSGID is "-", the
  // remote log's notes and the start and stop lines included.
  for (const std::string& message : server.Messages()) EXPECT_EQ(TSyslogServer::Field(message, 2), "-") << message;
  EXPECT_EQ(copy.LogText(), "");

  server.Stop();
  RunUntil(copy, [&] { return Has(copy.LogText(), "Start service..OK"); });
  EXPECT_TRUE(Has(copy.LogText(), "Stop service..OK"));
  EXPECT_TRUE(Has(copy.LogText(), "Remote log <" + server.Address() + ">: no session: Connection refused"));
}

// A stop signal, SIGTERM (kill) or SIGHUP (a closed terminal), stops the
// program as the stop event does: the remote log's queue is handed over and
// the last line reaches the server.
class ProgramRemoteLogStop : public ::testing::TestWithParam<int> {};

TEST_P(ProgramRemoteLogStop, AStopSignalHandsTheQueueOver) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  UseServer(copy, server);
  RunUntil(copy, [&] { return Has(Joined(server.Texts()), "Start service..OK"); }, TNet::kHere, GetParam());
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRemoteLogStop, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? "SIGTERM" : "SIGHUP";
                         });

namespace {

// A remote log setting that cannot be used and the line that says so (after
// the stamp; a prefix where the system's own text follows). {port} stands
// for a loopback port where nobody listens, {bin} for the program's folder.
struct TUnusable {
  const char* name;  // of its test
  const char* setting;
  const char* line;
  bool removeLibrary = false;
  bool isolated = false;  // looked up where no name server can be reached
};

const TUnusable kUnusable[] = {
    {"NoPort", "127.0.0.1", "Remote log <127.0.0.1>: not used: no port (host:port expected); lines go to the log file"},
    {"Garbage", "garbage", "Remote log <garbage>: not used: no port (host:port expected); lines go to the log file"},
    {"PortOutOfRange", "127.0.0.1:99999",
     "Remote log <127.0.0.1:99999>: not used: port 99999 out of range (1 to 65535); lines go to the log file"},
    {"UnknownHost", "nosuch.invalid:2514", "Remote log <nosuch.invalid:2514>: no session: no address for the host (",
     false, true},
    {"NobodyListens", "127.0.0.1:{port}",
     "Remote log <127.0.0.1:{port}>: no session: Connection refused; lines go to the log file until one is up"},
    {"NoLibrary", "127.0.0.1:{port}",
     "CRITICAL ERROR LOAD LIBRARY <{bin}/LogClient.so>: cannot open shared object file: No such file or directory; "
     "remote log <127.0.0.1:{port}> not used",
     true},
};

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// The stamped lines of the log that begin with what, after their stamp.
std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.compare(13, what.size(), what) == 0) lines.push_back(line);
  return lines;
}

}  // namespace

// Each remote log that cannot be used is named once, with the reason, when
// the program starts; its lines go to the log files. One case a test, so that
// each run of the program has the test's whole time bound.
class ProgramRemoteLogUnusable : public ::testing::TestWithParam<TUnusable> {};

TEST_P(ProgramRemoteLogUnusable, AnUnusableTargetIsNamedWithItsReason) {
  const TUnusable& unusable = GetParam();
  SCOPED_TRACE(unusable.line);
  if (unusable.isolated && !NetworkNamespaces()) GTEST_SKIP() << "needs network namespaces: " << unusable.setting;
  TProgramCopy copy;
  TPortHold nobody;  // refuses connections
  ASSERT_TRUE(nobody.Take(0));
  const std::string port = std::to_string(nobody.Port());
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini")
      << "[Debug]\r\nMUVABavexSoftswitch=" << Filled(unusable.setting, "{port}", port) << "\r\n";
  if (unusable.removeLibrary) std::filesystem::remove(copy.Bin() + "/LogClient.so");
  const std::string line = Filled(Filled(unusable.line, "{port}", port), "{bin}", copy.Bin());
  RunUntil(
      copy, [&] { return !LinesStartingWith(copy.LogText(), line).empty(); },
      unusable.isolated ? TNet::kIsolated : TNet::kHere);
  EXPECT_EQ(LinesStartingWith(copy.LogText(), line).size(), 1u) << copy.LogText();
  EXPECT_TRUE(Has(copy.LogText(), "Stop service..OK"));
  // The echo is on from the start: the line is on the console too.
  const std::string console = TProgramCopy::ReadFile(ConsoleFile(copy));
  EXPECT_EQ(LinesStartingWith(console, line).size(), 1u) << console;
}

INSTANTIATE_TEST_SUITE_P(Settings, ProgramRemoteLogUnusable, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<TUnusable>& info) { return info.param.name; });

namespace {
// The bound of a stop, an install or an uninstall under the silent name
// server: one that waited for it would wait out its time-outs (30 s, five
// tries), far beyond.
constexpr long kNoWaitForTheNameServerMs = 10000;

// Points the copy's remote log at a host that only a name server can name.
void UseNamedHost(const TProgramCopy& copy) {
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini") << "[Debug]\r\nMUVABavexSoftswitch=relp.test:2514\r\n";
}

long Ms(std::chrono::steady_clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
}  // namespace

// A name server that never answers holds neither the session thread nor the
// stop: the look-up is given up after 2 s with a line that says so, before
// the stop, and the stop does not wait for the name server.
TEST(ProgramRemoteLog, ANameServerThatNeverAnswersHoldsNoStop) {
  if (!NetworkNamespaces()) GTEST_SKIP() << "needs network and mount namespaces (unshare as root)";
  TProgramCopy copy;
  UseNamedHost(copy);
  const std::string line =
      "Remote log <relp.test:2514>: no session: no address for the host (no answer from the name server within 2 s); "
      "lines go to the log file until one is up";
  const auto stop = RunUntil(
      copy, [&] { return Has(copy.LogText(), line) && Has(copy.LogText(), "Start service..OK"); },
      TNet::kSilentNameServer);
  const long ms = Ms(stop);
  std::cout << "stopped in " << ms << " ms\n";
  EXPECT_LT(ms, kNoWaitForTheNameServerMs) << "the stop waited for the name server";
  const std::string log = copy.LogText();
  EXPECT_EQ(LinesStartingWith(log, line).size(), 1u) << log;
  EXPECT_LT(log.find(line), log.find("Stop service..OK")) << log;
}

namespace {
struct TServiceCommand {
  std::vector<std::string> args;
  const char* printed;  // what it prints, after the stamp
  DWORD then;           // the service's state it leaves, waited for
};

// In turn: the install starts the service (in the same name server's reach),
// the uninstall marks the running service for deletion.
const TServiceCommand kServiceCommands[] = {
    {{"install", "3"}, "Service was successfully installed", SERVICE_RUNNING},
    {{"uninstall", "3"}, "Service was successfully uninstalled", SERVICE_RUNNING},
};
}  // namespace

// Nor does it hold up install or uninstall: each ends within the stop's
// bound: neither waits for its remote log's look-up.
TEST(ProgramRemoteLog, ANameServerThatNeverAnswersHoldsNoInstallNorUninstall) {
  if (!NetworkNamespaces()) GTEST_SKIP() << "needs network and mount namespaces (unshare as root)";
  TProgramCopy copy;
  UseNamedHost(copy);
  const std::string name = "MUVABavexSoftswitch_3";
  for (const TServiceCommand& command : kServiceCommands) {
    SCOPED_TRACE(command.args.front());
    const auto startAt = std::chrono::steady_clock::now();
    const long ms = Ms(EndOf(copy, StartIn(TNet::kSilentNameServer, copy, command.args), startAt));
    std::cout << command.args.front() << " ended in " << ms << " ms\n";
    EXPECT_LT(ms, kNoWaitForTheNameServerMs) << "it waited for the name server";
    const std::string console = TProgramCopy::ReadFile(ConsoleFile(copy));
    EXPECT_TRUE(Has(console, command.printed)) << console;
    EXPECT_TRUE(WaitUntil([&] { return ServiceState(name) == command.then; })) << ServiceState(name);
  }
  // The service, marked for deletion, goes when it stops.
  EXPECT_EQ(WithoutStamps(copy.Run({"kill", "3"}).out), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitUntil([&] { return ServiceState(name) == 0; }));
  // No service left behind by a failed case.
  TServiceRecord record;
  if (ScmLoadRecord(ScmServiceKey(name), record) && record.pid > 0) kill(record.pid, SIGKILL);
}

// A log host whose first address drops connection attempts and whose second
// has the server: the first costs its own limit, not the remote log. The
// host is dual.test of the program's hosts file: first an IPv6 address (a
// global one: sorted before IPv4) whose path leads nowhere, as a filtered
// one does (its packets leave by a link whose other end takes none of them:
// the neighbour is a hardware address nobody has), then 127.0.0.1, where
// rsyslogd listens. The test's network is its own, so the server and the
// program share it.
TEST(ProgramRemoteLog, AHostWhoseFirstAddressDropsConnectionsIsReachedAtTheNext) {
  if (!TSyslogServer::Available()) GTEST_SKIP() << "needs rsyslogd with imrelp (Debian rsyslog, rsyslog-relp)";
  TOwnNetwork network;
  if (!network.Ready()) GTEST_SKIP() << network.Why();
  for (const char* command :
       {"link add muva-dead type veth peer name muva-nobody", "link set muva-nobody up", "link set muva-dead up",
        "addr add 2001:db8::1/64 dev muva-dead nodad",
        "-6 neigh replace 2001:db8::3 lladdr 02:00:00:00:00:99 dev muva-dead nud permanent"})
    ASSERT_TRUE(TOwnNetwork::Ip(command)) << "ip " << command;
  TProgramCopy copy;
  TSyslogServer server(copy.Root() + "/syslog");
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  std::ofstream(HostsFile(copy)) << "127.0.0.1 localhost\n2001:db8::3 dual.test\n127.0.0.1 dual.test\n";
  const std::string target = "dual.test:" + std::to_string(server.Port());
  std::ofstream(copy.Bin() + "/MUVABavexSoftswitch.ini") << "[Debug]\r\nMUVABavexSoftswitch=" << target << "\r\n";

  // The first try costs the dead address's limit: the start's lines, before
  // it, are in the file.
  const std::string up = "Remote log <" + target + ">: session up, lines go to the server";
  RunUntil(
      copy, [&] { return Has(Joined(server.Texts()), up); }, TNet::kOwnHosts);
  EXPECT_TRUE(WaitUntil([&] { return Has(Joined(server.Texts()), "Stop service..OK"); })) << copy.LogText();
  // That first try reached the server: none failed on the way.
  EXPECT_FALSE(Has(copy.LogText(), "no session")) << copy.LogText();
}
