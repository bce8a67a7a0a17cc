// Runs msgtool through the shared tool runner.
#pragma once

#include <string>

#include "tests/common/ToolRun.h"

namespace tooltest {

inline std::string MsgTool() { return std::string(MUVA_BIN_DIR) + "/msgtool"; }

}  // namespace tooltest
