// The real program with links that cannot be made: a ControlSet that the
// client transport cannot use, a controller that refuses the connection or
// whose host is unknown, and a program without its run-time libraries. Each
// is logged, and none of them every 500 ms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "runtimes/include/cl_muva_transport.h"
#include "tests/common/LoopbackPort.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/Q584E2E.h"

using e2e::CountOf;
using e2e::ProgramRun;
namespace fs = std::filesystem;

namespace {

std::string Polls(int controller) { return "ASN Packet to hardware #" + std::to_string(controller) + ": "; }

// The program polls every 3000 ms: two more polls logged (level 4) mean at
// least 3 s more, in which a link retried every 500 ms was tried again and
// again.
bool WaitTwoPollsMore(const ProgramRun& run, int controller) {
  return run.WaitLog(Polls(controller), CountOf(run.Log(), Polls(controller)) + 2);
}

TEST(LinkFailuresE2E, ControlSetThatDoesNotParseIsLoggedAtLevel0OncePerReading) {
  ProgramRun run;
  const std::string garbage = "Cannot connect to Hardware controller #1: ControlSet <garbage> is not usable, "
                              "LastError=" + std::to_string(CLT_BAD_PARAMS);
  const std::string badPort = "Cannot connect to Hardware controller #2: ControlSet <127.0.0.1:99999> is not "
                              "usable, LastError=" + std::to_string(CLT_BAD_PARAMS);
  // No plug-in: the Q584 plug-in writes its settings file at the start, a
  // change in the watched folder that could come as one more reading.
  auto settings = [](int level) {
    std::string text = ProgramRun::Settings(level, {"garbage", "127.0.0.1:99999"});
    return text.replace(text.find("Q584_SoftSwitch"), std::strlen("Q584_SoftSwitch"), "None");
  };
  run.WriteSettings(settings(0));
  run.Start();
  ASSERT_TRUE(run.WaitLog(garbage)) << run.Log();
  ASSERT_TRUE(run.WaitLog(badPort)) << run.Log();

  // The next reading logs each once more, and the time between two readings
  // adds nothing.
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(settings(4));
  ASSERT_TRUE(run.WaitLog(garbage, 2)) << run.Log();
  ASSERT_TRUE(WaitTwoPollsMore(run, 1)) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, garbage), 2u) << log;
  EXPECT_EQ(CountOf(log, badPort), 2u) << log;
  EXPECT_EQ(CountOf(log, "Disconnected from Hardware"), 0u) << log;
}

TEST(LinkFailuresE2E, FailedConnectionIsLoggedAtLevel1OncePerChangeOfItsReason) {
  ProgramRun run;
  TPortHold controller;
  ASSERT_TRUE(controller.Take(0));
  const std::string controlSet = "0.0.0.0:0,127.0.0.1:" + std::to_string(controller.Port());
  const std::string refused = "Cannot connect to Hardware controller #1: <'connection refused by 127.0.0.1:" +
                              std::to_string(controller.Port()) +
                              "', LastError=" + std::to_string(CLT_REASON_REFUSED) + ">";
  const std::string unknown = "Cannot connect to Hardware controller #2: <'host nosuchhost.invalid not found', "
                              "LastError=" + std::to_string(CLT_REASON_NO_HOST) + ">";
  const std::vector<std::string> controlSets = {controlSet, "0.0.0.0:0,nosuchhost.invalid:5000"};
  run.WriteSettings(ProgramRun::Settings(1, controlSets));
  run.Start();
  ASSERT_TRUE(run.WaitLog(refused)) << run.Log();
  ASSERT_TRUE(run.WaitLog(unknown)) << run.Log();
  // Level 4 shows the polls (the links stay as they are).
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(ProgramRun::Settings(4, controlSets));
  ASSERT_TRUE(WaitTwoPollsMore(run, 1)) << run.Log();
  EXPECT_EQ(CountOf(run.Log(), refused), 1u) << run.Log();
  EXPECT_EQ(CountOf(run.Log(), unknown), 1u) << run.Log();

  // Up, dropped, refused again: the refusal is a new reason once more.
  const int link = controller.ListenAndAccept();
  ASSERT_GE(link, 0);
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(controller.Take(controller.Port())) << std::strerror(errno);
  close(link);
  ASSERT_TRUE(run.WaitLog("Disconnected from Hardware: <'")) << run.Log();
  ASSERT_TRUE(run.WaitLog(refused, 2)) << run.Log();
  ASSERT_TRUE(WaitTwoPollsMore(run, 1)) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, refused), 2u) << log;
  EXPECT_EQ(CountOf(log, unknown), 1u) << log;
}

// The disconnect of a link without its library: it has no connection
// information to show, so the line names the controller.
const std::string kNoLibrary = "Disconnected from Hardware controller #1: <'', LastError=5>";

TEST(LinkFailuresE2E, MissingRunTimeLibrariesAreNamedAtLevel0) {
  ProgramRun run;
  const fs::path client = run.Bin() / "cl_muva_transport.so";
  const fs::path server = run.Bin() / "srv_MUVA_TPKT_Transport.so";
  fs::remove(client);
  fs::remove(server);
  e2e::Simulator& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(0, {sim.ControlSet()}));
  run.Start();
  const std::string clientLine = "CRITICAL ERROR LOAD LIBRARY <" + client.string() + ">: ";
  const std::string serverLine = "CRITICAL ERROR LOAD LIBRARY <" + server.string() + ">: ";
  ASSERT_TRUE(run.WaitLog(clientLine)) << run.Log();
  ASSERT_TRUE(run.WaitLog(serverLine)) << run.Log();

  // A link made anew (another ControlSet) tries the library again: its
  // disconnect gives the code of a missing library, and the controller.
  ASSERT_TRUE(run.WaitWatching());
  run.WriteSettings(ProgramRun::Settings(1, {"127.0.0.1:" + std::to_string(sim.Port())}));
  ASSERT_TRUE(run.WaitLog(kNoLibrary)) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_NE(log.find("cannot open shared object file"), std::string::npos) << log;
  // Named once each, however often they were tried.
  EXPECT_EQ(CountOf(log, clientLine), 1u) << log;
  EXPECT_EQ(CountOf(log, serverLine), 1u) << log;
}

// A client library that cannot be used at the start (missing, cut short as
// a copy over it leaves it, without its entry points, or another of the
// program's libraries) is named, the link's disconnect names the controller,
// once, and the library is tried again at each link attempt: put back (moved
// in, as the operator's manual tells), the link comes up without a change of its
// ControlSet.
struct UnusableLibrary {
  const char* name;
  std::function<void(const fs::path& library)> spoil;
  const char* reason;
};

void PrintTo(const UnusableLibrary& c, std::ostream* os) { *os << c.name; }

class UnusableLibraryE2E : public ::testing::TestWithParam<UnusableLibrary> {};

TEST_P(UnusableLibraryE2E, IsNamedAndTriedAgainUntilItLoads) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(4, {sim.ControlSet()}));
  const fs::path library = run.Bin() / "cl_muva_transport.so";
  const fs::path whole = run.SimFolder() / "cl_muva_transport.so";
  fs::copy_file(library, whole);
  GetParam().spoil(library);
  run.Start();
  const std::string named = "CRITICAL ERROR LOAD LIBRARY <" + library.string() + ">: " + GetParam().reason;
  ASSERT_TRUE(run.WaitLog(named)) << run.Log();
  ASSERT_TRUE(run.WaitLog(kNoLibrary)) << run.Log();
  // Tried every 500 ms meanwhile.
  ASSERT_TRUE(WaitTwoPollsMore(run, 1)) << run.Log();
  EXPECT_TRUE(run.Running());

  fs::rename(whole, library);
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, named), 1u) << log;
  EXPECT_EQ(CountOf(log, kNoLibrary), 1u) << log;
  EXPECT_EQ(CountOf(sim.Output(), "link up"), 1u) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableLibraryE2E,
    ::testing::Values(
        UnusableLibrary{"Missing", [](const fs::path& library) { fs::remove(library); },
                        "cannot open shared object file: No such file or directory"},
        UnusableLibrary{"CutShort", [](const fs::path& library) { fs::resize_file(library, 1000); },
                        "file cut short: 1000 octets, "},
        UnusableLibrary{"WithoutEntryPoints",
                        [](const fs::path& library) {
                          fs::copy_file(fs::path(MUVA_FAKE_DIR) / "client_partial" / "cl_muva_transport.so", library,
                                        fs::copy_options::overwrite_existing);
                        },
                        "no entry point DestroyTermination"},
        // One of the program's own, which would stay mapped once loaded.
        UnusableLibrary{"AnotherOfItsLibraries",
                        [](const fs::path& library) {
                          fs::copy_file(library.parent_path() / "LogClient.so", library,
                                        fs::copy_options::overwrite_existing);
                        },
                        "no entry point SendToServer"}),
    [](const ::testing::TestParamInfo<UnusableLibrary>& info) { return std::string(info.param.name); });

// The port server's library, unusable at the start, is named once and tried
// again on the plug-in's timer: moved in afterwards, the server starts and
// a client hears the version message, without a restart.
class UnusableServerLibraryE2E : public ::testing::TestWithParam<UnusableLibrary> {};

TEST_P(UnusableServerLibraryE2E, IsNamedAndTriedAgainUntilItLoads) {
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(1, {sim.ControlSet()}));
  const int port = q584e2e::FreePort();
  ASSERT_GT(port, 0);
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
  const fs::path library = run.Bin() / "srv_MUVA_TPKT_Transport.so";
  const fs::path whole = run.SimFolder() / "srv_MUVA_TPKT_Transport.so";
  fs::copy_file(library, whole);
  GetParam().spoil(library);
  run.Start();
  const std::string named = "CRITICAL ERROR LOAD LIBRARY <" + library.string() + ">: " + GetParam().reason;
  const std::string notStarted = "#Q584 SYSTEM# Port server not started on port " + std::to_string(port) + ": ";
  ASSERT_TRUE(run.WaitLog(named)) << run.Log();
  ASSERT_TRUE(run.WaitLog(notStarted)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  EXPECT_TRUE(run.Running());

  fs::rename(whole, library);
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on 0.0.0.0:" + std::to_string(port) + ", clients: any")) << run.Log();
  // Every link is up: the loader's version on connecting.
  EXPECT_EQ(q584e2e::Session(run, run.SimFolder(), port, "", 1, kEventWaitMs),
            std::vector<std::string>{"1C05000000"})
      << run.Log();
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_EQ(CountOf(log, named), 1u) << log;
  EXPECT_EQ(CountOf(log, notStarted), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableServerLibraryE2E,
    ::testing::Values(UnusableLibrary{"Missing", [](const fs::path& library) { fs::remove(library); },
                                      "cannot open shared object file: No such file or directory"},
                      UnusableLibrary{"CutShort", [](const fs::path& library) { fs::resize_file(library, 1000); },
                                      "file cut short: 1000 octets, "},
                      UnusableLibrary{"AnotherOfItsLibraries",
                                      [](const fs::path& library) {
                                        fs::copy_file(library.parent_path() / "LogClient.so", library,
                                                      fs::copy_options::overwrite_existing);
                                      },
                                      "no entry point SendToClient"}),
    [](const ::testing::TestParamInfo<UnusableLibrary>& info) { return std::string(info.param.name); });

// The port server's port, held by another program at the start (an old
// instance still stopping), is named once and tried again on the plug-in's
// timer: let go, it is taken and a client hears the version message, without
// a restart. The port comes from outside the kernel's range of local ports,
// as every port the tests draw: no connection of another test takes it.
TEST(LinkFailuresE2E, PortServerWhosePortIsHeldTakesItOnceFree) {
  TPortHold held;
  ASSERT_TRUE(held.Take(0));
  ASSERT_TRUE(held.Listen());  // as a server does: the program's 0.0.0.0 cannot have it
  const TLocalPorts local = ReadLocalPorts();
  EXPECT_TRUE(held.Port() < local.low || held.Port() > local.high) << held.Port();
  const std::string port = std::to_string(held.Port());
  ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator();
  run.WriteSettings(ProgramRun::Settings(4, {sim.ControlSet()}));
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + port + "\n");
  run.Start();
  const std::string notStarted = "#Q584 SYSTEM# Port server not started on port " + port + ": " +
                                 std::strerror(EADDRINUSE) + "; tried again until the port is free";
  ASSERT_TRUE(run.WaitLog(notStarted)) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #1: <")) << run.Log();
  // Tried every 500 ms meanwhile, named no more.
  ASSERT_TRUE(WaitTwoPollsMore(run, 1)) << run.Log();
  EXPECT_EQ(CountOf(run.Log(), "Port server listening"), 0u) << run.Log();

  held.Release();
  ASSERT_TRUE(run.WaitLog("#Q584 SYSTEM# Port server listening on 0.0.0.0:" + port + ", clients: any")) << run.Log();
  // Every link is up: the loader's version on connecting.
  EXPECT_EQ(q584e2e::Session(run, run.SimFolder(), held.Port(), "", 1, kEventWaitMs),
            std::vector<std::string>{"1C05000000"})
      << run.Log();
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(CountOf(run.Log(), notStarted), 1u) << run.Log();
}

}  // namespace
