/*
 * Passes texts to one process-wide procedure held in an atomic; the once-only path releases its
 * lock before that call, so the procedure may log in turn.
 */
#include "platform/ScmLog.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {
std::atomic<TScmLogProc> logProc{nullptr};
}

void ScmSetLogProc(TScmLogProc proc) { logProc = proc; }

void ScmLog(const std::string& text) {
  if (TScmLogProc proc = logProc.load()) proc(text);
}

void ScmLogOnce(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> logged;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (!logged.insert(text).second) return;
  }
  ScmLog(text);
}
