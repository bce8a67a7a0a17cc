// portclient --port P [--host H] [--wait MS] [--expect N]
// Hex lines on standard input go to the server as TPKT payloads; payloads
// from the server come out as hex lines, one each, as they arrive.
#include <csignal>
#include <cstdio>
#include <string>

#include "tools/portclient/Client.h"
#include "tools/portclient/Options.h"

int main(int argc, char** argv) {
  portclient::Options options;
  std::string error;
  if (!portclient::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "portclient: %s\n%s", error.c_str(), portclient::kUsage);
    return portclient::kBadCommandLine;
  }
  if (options.help) {
    std::fputs(portclient::kUsage, stdout);
    return portclient::kDone;
  }
  // A reader of our output that goes away must not kill us mid-session.
  std::signal(SIGPIPE, SIG_IGN);
  int sock = portclient::Connect(options.host, options.port, error);
  if (sock < 0) {
    std::fprintf(stderr, "portclient: cannot connect to %s:%d: %s\n", options.host.c_str(), options.port,
                 error.c_str());
    return portclient::kCannotConnect;
  }
  return portclient::RunSession(sock, options, 0, stdout, stderr);
}
