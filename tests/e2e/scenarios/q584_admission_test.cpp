// Whom the Q584 port server admits, as Q584Params.conf names it: the address
// it listens on (ListenAddress) and the clients it takes (AllowedClients),
// each client tried from an address of its own on loopback; and a value that
// cannot be read, which starts no server.
#include <unistd.h>

#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// What a client meets: the version message of the loader state, a close
// before anything is sent, or no server at all.
enum class TMet { Served, Refused, NoListener };

struct TProbe {
  const char* from;  // the client's address
  const char* to;    // the server's
  TMet met;
};

struct TAdmissionCase {
  const char* name;
  const char* settings;  // lines of the plug-in's section Common
  const char* listen;    // the start line's address
  const char* clients;   // and its clients
  std::vector<TProbe> probes;
};

void PrintTo(const TAdmissionCase& c, std::ostream* os) { *os << c.name; }

const TAdmissionCase kAdmissions[] = {
    {"AllowedClients",
     "AllowedClients=127.0.0.2\n",
     "0.0.0.0",
     "127.0.0.2",
     {{"127.0.0.1", "127.0.0.1", TMet::Refused}, {"127.0.0.2", "127.0.0.1", TMet::Served}}},
    {"ListenAddress",
     "ListenAddress=127.0.0.3\n",
     "127.0.0.3",
     "any",
     {{"127.0.0.1", "127.0.0.1", TMet::NoListener}, {"127.0.0.1", "127.0.0.3", TMet::Served}}},
    {"BothWithANetwork",
     "ListenAddress=127.0.0.3\nAllowedClients=127.0.0.1, 127.0.4.0/24\n",
     "127.0.0.3",
     "127.0.0.1, 127.0.4.0/24",
     {{"127.0.4.9", "127.0.0.3", TMet::Served},
      {"127.0.0.2", "127.0.0.3", TMet::Refused},
      {"127.0.5.1", "127.0.0.3", TMet::Refused},
      {"127.0.0.1", "127.0.0.3", TMet::Served}}},
};

class AdmissionBase : public Scenario {
 protected:
  // One linked controller: the loader state, whose version message every
  // client it takes hears first.
  void Start(const std::string& settings) {
    AddController();
    PrepareQ584("", settings);
    ASSERT_FALSE(HasFatalFailure());
    run_.Start();
  }
};

class AdmissionScenario : public AdmissionBase, public ::testing::WithParamInterface<TAdmissionCase> {};

TEST_P(AdmissionScenario, OnlyTheNamedAddressListensAndOnlyTheNamedClientsAreServed) {
  const TAdmissionCase& row = GetParam();
  Start(row.settings);
  ASSERT_TRUE(run_.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>", 1, kWaitMs)) << run_.Log();
  const std::string port = std::to_string(port_);
  EXPECT_EQ(e2e::CountOf(run_.Log(), std::string("#Q584 SYSTEM# Port server listening on ") + row.listen + ":" +
                                         port + ", clients: " + row.clients),
            1u)
      << run_.Log();

  size_t refused = 0;
  for (const TProbe& probe : row.probes) {
    SCOPED_TRACE(std::string(probe.from) + " to " + probe.to);
    const int fd = nettest::ConnectFrom(probe.from, 0, static_cast<uint16_t>(port_), probe.to);
    if (probe.met == TMet::NoListener) {
      EXPECT_LT(fd, 0);
      if (fd >= 0) ::close(fd);
      continue;
    }
    ASSERT_GE(fd, 0);
    if (probe.met == TMet::Served) {
      EXPECT_EQ(nettest::ReadExact(fd, 9), nettest::Tpkt({0x1C, 0x05, 0x00, 0x00, 0x00}));
      ::close(fd);
      continue;
    }
    // Closed before its version message, with a line that names it.
    std::vector<uint8_t> heard;
    EXPECT_TRUE(nettest::ReadToEnd(fd, heard));
    EXPECT_TRUE(heard.empty());
    const std::string line = "TPKT server port " + port + ": client " + probe.from + ":" +
                             std::to_string(nettest::LocalPort(fd)) + " refused: not an allowed client (";
    ::close(fd);
    // Lines come at most once a second: the first refusal has its own.
    if (++refused == 1) {
      EXPECT_TRUE(run_.WaitLog(line + "1 refused so far)", 1, kWaitMs)) << run_.Log();
    }
  }
  EXPECT_EQ(e2e::CountOf(run_.Log(), "the most it takes"), 0u) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Settings, AdmissionScenario, ::testing::ValuesIn(kAdmissions),
                         [](const ::testing::TestParamInfo<TAdmissionCase>& row) { return std::string(row.param.name); });

// A value that cannot be read is a fault of the file: no server starts, as
// one that took everybody in would.
struct TFaultCase {
  const char* name;
  const char* settings;
  const char* why;
};

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }

const TFaultCase kFaults[] = {
    {"APrefixBeyond32", "AllowedClients=127.0.0.1, 10.1.2.0/33\n",
     "AllowedClients <127.0.0.1, 10.1.2.0/33> holds <10.1.2.0/33>, which is not an IPv4 address or network"},
    {"AnEmptyItem", "AllowedClients=127.0.0.1,\n",
     "AllowedClients <127.0.0.1,> holds <>, which is not an IPv4 address or network"},
    {"AHostName", "ListenAddress=localhost\n", "ListenAddress <localhost> is not an IPv4 address"},
};

class AdmissionFaultScenario : public AdmissionBase, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(AdmissionFaultScenario, AValueThatCannotBeReadStartsNoServer) {
  const TFaultCase& row = GetParam();
  Start(row.settings);
  const std::string line = "#Q584 SYSTEM# Port server not started on port " + std::to_string(port_) + ": in " +
                           (run_.Bin() / "Q584Params.conf").string() + ", " + row.why;
  ASSERT_TRUE(run_.WaitLog(line, 1, kWaitMs)) << run_.Log();
  // The plug-in goes on without clients: the controller is still linked.
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>", 1, kWaitMs)) << run_.Log();
  EXPECT_LT(nettest::ConnectTo(static_cast<uint16_t>(port_)), 0);
  EXPECT_EQ(e2e::CountOf(run_.Log(), "Port server listening"), 0u) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Settings, AdmissionFaultScenario, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<TFaultCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace scenario
