// The real program with plug-ins that throw (the registry of failing/): a
// plug-in whose constructor throws is logged and the bare base takes its
// place; a handler that throws while the router runs is logged and the next
// event is handled. The program polls on and stops cleanly.
#include <gtest/gtest.h>

#include "tests/e2e_router/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
using e2e::WaitUntil;

namespace {

// A run of the program with the failing registry linked in.
class FailingRun : public ProgramRun {
 public:
  explicit FailingRun(const std::string& service) {
    std::filesystem::copy_file(FAILING_PLUGINS_PROGRAM, Bin() / "MUVABavexSoftswitch",
                               std::filesystem::copy_options::overwrite_existing);
    sim = &AddSimulator(script);
    std::string settings = Settings(1, {sim->ControlSet()});
    settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=" + service);
    WriteSettings(settings);
  }
  // Two trunk reports, after the link is up.
  static constexpr const char* script = "sleep 300\ntrunk_signal 1\ntrunk_signal 2\n";
  e2e::Simulator* sim = nullptr;
};

struct ConstructionCase {
  const char* service;
  const char* line;  // the level 0 line
};

void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.service; }

class PlugInConstruction : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(PlugInConstruction, ThatThrowsIsLoggedAndTheBareBaseRuns) {
  const ConstructionCase& c = GetParam();
  FailingRun run(c.service);
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <NO_PlugIn> loaded...")) << run.Log();
  // The router runs: the controller is polled.
  ASSERT_TRUE(WaitUntil([&] { return run.sim->VersionRequests() >= 1; })) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  const size_t failure = log.find(c.line);
  ASSERT_NE(failure, std::string::npos) << log;
  EXPECT_LT(failure, log.find("Plugin <NO_PlugIn> loaded..."));
  EXPECT_EQ(CountOf(log, "> loaded..."), 1u) << log;  // only the bare base
  EXPECT_EQ(CountOf(log, "Stop service..OK"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, PlugInConstruction,
    ::testing::Values(
        ConstructionCase{"BX_router",
                         "CRITICAL ERROR CREATE PLUGIN <BX_router> [MSG='transit settings cannot be read', "
                         "Type=EInOutError, File='failing_plugins.cpp', StrNumber="},
        ConstructionCase{"MUVA_SoftSwitch", "CRITICAL ERROR CREATE PLUGIN <MUVA_SoftSwitch> [MSG='no control server', "
                                            "Type=std::runtime_error, File='unknown', StrNumber=0]"}),
    [](const ::testing::TestParamInfo<ConstructionCase>& info) { return std::string(info.param.service); });

TEST(PlugInHandlers, ThatThrowAreLoggedAndTheNextEventIsHandled) {
  FailingRun run("Q584_SoftSwitch");
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <Q584_SoftSwitch> loaded...")) << run.Log();
  // The link event's handler throws; so does the trunk report's, each time,
  // while the packet is routed.
  ASSERT_TRUE(run.WaitLog("UNHANDLED EXCEPTION IN <TRoutProcessor::ProcessElement> [MSG='")) << run.Log();
  ASSERT_TRUE(run.WaitLog("CRITICAL ERROR DECODE ASN PER MESSAGE [MSG='", 2)) << run.Log();
  ASSERT_TRUE(WaitUntil([&] { return run.sim->VersionRequests() >= 1; })) << run.Log();
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Stop());
  const std::string log = run.Log();
  EXPECT_NE(log.find("UNHANDLED EXCEPTION IN <TRoutProcessor::ProcessElement> [MSG='EListErrorVCL Exception, "
                     "File='failing_plugins.cpp', StrNumber="),
            std::string::npos)
      << log;
  EXPECT_EQ(CountOf(log, "CRITICAL ERROR DECODE ASN PER MESSAGE [MSG='NONE VCL EXCEPTION: std::out_of_range, "
                         "File='unknown', StrNumber=0]"),
            2u)
      << log;
  EXPECT_EQ(CountOf(log, "Stop service..OK"), 1u) << log;
}

}  // namespace
