// The settings file: the route table, the controller addresses and the
// transit values, with what a malformed line becomes.
#include "tests/bxrouter/BxRouterFixture.h"

namespace bxtest {
namespace {

bool LoggedAbout(const std::string& part) {
  for (const std::string& line : logLines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(BxRouterTest, RouteLinesAreReadAsATable) {
  struct {
    const char* Text;
    bool Stored;
  } const lines[] = {
      {"1.5->2.3", true},     // the shortest route
      {"1.5->2.", false},     // 7 characters
      {"0.5->2.3", false},    // controller 0
      {"1.5->2.x", false},    // out group no number
      {"1.5->0.3", false},    // out controller 0
      {"1.-1->2.3", false},   // negative group
      {"1.5=>2.3x", false},   // no arrow
      {"15->2.3x", false},    // no dot on the left
      {"1.5->1.9", true},     // second route under 1.5: never used
      {"01.6->2.4", true},    // stored as written, never found
      {"3.12->4.40", true},
      {"garbage text", false},
  };
  std::string settings = "[routes]\nroutecount=" + std::to_string(std::size(lines)) + "\n";
  for (size_t i = 0; i < std::size(lines); ++i)
    settings += "route." + std::to_string(i + 1) + "=" + lines[i].Text + "\n";
  // Outside 1..routecount: not read.
  settings += "route.0=2.1->2.2\nroute." + std::to_string(std::size(lines) + 1) + "=2.1->2.2\n";
  TRTPTransiteRouterSoftSwitch& plugin = Start(settings);

  std::vector<std::string> stored;
  for (const auto& [key, route] : plugin.Routes()) stored.push_back(key);
  std::vector<std::string> expected;
  for (const auto& line : lines)
    if (line.Stored) expected.push_back(std::string(line.Text).substr(0, std::string(line.Text).find("->")));
  EXPECT_EQ(stored, expected);
  for (const auto& line : lines) {
    if (!line.Stored) {
      EXPECT_TRUE(LoggedAbout(std::string("<") + line.Text + "> skipped")) << line.Text;
    }
  }

  const TRouteElement* route = plugin.FindRoute(1, 5);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->OutController, 2);  // the first in file order
  EXPECT_EQ(route->OutGroup, 3);
  EXPECT_EQ(plugin.FindRoute(1, 6), nullptr);  // only "01.6" was written
  EXPECT_TRUE(LoggedAbout("no call matches <01.6>"));
  route = plugin.FindRoute(3, 12);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->InController, 3);
  EXPECT_EQ(route->InGroup, 12);
  EXPECT_EQ(route->OutController, 4);
  EXPECT_EQ(route->OutGroup, 40);
  EXPECT_EQ(plugin.FindRoute(2, 1), nullptr);
}

TEST_F(BxRouterTest, MissingFileAndKeysGiveTheDefaults) {
  manager_ = std::make_unique<TMeltarTerminationManager>(2, "BX_router", folder_.Path() + "/missing.conf");
  auto* plugin = dynamic_cast<TRTPTransiteRouterSoftSwitch*>(manager_->PlugIn());
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(plugin->Routes().empty());
  EXPECT_EQ(plugin->Payload(), 0);
  EXPECT_EQ(plugin->MinTransitePort(), 5000);
  EXPECT_EQ(plugin->MaxTransitePort(), 6000);
  EXPECT_FALSE(plugin->Vad());
  EXPECT_EQ(plugin->GetControllerAddress(1), "");
}

TEST_F(BxRouterTest, TransitValuesAndAddressesAreRead) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(
      "[routes]\nroute.1=1.5->2.3\n"  // no routecount: no routes
      "[transits]\ncontrollers=3\ncontroller.1=10.0.0.1\ncontroller.2=\ncontroller.3=10.0.0.3\n"
      "controller.4=10.0.0.4\nPayload=264\nMinTransitePort=7000\nMaxTransitePort=7010\nVad=2\n");
  EXPECT_TRUE(plugin.Routes().empty());
  EXPECT_EQ(plugin.GetControllerAddress(1), "10.0.0.1");
  EXPECT_EQ(plugin.GetControllerAddress(2), "");
  EXPECT_EQ(plugin.GetControllerAddress(3), "10.0.0.3");
  EXPECT_EQ(plugin.GetControllerAddress(4), "");  // beyond controllers=3
  EXPECT_EQ(plugin.Payload(), 8);                 // kept in 8 bits
  EXPECT_EQ(plugin.MinTransitePort(), 7000);
  EXPECT_EQ(plugin.MaxTransitePort(), 7010);
  EXPECT_TRUE(plugin.Vad());
  // The settings file is only read.
  std::ifstream in(folder_.Path() + "/bx.conf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("routecount"), std::string::npos);
}

TEST_F(BxRouterTest, AHugeRouteCountReadsOnlyTheKeysPresent) {
  TRTPTransiteRouterSoftSwitch& plugin =
      Start("[routes]\nroutecount=2000000000\nroute.1999999999=1.5->2.3\nroute.7=1.6->2.4\n");
  ASSERT_EQ(plugin.Routes().size(), 2u);
  EXPECT_EQ(plugin.Routes()[0].first, "1.6");  // in the order of N
  EXPECT_EQ(plugin.Routes()[1].first, "1.5");
}

TEST_F(BxRouterTest, IdsAndPortsComeLowestFreeFirst) {
  TRTPTransiteRouterSoftSwitch& plugin = Start("[transits]\nMinTransitePort=5000\nMaxTransitePort=5002\n");
  EXPECT_EQ(plugin.AllocateTermID(1), 1);
  EXPECT_EQ(plugin.AllocateTermID(1), 2);
  EXPECT_EQ(plugin.AllocateTermID(2), 1);  // each controller counts on its own
  EXPECT_EQ(plugin.AllocateTermID(1), 3);
  plugin.FreeTermID(2, 1);
  plugin.FreeTermID(7, 1);  // not taken: nothing changes
  EXPECT_EQ(plugin.AllocateTermID(1), 2);
  EXPECT_EQ(plugin.AllocateTermID(1), 4);
  for (int32_t id = 5; id <= 4095; ++id) ASSERT_EQ(plugin.AllocateTermID(1), id);
  EXPECT_EQ(plugin.AllocateTermID(1), -1);
  for (int32_t id = 1; id <= 2047; ++id) ASSERT_EQ(plugin.AllocateContextID(3), id);
  EXPECT_EQ(plugin.AllocateContextID(3), -1);
  plugin.FreeContextID(100, 3);
  EXPECT_EQ(plugin.AllocateContextID(3), 100);

  EXPECT_EQ(plugin.AllocateTransitePort(), 5000);
  EXPECT_EQ(plugin.AllocateTransitePort(), 5001);
  EXPECT_EQ(plugin.AllocateTransitePort(), 5002);
  EXPECT_EQ(plugin.AllocateTransitePort(), -1);
  plugin.FreeTransitePort(5001);
  EXPECT_EQ(plugin.AllocateTransitePort(), 5001);

  plugin.ClearTransites();
  EXPECT_EQ(plugin.TermIdsInUse(), 0u);
  EXPECT_EQ(plugin.ContextIdsInUse(), 0u);
  EXPECT_EQ(plugin.PortsInUse(), 0u);
}

// Only ports of 1..65535 are handed to an RTP leg, whatever the range says;
// the settings line says which ports calls get.
TEST_F(BxRouterTest, TransitPortsOutsideTheTcpRangeAreNeverHandedOut) {
  struct TCase {
    int64_t min, max;
    std::vector<int32_t> ports;  // handed out in this order, then -1
    const char* logged;
  } const cases[] = {
      {0, 0, {}, "hold no port of 1..65535: no call between two controllers gets a port"},
      {-1, 2, {1, 2}, "reach outside 1..65535: calls get ports 1..2 only"},
      {65534, 70000, {65534, 65535}, "reach outside 1..65535: calls get ports 65534..65535 only"},
      {2147483640, 2147483647, {}, "hold no port of 1..65535: no call between two controllers gets a port"},
      {-5, -1, {}, "hold no port of 1..65535: no call between two controllers gets a port"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    logLines.clear();
    TRTPTransiteRouterSoftSwitch& plugin = Start("[transits]\nMinTransitePort=" + std::to_string(c.min) +
                                                 "\nMaxTransitePort=" + std::to_string(c.max) + "\n");
    for (int32_t port : c.ports) EXPECT_EQ(plugin.AllocateTransitePort(), port);
    EXPECT_EQ(plugin.AllocateTransitePort(), -1);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find(c.logged), std::string::npos) << logLines[0];
  }
}

TEST(BxRouterRelay, DigitRelayTextIsSixBytes) {
  const std::string text = TRTPTransiteRouterSoftSwitch::DigitRelayText(28);
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(text.substr(0, 4), "MUVA");
  EXPECT_EQ(text[4], '\0');
  EXPECT_EQ(static_cast<uint8_t>(text[5]), 28);
}

}  // namespace
}  // namespace bxtest
