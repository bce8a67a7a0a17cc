#pragma once
// The script a simulator plays once its link is up: one step per line.
//   <hex>            a packet (blanks between digits allowed)
//   <name> [seq]     a built-in message (see BuiltinNames), seq default 0; a
//                    version response carries the controller's revision
//   sleep <ms>       a pause
//   drop             close the link (the program reconnects)
//   delay <ms>       from then on everything sent goes out that late, in
//                    order (0: at once again)
//   streams hold     the board opens no player's stream until
//   streams open     which opens those held back, and the later ones at once
//   read-rate <n>    from then on the link is read at most n octets a second
//                    (0: as fast as they come)
//   a far-side or fault line (ControllerLineHelp), played by the controller
// Empty lines and lines starting with '#' are skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctlsimcore/Messages.h"

namespace ctlsim {

struct ScriptStep {
  enum Kind { Send, Sleep, Drop, Line, Delay, Streams, ReadRate } kind = Send;
  Bytes packet;          // Send
  uint32_t sleepMs = 0;  // Sleep; Delay: how late
  bool holdStreams = false;  // Streams: hold, or open
  uint32_t readRate = 0; // ReadRate
  std::string text;      // the line: for the simulator's report, and what a Line step plays
};

// One line of a script. Skip for an empty or comment line; Error with a
// message for a line that is no step.
enum class LineKind { Step, Skip, Error };
// revision: of the version response a line names.
LineKind ParseScriptLine(const std::string& raw, ScriptStep* step, std::string* error, int32_t revision);

// Parses the whole file; false with a message naming the bad line.
bool LoadScript(const std::string& fileName, std::vector<ScriptStep>* steps, std::string* error, int32_t revision);

}  // namespace ctlsim
