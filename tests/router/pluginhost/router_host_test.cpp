// The router thread with a plug-in chosen by name, in a process of its own
// against a simulated controller: the plug-in is loaded and logged, and the
// timer, the controller link and data posted from another thread reach it on
// the router thread, as do the controller's reports through the model.
#include <gtest/gtest.h>

#include "tests/common/ProgramRun.h"

namespace {
namespace fs = std::filesystem;

class RouterHost {
 public:
  explicit RouterHost(e2e::ProgramRun& run) : run_(run) {
    fs::copy_file(PLUGINHOST_ROUTER, run.Bin() / "pluginhost_router", fs::copy_options::overwrite_existing);
  }
  void WriteSettings(const std::string& text) { e2e::WriteFile(run_.Bin() / "pluginhost_router.ini", text); }
  void Start() {
    child_ = std::make_unique<e2e::Child>(std::vector<std::string>{(run_.Bin() / "pluginhost_router").string()},
                                          run_.Bin(), Out(), (run_.Bin() / "scm").string());
  }
  std::string Output() const { return e2e::ReadFile(Out()); }
  bool WaitOutput(const std::string& what, size_t count = 1) const {
    return e2e::WaitUntil([&] { return e2e::CountOf(Output(), what) >= count; });
  }
  bool Stop() {
    e2e::WriteFile(run_.Bin() / "stop", "");
    int status = -1;
    return child_->WaitExit(kEventWaitMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  fs::path Out() const { return run_.Bin() / "host.out"; }
  e2e::ProgramRun& run_;
  std::unique_ptr<e2e::Child> child_;
};

// The settings of ProgramRun with the service name in place of the default.
std::string HostSettings(int controllers, const std::vector<std::string>& controlSets, const std::string& service) {
  std::string settings = e2e::ProgramRun::Settings(controllers, controlSets);
  const std::string standard = "Service=Q584_SoftSwitch";
  settings.replace(settings.find(standard), standard.size(), "Service=" + service);
  return settings;
}

// The line that holds what, or "".
std::string LineWith(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) return line;
  return "";
}
}  // namespace

TEST(RouterHost, NamedPlugInIsLoadedAndGetsTimerLinkAndPostedDataOnTheRouterThread) {
  e2e::ProgramRun run;
  auto& sim = run.AddSimulator("trunk_signal\nversion_response\nsleep 500\ndrop\n");
  RouterHost host(run);
  host.WriteSettings(HostSettings(2, {sim.ControlSet()}, "TEST_Host"));
  host.Start();
  ASSERT_TRUE(host.WaitOutput("posted -1 hello 6")) << host.Output();
  ASSERT_TRUE(host.WaitOutput("link 1 0 0")) << host.Output();
  ASSERT_TRUE(host.Stop()) << host.Output();

  const std::string out = host.Output();
  // The plug-in's own constructor ran before the router named it.
  const size_t created = out.find("created Q584Params.conf\n");
  const size_t loaded = out.find("LOG Plugin <TEST_Host> loaded...\n");
  ASSERT_NE(created, std::string::npos) << out;
  ASSERT_NE(loaded, std::string::npos) << out;
  EXPECT_LT(created, loaded);
  // The plug-in's log level is the settings' ProtocolLevel.
  EXPECT_EQ(LineWith(out, "timer "), "timer 100 level 2 router") << out;
  EXPECT_EQ(LineWith(out, "link 1 1"), "link 1 1 1 router") << out;
  EXPECT_EQ(LineWith(out, "link 1 0"), "link 1 0 0 router") << out;
  EXPECT_EQ(LineWith(out, "posted "), "posted -1 hello 6 router") << out;
  // Controller reports reach the plug-in's handlers through the model.
  EXPECT_EQ(LineWith(out, "trunk "), "trunk 1 1 router") << out;
  EXPECT_EQ(LineWith(out, "version "), "version 1 1 router") << out;
  EXPECT_EQ(e2e::CountOf(out, " OTHER"), 0u) << out;
  // The plug-in is deleted while the router shuts down, before it ends.
  const size_t deleted = out.find("deleted ticks=");
  ASSERT_NE(deleted, std::string::npos) << out;
  EXPECT_LT(deleted, out.find("END\n"));
}

TEST(RouterHost, MisspeltServiceNameLoadsTheBareBase) {
  e2e::ProgramRun run;
  RouterHost host(run);
  host.WriteSettings(HostSettings(3, {}, "TEST_host"));
  host.Start();
  ASSERT_TRUE(host.WaitOutput("LOG Plugin <NO_PlugIn> loaded...")) << host.Output();
  ASSERT_TRUE(host.Stop()) << host.Output();
  EXPECT_EQ(host.Output().find("created "), std::string::npos) << host.Output();
}
