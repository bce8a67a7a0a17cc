#pragma once
// The script a simulator plays once its link is up: one step per line.
//   <hex>            a packet (blanks between digits allowed)
//   <name> [seq]     a built-in message (see BuiltinNames), seq default 0
//   sleep <ms>       a pause
//   drop             close the link (the program reconnects)
// Empty lines and lines starting with '#' are skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctlsim/ctlsim_messages.h"

struct ScriptStep {
  enum Kind { Send, Sleep, Drop } kind;
  Bytes packet;        // Send
  uint32_t sleepMs = 0;  // Sleep
  std::string text;    // the line, for the simulator's own report
};

// Parses the whole file; false with a message naming the bad line.
bool LoadScript(const std::string& fileName, std::vector<ScriptStep>* steps, std::string* error);
