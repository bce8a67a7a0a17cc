// The boot step of the service control manager stand-in: starts every
// service installed for automatic start, each as its user, in the database
// that SCM_ROOT names. The machine's own service manager runs it once at its
// start, as root (muva-scmboot.service beside this file).
#include <cstdio>
#include <cstring>

#include "platform/ScmBoot.h"
#include "platform/ScmLog.h"

namespace {
// Names what the database holds that is no record.
void Report(const std::string& text) { std::fprintf(stderr, "scmboot: %s\n", text.c_str()); }
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\n  starts every service installed for automatic start (SCM_ROOT names the database)\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  ScmSetLogProc(Report);
  std::vector<TScmBootStart> started;
  if (const DWORD code = ScmStartAutomaticServices(started); code != ERROR_SUCCESS) {
    std::fprintf(stderr, "scmboot: the service database cannot be opened: %s (%u)\n",
                 SystemMessageText(code).c_str(), code);
    return 1;
  }
  int status = 0;
  for (const TScmBootStart& start : started) {
    if (start.error == ERROR_SUCCESS) {
      std::printf("scmboot: %s started\n", start.name.c_str());
    } else {
      std::printf("scmboot: %s not started: %s (%u)\n", start.name.c_str(), SystemMessageText(start.error).c_str(),
                  start.error);
      status = 1;
    }
  }
  return status;
}
