// Signals the program's named stop event, which ends every instance of the
// program that runs as an application with the same SCM_ROOT under the
// caller's user; run by root, every user's.
#include <cstdio>
#include <cstring>

#include "platform/Event.h"

namespace {
const char* const kStopEventName = "MUVABavexSoftswitch_Stop_Event";
}

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\n  signals the stop event \"%s\" (SCM_ROOT names its folder)\n", argv[0], kStopEventName);
    return help ? 0 : 2;
  }
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, false, kStopEventName);
  if (event == nullptr) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
      std::fprintf(stderr, "stopevent: no program instance holds the stop event\n");
    else
      std::fprintf(stderr, "stopevent: cannot open the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return 1;
  }
  const bool ok = SetEvent(event);
  const DWORD code = GetLastError();
  CloseHandle(event);
  if (!ok) {
    std::fprintf(stderr, "stopevent: cannot signal the stop event: %s (%u)\n", SystemMessageText(code).c_str(), code);
    return 1;
  }
  return 0;
}
