// The boot step over a service database full of files that are no records:
// the time from its start to the point where it would make its first start
// (here it makes none), for 50 000 such files of one user. It reads each
// file once and names three of them; the rest it counts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/ScmBoot.h"
#include "platform/ScmDatabase.h"
#include "tests/common/TempFolder.h"

namespace {
void BootStepOverFilesThatAreNoRecords(benchmark::State& state) {
  TTempFolder folder("muva-bench-scmboot");
  const std::string scm = folder.Path() + "/scm";
  setenv("SCM_ROOT", scm.c_str(), 1);
  if (mkdir(scm.c_str(), 01777) != 0 || mkdir((scm + "/services").c_str(), 01777) != 0) {
    state.SkipWithError("no scratch database");
    return;
  }
  for (int i = 0; i < state.range(0); ++i)
    std::ofstream(scm + "/services/junk_" + std::to_string(i) + ".svc") << "Name=Other\nStartType=2\n";
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    ScmStartAutomaticServices([&](const std::string&) { ++lines; });
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BootStepOverFilesThatAreNoRecords)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

BENCHMARK_MAIN();
