#pragma once
#include <string>

// The program's log procedure: "hh:nn:ss.zzz " of the local time and the text,
// one line of the module log (echoed while the echo is on). Any thread; never
// throws.
void ProgramLog(const std::string& text);
// Prints the usage: a line feed and the usage text.
void PrintUsage();
