// The boot step of the service control manager stand-in: starts every
// service installed for automatic start, each as its user, in the database
// that SCM_ROOT names. The machine's own service manager runs it once at its
// start, as root (muva-scmboot.service beside this file); its lines go to
// that manager's journal.
#include <cstdio>
#include <cstring>

#include "platform/ScmBoot.h"
#include "platform/ScmLog.h"

namespace {
// A line of the step, as it goes.
void Print(const std::string& text) { std::printf("scmboot: %s\n", text.c_str()); }
// What the stand-in itself refused on the way.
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
  // Each line reaches the journal as it happens, not at the end of the step.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ScmSetLogProc(Report);
  // One service's failure is its line, not the step's: a failed unit would
  // stop every service it started.
  if (const DWORD code = ScmStartAutomaticServices(Print); code != ERROR_SUCCESS) {
    std::fprintf(stderr, "scmboot: the service database cannot be opened: %s (%u)\n",
                 SystemMessageText(code).c_str(), code);
    return 1;
  }
  return 0;
}
