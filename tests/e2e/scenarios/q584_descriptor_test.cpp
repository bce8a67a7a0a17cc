// The program's descriptors through the real program: it runs with the hard
// limit it was granted.
#include <fstream>
#include <regex>

#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// The soft and hard descriptor limits of process pid ("Max open files").
std::pair<long, long> DescriptorLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  const std::regex row("Max open files +([0-9]+) +([0-9]+).*");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, row)) return {std::stol(m[1]), std::stol(m[2])};
  return {-1, -1};
}

class DescriptorScenario : public Scenario {
 protected:
  // The program under a descriptor limit ("soft:hard").
  void StartUnder(const std::string& limits, const std::string& nodes = "", const std::string& settings = "") {
    run_.launcher = {"/usr/bin/prlimit", "--nofile=" + limits, "--"};
    StartQ584(nodes, settings);
  }
};

TEST_F(DescriptorScenario, TheProgramRunsWithTheHardLimitItWasGranted) {
  AddController();
  StartUnder("1024:4096");
  EXPECT_EQ(DescriptorLimits(run_.Pid()), std::make_pair(4096L, 4096L));
  EXPECT_TRUE(run_.WaitLog("Descriptors: at most 4096 open (RLIMIT_NOFILE, raised from 1024)")) << run_.Log();
}

}  // namespace
}  // namespace scenario
