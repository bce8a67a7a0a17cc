// Runs portclient through the shared tool runner.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "../../common/ToolRun.h"

namespace pctest {

using tooltest::ToolResult;

// MUVA_BIN_DIR is a macro that holds the folder of the built programs, so portclient has to be
// built there before these tests can run.
inline std::string PortClient() { return std::string(MUVA_BIN_DIR) + "/portclient"; }

inline ToolResult RunPortClient(const std::vector<std::string>& args, const std::string& input,
                                std::chrono::milliseconds limit = tooltest::kToolLimit) {
  return tooltest::RunTool(PortClient(), args, input, limit);
}

}  // namespace pctest
