// The real program given a ControlSet it cannot link with: a text the link
// library refuses, or the program's own port server (by any form of an
// address of this machine, or its name). Saved over a working link, either
// leaves that link in use with a line; at the start the own port gets no
// link at all, with a line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <optional>

#include "runtimes/include/cl_muva_transport.h"
#include "tests/common/OwnNetwork.h"
#include "tests/common/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;

namespace {

// The port the default plug-in's server takes in this run.
int Q584Port(const ProgramRun& run) {
  const std::string text = e2e::ReadFile(run.Bin() / "Q584Params.conf");
  return std::stoi(text.substr(text.find("Port=") + 5));
}

std::string OwnPort(const std::string& address) {
  return "names " + address + ", the program's own port (the server of Q584_SoftSwitch)";
}

struct RefusedCase {
  const char* name;
  std::string (*controlSet)(int ownPort);
  std::string (*reason)(int ownPort);
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const std::string kNotUsable = "is not usable, LastError=" + std::to_string(CLT_BAD_PARAMS);

const RefusedCase kRefused[] = {
    {"CutSave", [](int) { return std::string("0.0.0."); }, [](int) { return kNotUsable; }},
    {"NoPort", [](int) { return std::string("0.0.0.0:0,127.0.0.1"); }, [](int) { return kNotUsable; }},
    {"PortOutOfRange", [](int) { return std::string("127.0.0.1:99999"); }, [](int) { return kNotUsable; }},
    {"OwnPort", [](int p) { return "0.0.0.0:0,127.0.0.1:" + std::to_string(p); },
     [](int p) { return OwnPort("127.0.0.1:" + std::to_string(p)); }},
    {"OwnPortByName", [](int p) { return "localhost:" + std::to_string(p); },
     [](int p) { return OwnPort("localhost:" + std::to_string(p)); }},
    {"OwnPortByOneNumber", [](int p) { return "2130706433:" + std::to_string(p); },
     [](int p) { return OwnPort("2130706433:" + std::to_string(p)); }},
    {"OwnPortByMappedAddress", [](int p) { return "0.0.0.0:0,::ffff:127.0.0.1:" + std::to_string(p); },
     [](int p) { return OwnPort("::ffff:127.0.0.1:" + std::to_string(p)); }},
};

class SavedOverAWorkingLinkE2E : public ::testing::TestWithParam<RefusedCase> {};

// The link stays up and keeps answering the polls; nothing disconnects.
TEST_P(SavedOverAWorkingLinkE2E, KeepsTheLinkInUseWithALine) {
  const RefusedCase& c = GetParam();
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int ownPort = Q584Port(run);
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(sim.Output(), "link up") == 1; })) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on 0.0.0.0:" + std::to_string(ownPort) + ", clients: any")) << run.Log();
  ASSERT_TRUE(run.WaitWatching());
  const std::string controlSet = c.controlSet(ownPort);
  run.WriteSettings(ProgramRun::Settings(1, {controlSet}));
  const std::string line = "Cannot connect to Hardware controller #1: ControlSet <" + controlSet + "> " +
                           c.reason(ownPort) + ": the link <" + sim.ControlSet() + "> stays in use";
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  // Two more polls reach the controller over the link in use.
  const size_t polls = sim.VersionRequests();
  ASSERT_TRUE(WaitUntil([&] { return sim.VersionRequests() >= polls + 2; })) << run.Log();
  // (The stop itself may log the link's end.)
  const std::string log = run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "Disconnected from Hardware"), 0u) << log;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(Texts, SavedOverAWorkingLinkE2E, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// This machine in each form the link library connects to; none: its host
// name.
struct OwnHostCase {
  const char* name;
  const char* host;
};

void PrintTo(const OwnHostCase& c, std::ostream* os) { *os << c.name; }

const OwnHostCase kOwnHosts[] = {
    {"Loopback", "127.0.0.1"},
    {"OtherLoopback", "127.0.0.9"},
    {"Localhost", "localhost"},
    {"ShortForm", "127.1"},
    {"Zero", "0"},
    {"OneNumber", "2130706433"},
    {"MappedIPv6", "::ffff:127.0.0.1"},
    {"HostName", nullptr},
};

// The IPv4 address a name resolves to, as the link library looks it up.
std::optional<in_addr> Resolved(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

// Whether address is on one of this network's interfaces (or loopback).
bool OnThisNetwork(in_addr address) {
  if ((ntohl(address.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
    found = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
  freeifaddrs(list);
  return found;
}

class OwnPortAtTheStartE2E : public ::testing::TestWithParam<OwnHostCase> {};

// The written default's form, pointed at the port server of this run: no
// link is made, so nothing connects to the port (and no decode error of its
// messages comes); the controller of the second section is linked as ever.
// The host name resolves where the machine's hosts file (or its name server)
// says: in a network that lacks that address (one of a test's own holds only
// lo) the address is put on lo, in a network of this test's own.
TEST_P(OwnPortAtTheStartE2E, GetsNoLinkAndALine) {
  std::string host = GetParam().host != nullptr ? GetParam().host : "";
  std::optional<TOwnNetwork> network;
  if (host.empty()) {
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    host = name;
    const std::optional<in_addr> address = Resolved(host);
    if (!address) GTEST_SKIP() << "the host name " << host << " resolves to no IPv4 address";
    if (!OnThisNetwork(*address)) {
      network.emplace();
      if (!network->Ready()) GTEST_SKIP() << network->Why();
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &*address, text, sizeof text);
      ASSERT_TRUE(TOwnNetwork::Ip(std::string("addr add ") + text + "/32 dev lo")) << text;
    }
  }
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  const int ownPort = Q584Port(run);
  const std::string controlSet = "0.0.0.0:0," + host + ":" + std::to_string(ownPort);
  run.WriteSettings(ProgramRun::Settings(1, {controlSet, sim.ControlSet()}));
  run.Start();
  const std::string line = "Cannot connect to Hardware controller #1: ControlSet <" + controlSet + "> " +
                           OwnPort(host + ":" + std::to_string(ownPort)) + ": no link";
  ASSERT_TRUE(run.WaitLog(line)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on 0.0.0.0:" + std::to_string(ownPort) + ", clients: any")) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(CountOf(log, "Connected to Hardware controller #1"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Hosts, OwnPortAtTheStartE2E, ::testing::ValuesIn(kOwnHosts),
                         [](const ::testing::TestParamInfo<OwnHostCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A port server that listens on one address leaves the port number free on
// the others: only a ControlSet that reaches that address is refused.
struct ListenCase {
  const char* name;
  const char* listenAddress;
  const char* host;  // of the ControlSet, on the server's port number
  bool linked;       // a controller listens there on 127.0.0.1
};

void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

const ListenCase kListenCases[] = {
    {"OtherLoopbackAddressIsLinked", "127.0.0.3", "127.0.0.1", true},
    {"ItsOwnAddressIsRefused", "127.0.0.3", "127.0.0.3", false},
    {"LocalhostIsRefusedOn127_0_0_1", "127.0.0.1", "localhost", false},
    {"EveryAddressRefusesEachLocalOne", "0.0.0.0", "127.0.0.9", false},
};

class OwnPortOnItsListenAddressE2E : public ::testing::TestWithParam<ListenCase> {};

TEST_P(OwnPortOnItsListenAddressE2E, IsRefusedOnlyWhereTheServerListens) {
  const ListenCase& c = GetParam();
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  // A linked case puts the server on the controller's port number.
  const int serverPort = c.linked ? sim.Port() : Q584Port(run);
  e2e::WriteFile(run.Bin() / "Q584Params.conf",
                 "[Common]\nPort=" + std::to_string(serverPort) + "\nListenAddress=" + c.listenAddress + "\n");
  const std::string target = std::string(c.host) + ":" + std::to_string(serverPort);
  const std::string controlSet = "0.0.0.0:0," + target;
  run.WriteSettings(ProgramRun::Settings(
      1, c.linked ? std::vector<std::string>{controlSet} : std::vector<std::string>{controlSet, sim.ControlSet()}));
  run.Start();
  const std::string refusal =
      "Cannot connect to Hardware controller #1: ControlSet <" + controlSet + "> " + OwnPort(target) + ": no link";
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on " + std::string(c.listenAddress) + ":" +
                          std::to_string(serverPort) + ", clients: any"))
      << run.Log();
  ASSERT_TRUE(run.WaitLog(c.linked ? "Connected to Hardware controller #1: <" : refusal)) << run.Log();
  if (c.linked) EXPECT_TRUE(WaitUntil([&] { return CountOf(sim.Output(), "link up") == 1; })) << sim.Output();
  else ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, refusal), c.linked ? 0u : 1u) << log;
  EXPECT_EQ(CountOf(log, "Connected to Hardware controller #1"), c.linked ? 1u : 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OwnPortOnItsListenAddressE2E, ::testing::ValuesIn(kListenCases),
                         [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.name); });

}  // namespace
