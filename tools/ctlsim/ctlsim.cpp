// ctlsim: one simulated hardware controller on loopback. It listens as a
// controller does, speaks TPKT-framed protocol messages, answers every
// version command with a version response of the same seq, plays a script
// once the link is up, and records every packet it receives as one hex line.
// With --answer it answers like a controller: termination, context and
// management commands get their responses and the reports a controller
// makes, calls come from the far side by script line, and faults are
// injected by rule.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codererror.h"
#include "tools/ctlsimcore/ControllerLine.h"
#include "tools/ctlsimcore/Server.h"

namespace {

// The simulator names a packet that does not decode itself.
int IgnoreCoderReport(const char*, uint8_t, va_list) { return 0; }

// Ends the process, so callers go on as if the bad case could not occur: Number returns its value
// and main reads the next argument without a test of their own. Asked-for help goes to standard
// output, the text after a mistake to standard error.
[[noreturn]] void Usage(const char* program, int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: %s --port P [--script FILE] [--record FILE] [--on-state-first FILE]\n"
               "          [--on-state-next FILE] [--answer] [--report-style one|joined] [--revision N]\n"
               "          [--board-name NAME] [--board-host ADDRESS] [--streams FOLDER] [--read-rate N]\n"
               "          [--fault RULE]... [--verbose]\n"
               "  listens on 127.0.0.1:P (0: any free port, printed on standard output)\n"
               "  --script FILE: played once the link is up; - (standard input) or a named pipe is\n"
               "    read line by line as the lines come\n"
               "  script lines: a packet as hex, a built-in name [seq], sleep MS, drop, delay MS\n"
               "    (from then on everything it sends goes out MS ms late, in order; 0: at once),\n"
               "    streams hold (the board opens no player's stream until streams open), or one of\n"
               "%s"
               "  --record FILE: every packet received, one hex line each\n"
               "  --on-state-first, --on-state-next: a script (packets and sleeps) played each time\n"
               "    a state1_first or state1_next command arrives\n"
               "  --answer: answer termination, context and management commands like a controller;\n"
               "    the state read gets a built-in picture (two trunks with an ISDN and an SS7 link,\n"
               "    eight lines on slot 1, one board) unless --on-state-first/next are given\n"
               "  --report-style: how context members report joining: first all with stream 0,\n"
               "    then all with their streams (joined, the default), or one report each (one)\n"
               "  --revision N: the revision of the version answers, the script's version_response\n"
               "    included (1)\n"
               "  --board-name NAME: the board's name in the picture (BX1)\n"
               "  --board-host ADDRESS: the board's address in the picture (127.0.0.1)\n"
               "  --streams FOLDER: the player streams the board reads, as FOLDER/stream-N.bin\n"
               "  --read-rate N: reads at most N octets a second from the link, as a controller\n"
               "    slow to take what it is sent (0: as fast as they come)\n"
               "  --fault RULE: a fault rule from the start, as the script line fault RULE\n"
               "  --verbose: every command received and every answer in value notation, version\n"
               "    polls included, on standard error\n"
               "  built-ins: %s\n",
               program, ctlsim::ControllerLineHelp().c_str(), ctlsim::BuiltinNames().c_str());
  std::exit(status);
}

// Loads a script that answers a state command, and refuses it when it holds a step other than a
// packet or a sleep. The revision is handed on to LoadScript, so it must be known before this is
// called. When the result is false, steps may already hold what was read.
bool LoadReply(const std::string& file, int32_t revision, std::vector<ctlsim::ScriptStep>* steps) {
  std::string error;
  if (!ctlsim::LoadScript(file, steps, &error, revision)) {
    std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
    return false;
  }
  // The reader plays a reply; it cannot wait for its own link to go.
  for (const ctlsim::ScriptStep& step : *steps) {
    if (step.kind != ctlsim::ScriptStep::Send && step.kind != ctlsim::ScriptStep::Sleep) {
      std::fprintf(stderr, "ctlsim: %s: a reply holds packets and sleeps only\n", file.c_str());
      return false;
    }
  }
  return true;
}

// Takes the whole text as a decimal number within min and max: 12x is refused because end stops at
// the x. Empty text needs its own test, as end then points at the closing zero as well. A number
// too large for long comes back as the largest long, which the limits passed here refuse.
long Number(const char* program, const std::string& text, long min, long max) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < min || v > max) Usage(program, 2);
  return v;
}

}  // namespace

// The exit status is 0 after a run or for help, 1 when the port cannot be listened on, and 2 for a
// bad command line, a bad reply script or another failure to start.
int main(int argc, char** argv) {
  ctlsim::ServerOptions o;
  bool havePort = false;
  std::string stateFirst, stateNext;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") Usage(argv[0], 0);
    // The options without a value come before the test for a following argument, so that they may
    // stand last on the line.
    if (arg == "--answer") {
      o.controller.answer = true;
      continue;
    }
    if (arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (i + 1 >= argc) Usage(argv[0], 2);
    const std::string value = argv[++i];
    if (arg == "--port") {
      o.port = static_cast<int>(Number(argv[0], value, 0, 65535));
      // Port 0 is a valid choice, so the port's value cannot tell whether the option was given.
      havePort = true;
    } else if (arg == "--script") {
      o.script = value;
    } else if (arg == "--record") {
      o.record = value;
    } else if (arg == "--on-state-first") {
      stateFirst = value;
    } else if (arg == "--on-state-next") {
      stateNext = value;
    } else if (arg == "--report-style") {
      if (value != "one" && value != "joined") Usage(argv[0], 2);
      o.controller.style = value == "one" ? ctlsim::ReportStyle::One : ctlsim::ReportStyle::Joined;
    } else if (arg == "--revision") {
      o.controller.revision = static_cast<int32_t>(Number(argv[0], value, 0, 65535));
    } else if (arg == "--board-name") {
      if (value.empty()) Usage(argv[0], 2);
      o.controller.boardName = value;
    } else if (arg == "--board-host") {
      o.controller.boardHost = value;
    } else if (arg == "--read-rate") {
      o.readRate = static_cast<uint32_t>(Number(argv[0], value, 0, 1000000000));
    } else if (arg == "--streams") {
      o.streams = value;
    } else if (arg == "--fault") {
      o.faults.push_back(value);
    } else {
      Usage(argv[0], 2);
    }
  }
  if (!havePort) Usage(argv[0], 2);
  // With the signal ignored, writing to a link the other side has closed fails with an error
  // instead of ending the simulator.
  std::signal(SIGPIPE, SIG_IGN);
  ASN1SetErrorHook(IgnoreCoderReport);
  // The reply scripts are loaded after the whole command line is read, because --revision may come
  // after them and their packets depend on it.
  if (!stateFirst.empty() && !LoadReply(stateFirst, o.controller.revision, &o.onStateFirst)) return 2;
  if (!stateNext.empty() && !LoadReply(stateNext, o.controller.revision, &o.onStateNext)) return 2;
  // One reply script is enough to turn off the whole built-in picture; the other state command
  // then gets nothing from it.
  o.controller.builtinState = stateFirst.empty() && stateNext.empty();

  ctlsim::Server server(o);
  std::string error;
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
    // The start of the error text decides between status 1 and 2, so the wording cannot listen has
    // to stay the same in the server and here.
    return error.rfind("cannot listen", 0) == 0 ? 1 : 2;
  }
  std::printf("ctlsim: listening on 127.0.0.1:%d\n", server.Port());
  // Standard output is held back in a buffer when it goes to a pipe; without the flush a program
  // that waits for this line to learn the port would wait in vain.
  std::fflush(stdout);
  server.Run();
  return 0;
}
