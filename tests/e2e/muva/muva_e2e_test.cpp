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
  ASSERT_TRUE(run.WaitLog("MUVA_SoftSwitch: control server listening on port " + std::to_string(port))) << run.Log();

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

}  // namespace
