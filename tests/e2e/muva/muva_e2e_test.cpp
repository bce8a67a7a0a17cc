// The real program with [router] Service=MUVA_SoftSwitch: it loads the
// plug-in, whose server takes the control connection of the configured peer
// and refuses every other.
#include <gtest/gtest.h>

#include <thread>

#include "tests/common/MuvaControl.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/ProgramRun.h"

using e2e::ProgramRun;
using muvatest::ConnectFrom;
using namespace nettest;

namespace {

TEST(MuvaE2E, ProgramLoadsThePlugInAndItsServerTakesTheControlPeer) {
  ProgramRun run;
  const uint16_t port = FreePort();
  run.WriteSettings(
      "[Common]\nControllerCount=0\nConsoleLog=0\nProtocolLevel=3\n"
      "[router]\nService=MUVA_SoftSwitch\nSetupFile=MUVAParams.conf\n");
  e2e::WriteFile(run.Bin() / "MUVAParams.conf", "[Control]\nPeerAddress=127.0.0.2\nPort=" + std::to_string(port) +
                                                    "\nListenAddress=127.0.0.1\n");
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <MUVA_SoftSwitch> loaded...")) << run.Log();
  ASSERT_TRUE(run.WaitLog("MUVA_SoftSwitch: control server listening on 127.0.0.1:" + std::to_string(port) +
                          ", clients: any"))
      << run.Log();

  // Another peer is logged and closed.
  const int stranger = ConnectFrom("127.0.0.1", 0, port);
  ASSERT_GE(stranger, 0);
  EXPECT_TRUE(SeesEof(stranger));
  close(stranger);
  EXPECT_TRUE(run.WaitLog("refused: not the control peer")) << run.Log();

  const int control = ConnectFrom("127.0.0.2", port, port);
  ASSERT_GE(control, 0);
  ASSERT_TRUE(run.WaitLog("from 127.0.0.2:" + std::to_string(port) + " accepted")) << run.Log();
  ASSERT_TRUE(SendAll(control, Tpkt({1, 2, 3})));
  ASSERT_TRUE(SendAll(control, Tpkt(muvatest::ControlMessage(2, 0, 31337))));
  EXPECT_TRUE(run.WaitLog("dropped: shorter than 10 bytes")) << run.Log();
  EXPECT_TRUE(run.WaitLog("MUVA_SoftSwitch: session 31337 opened")) << run.Log();
  close(control);
  EXPECT_TRUE(run.WaitLog("closed")) << run.Log();

  EXPECT_TRUE(run.Stop());
}

// The program with the placeholder on a free port of 127.0.0.1, whose
// control peer is 127.0.0.2, and more lines of its section Control.
uint16_t StartPlaceholder(ProgramRun& run, const std::string& more) {
  const uint16_t port = FreePort();
  run.WriteSettings(
      "[Common]\nControllerCount=0\nConsoleLog=0\nProtocolLevel=3\n"
      "[router]\nService=MUVA_SoftSwitch\nSetupFile=MUVAParams.conf\n");
  // Of two lines with one key the first counts.
  e2e::WriteFile(run.Bin() / "MUVAParams.conf", "[Control]\nPeerAddress=127.0.0.2\nPort=" + std::to_string(port) +
                                                    "\n" + more + "ListenAddress=127.0.0.1\n");
  run.Start();
  return port;
}

// Given AllowedClients, every other client is closed before the plug-in
// hears of it, with the server's line; the allowed peer is taken.
TEST(MuvaE2E, OnlyTheAllowedClientsReachThePlugIn) {
  ProgramRun run;
  const uint16_t port = StartPlaceholder(run, "AllowedClients=127.0.0.2\n");
  ASSERT_TRUE(run.WaitLog("MUVA_SoftSwitch: control server listening on 127.0.0.1:" + std::to_string(port) +
                          ", clients: 127.0.0.2"))
      << run.Log();
  const int stranger = ConnectFrom("127.0.0.1", 0, port);
  ASSERT_GE(stranger, 0);
  std::vector<uint8_t> heard;
  EXPECT_TRUE(ReadToEnd(stranger, heard));
  EXPECT_TRUE(heard.empty());
  const std::string refused = "TPKT server port " + std::to_string(port) + ": client 127.0.0.1:" +
                              std::to_string(LocalPort(stranger)) + " refused: not an allowed client";
  close(stranger);
  EXPECT_TRUE(run.WaitLog(refused)) << run.Log();

  const int control = ConnectFrom("127.0.0.2", port, port);
  ASSERT_GE(control, 0);
  EXPECT_TRUE(run.WaitLog("from 127.0.0.2:" + std::to_string(port) + " accepted")) << run.Log();
  close(control);
  EXPECT_EQ(e2e::CountOf(run.Log(), "refused: not the control peer"), 0u) << run.Log();
  EXPECT_TRUE(run.Stop());
}

// A value of the two keys that cannot be read starts no server, rather than
// one that admits more than the file names.
TEST(MuvaE2E, AnAdmissionThatCannotBeReadStartsNoServer) {
  struct TCase {
    const char* line;
    const char* why;
  };
  const TCase cases[] = {
      {"AllowedClients=127.0.0.2/40\n", "AllowedClients <127.0.0.2/40> holds <127.0.0.2/40>, which is not an IPv4 "
                                       "address or network"},
      {"ListenAddress=localhost\n", "ListenAddress <localhost> is not an IPv4 address"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    ProgramRun run;
    const uint16_t port = StartPlaceholder(run, c.line);
    EXPECT_TRUE(run.WaitLog("MUVA_SoftSwitch: control server not started on port " + std::to_string(port) +
                            ": [Control] " + c.why))
        << run.Log();
    EXPECT_LT(ConnectTo(port), 0);
    EXPECT_EQ(e2e::CountOf(run.Log(), "control server listening"), 0u) << run.Log();
    EXPECT_TRUE(run.Stop());
  }
}

}  // namespace
