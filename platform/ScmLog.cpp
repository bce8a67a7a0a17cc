#include "platform/ScmLog.h"

#include <atomic>

namespace {
std::atomic<TScmLogProc> logProc{nullptr};
}

void ScmSetLogProc(TScmLogProc proc) { logProc = proc; }

void ScmLog(const std::string& text) {
  if (TScmLogProc proc = logProc.load()) proc(text);
}
