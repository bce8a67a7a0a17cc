#pragma once
// Where the stand-ins of the shared state name what they refused or skipped
// there (a file in the service database that is no record, another user's
// event file they could not reach in time): the program's log, a tool's
// standard error. Nothing is written before a procedure is set.
#include <string>

using TScmLogProc = void (*)(const std::string& text);

void ScmSetLogProc(TScmLogProc proc);
void ScmLog(const std::string& text);
// The same, once per process however often the text is given: a command
// that looks at the same thing many times names it once.
void ScmLogOnce(const std::string& text);
