// portclient's command line.
#pragma once

#include <string>

namespace portclient {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  long waitMs = 500;  // how long to go on printing after standard input ends
  long expect = 0;    // exit once this many payloads were printed; 0: no limit
  bool help = false;
};

inline constexpr const char* kUsage =
    "usage: portclient --port P [--host H] [--wait MS] [--expect N]\n"
    "  Sends each hex line of standard input as one TPKT payload to H:P\n"
    "  (default host 127.0.0.1) and prints each payload received as one hex line.\n"
    "  --wait MS   after standard input ends, go on printing for MS ms (default 500)\n"
    "  --expect N  exit once N payloads have been printed\n"
    "  Exit status: 0 done, 1 cannot connect, 2 bad command line,\n"
    "  3 the connection failed or the server sent a bad frame.\n";

// Fills the options from argv; false with a message in error on a bad line.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

}  // namespace portclient
