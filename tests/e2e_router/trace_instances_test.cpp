// Two instances of the program in one folder tracing at the same time: every
// trace in each instance's log is whole, header and message, and holds a
// message of that instance's own controller.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e_router/ProgramRun.h"

using e2e::CountOf;
using e2e::ProgramRun;
using e2e::WaitUntil;
namespace fs = std::filesystem;

namespace {

constexpr int kPackets = 200;
constexpr const char* kSecond = "MUVABavexSoftswitch_2";

// A burst of media responses (traced from level 3) with seq first, first + 1, ...
std::string Burst(int first) {
  std::string script = "sleep 500\n";
  for (int i = 0; i < kPackets; ++i) script += "media_destroy_response " + std::to_string(first + i) + "\n";
  return script;
}

std::string SettingsFor(const e2e::Simulator& sim) {
  std::string settings = ProgramRun::Settings(3, {sim.ControlSet()});
  settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=NO_PlugIn");
  return settings;
}

// Every log entry that opens with a trace header, its lines joined by line
// feeds, without the stamp.
std::vector<std::string> Traces(const std::string& log) {
  auto stamped = [](const std::string& line) {
    return line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ';
  };
  std::vector<std::string> traces;
  std::string entry;
  bool trace = false;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (stamped(line)) {
      if (trace) traces.push_back(entry);
      entry = line.substr(13);
      trace = entry.starts_with("<=={") || entry.starts_with("==>{");
    } else if (trace) {
      entry += "\n" + line;
    }
  }
  if (trace) traces.push_back(entry);
  return traces;
}

// The seq of a whole trace of an incoming message from controller 1, or -1.
int SeqOfWholeTrace(const std::string& trace) {
  const std::string head = "<=={1}\nMessage ::= {\n";
  if (!trace.starts_with(head) || !trace.ends_with("\n}")) return -1;
  if (CountOf(trace, "{") != CountOf(trace, "}")) return -1;
  const size_t seq = trace.find("\n  seq ");
  return seq == std::string::npos ? -1 : std::atoi(trace.c_str() + seq + 7);
}

// What is wrong with an instance's traces: "" when there are kPackets, each
// whole, each of a seq of its own controller's burst.
std::string Check(const std::string& log, int first) {
  std::set<int> seqs;
  std::string shown;
  int broken = 0;
  const std::vector<std::string> traces = Traces(log);
  for (const std::string& trace : traces) {
    const int seq = SeqOfWholeTrace(trace);
    if (seq >= first && seq < first + kPackets && seqs.insert(seq).second) continue;
    if (broken++ < 2) shown += "--- broken:\n" + trace + "\n";
  }
  std::string faults;
  if (broken > 0) faults += std::to_string(broken) + " of the traces broken, the first:\n" + shown;
  if (traces.size() != static_cast<size_t>(kPackets))
    faults += std::to_string(traces.size()) + " traces, not " + std::to_string(kPackets) + "\n";
  return faults;
}

std::vector<std::string> TraceFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TraceInstances, TwoInstancesInOneFolderEachLogWholeTraces) {
  ProgramRun run;
  auto& one = run.AddSimulator(Burst(1));
  auto& two = run.AddSimulator(Burst(1001));
  run.WriteSettings(SettingsFor(one));
  e2e::WriteFile(run.Bin() / (std::string(kSecond) + ".ini"), SettingsFor(two));
  run.Start();
  run.StartCopy(kSecond);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(run.Log("MUVABavexSoftswitch"), "<=={1}") >= kPackets; }))
      << run.Log("MUVABavexSoftswitch");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(run.Log(kSecond), "<=={1}") >= kPackets; })) << run.Log(kSecond);
  // The first instance to trace keeps the file of old; the other has one of
  // its own.
  const std::vector<std::string> running = TraceFiles(run.Bin() / "TMP");
  ASSERT_TRUE(run.Stop());

  EXPECT_EQ(Check(run.Log("MUVABavexSoftswitch"), 1), "");
  EXPECT_EQ(Check(run.Log(kSecond), 1001), "");
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0], "TMP99.$$$");
  EXPECT_TRUE(running[1].starts_with("TMP99.") && running[1].ends_with(".$$$")) << running[1];
  // Only that one stays.
  EXPECT_EQ(TraceFiles(run.Bin() / "TMP"), std::vector<std::string>{"TMP99.$$$"});
}

}  // namespace
