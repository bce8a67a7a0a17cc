// What the end-to-end runs of the Q584 plug-in share: a free port, a
// port-protocol client session (portclient) and the node table records.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/Q584NodeRecord.h"
#include "tests/e2e_router/ProgramRun.h"

namespace q584e2e {

using ::FreePort;

// The non-empty lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One portclient session with its files in `folder`: the hex lines go out as
// they are, and it stops after `expect` payloads (none: no limit) or `waitMs`
// after its input ends.
inline std::vector<std::string> Session(const e2e::ProgramRun& run, const std::filesystem::path& folder, int port,
                                        const std::string& input, int expect, int waitMs) {
  static int number = 0;
  const std::string name = "portclient" + std::to_string(++number);
  const std::filesystem::path in = folder / (name + ".in");
  const std::filesystem::path out = folder / (name + ".out");
  e2e::WriteFile(in, input);
  const std::string command = "'" + (run.Bin() / "portclient").string() + "' --port " + std::to_string(port) +
                              " --wait " + std::to_string(waitMs) +
                              (expect > 0 ? " --expect " + std::to_string(expect) : std::string()) + " < '" +
                              in.string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << e2e::ReadFile(out);
  return Lines(e2e::ReadFile(out));
}

// The program's settings with these controllers (ControlSet texts) and the
// default plug-in's settings file with only the port of ours.
inline void WriteQ584Settings(e2e::ProgramRun& run, const std::vector<std::string>& controlSets, int port) {
  std::string settings =
      "[Common]\nControllerCount=" + std::to_string(controlSets.size()) + "\nConsoleLog=0\n";
  for (size_t i = 0; i < controlSets.size(); ++i)
    settings += "[Controller." + std::to_string(i + 1) + "]\nControlSet=" + controlSets[i] + "\n";
  run.WriteSettings(settings);
  e2e::WriteFile(run.Bin() / "Q584Params.conf", "[Common]\nPort=" + std::to_string(port) + "\n");
}

// One 76-byte record of the node table file: an analogue line node on this
// slot and line of the controller.
using q584nodes::LineNode;

}  // namespace q584e2e
