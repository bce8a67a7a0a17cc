#include "program/Uprogramlog.h"

#include "app/Ulog.h"
#include "platform/DateTime.h"
#include "program/Uprogram.h"

void ProgramLog(const std::string& text) {
  try {
    ModuleLogDir(FormatTimeStamp(LocalNow()) + text);
  } catch (...) {
    // A log line is never worth a failure of its caller.
  }
}

void PrintUsage() { ProgramLog("\n" + UsageText); }
