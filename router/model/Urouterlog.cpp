#include "router/model/Urouterlog.h"

TRouterLogProc LogProc = nullptr;

void PublishLog(const std::string& text) {
  // One read: the program may clear it on another thread as its body ends.
  TRouterLogProc proc = LogProc;
  if (proc != nullptr) proc(text);
}
