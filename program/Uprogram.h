#pragma once
// The program's texts, its command line and the names derived from it.
#include <cstdint>
#include <string>

extern std::string ProgramDescription;  // "MUVA Softswitch for Bavex hardware"
extern std::string ServiceBaseName;     // "MUVABavexSoftswitch"
extern std::string ServiceDescription;  // "Hardware-Software MUVA Bavex adapter service"
extern int32_t SegmentIndex;
extern std::string UsageText;

// The process's parameters: 0 is the executable's full path, 1 and up the
// command line's; a parameter that does not exist is the empty text.
void SetProgramParameters(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);

// Parameter 1 in upper case, so that command words match in any case.
std::string CommandWord();
// The segment index from the parameter the command word selects, trimmed,
// 0 when it does not convert.
int32_t ReadSegmentIndex();
// The index text of a command word's command line when it is there and is
// no number (install abc), trimmed; else empty. Such a command line names no
// segment: it is refused, rather than taken for segment 0.
std::string RefusedSegmentIndex();
// True for a command line that only asks or signals (no parameter, "/?",
// "kill", "run -S") or is refused: it writes a line or two and ends at once,
// so it must not wait for the remote log.
bool OnlyAsksOrSignals();

std::string SegmentText();  // SegmentIndex in decimal
std::string ServiceName();  // ServiceBaseName + "_" + N
std::string DisplayName();  // ProgramDescription + " (segment " + N + ")"
std::string ProgramName();  // the executable's file name without its extension
std::string BuildUsageText();
