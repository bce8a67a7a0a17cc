// Signals the program's named stop event, which ends every instance of the
// program that runs as an application with the same SCM_ROOT under the
// caller's user; run by root, every user's but those whose event file it
// could not reach, which it names.
#include <cstdio>
#include <cstring>

#include "platform/Event.h"
#include "platform/ScmLog.h"

namespace {
const char* const kStopEventName = "MUVABavexSoftswitch_Stop_Event";

// Names another user's event file that could not be reached.
void Report(const std::string& text) { std::fprintf(stderr, "stopevent: %s\n", text.c_str()); }
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\n  signals the stop event \"%s\" (SCM_ROOT names its folder)\n", argv[0], kStopEventName);
    return help ? 0 : 2;
  }
  ScmSetLogProc(Report);
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, false, kStopEventName);
  if (event == nullptr) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
      std::fprintf(stderr, "stopevent: no program instance holds the stop event\n");
    else if (code == ERROR_LOCK_VIOLATION)
      std::fprintf(stderr, "stopevent: nothing signalled: the files named above could not be reached\n");
    else
      std::fprintf(stderr, "stopevent: cannot open the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return 1;
  }
  const bool ok = SetEvent(event);
  const DWORD code = GetLastError();
  CloseHandle(event);
  if (!ok && code == ERROR_LOCK_VIOLATION) {
    std::fprintf(stderr, "stopevent: signalled, but not the instances of the files named above\n");
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "stopevent: cannot signal the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return 1;
  }
  return 0;
}
