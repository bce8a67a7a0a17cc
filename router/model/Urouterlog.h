#pragma once
// The program's published log procedure: the one line sink that the model,
// the router thread and the plug-ins write their unlevelled lines to. It lives
// in the model, the lowest unit that logs through it.
#include <string>

// The program's log procedure: one line of text.
typedef void (*TRouterLogProc)(const std::string& text);

// The program's procedure while its body runs, else null. Read it through
// PublishLog, which tests it first.
extern TRouterLogProc LogProc;

// Writes the line through LogProc when it is set; nothing otherwise.
void PublishLog(const std::string& text);
