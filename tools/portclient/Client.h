// One portclient session: connect, then pass hex lines to the server and
// payloads from it to the output until input, wait or expected count ends it.
#pragma once

#include <cstdio>
#include <string>

#include "tools/portclient/Options.h"

namespace portclient {

enum ExitStatus { kDone = 0, kCannotConnect = 1, kBadCommandLine = 2, kLinkFailed = 3 };

// A connected TCP socket to host:port, or -1 with the reason in error.
int Connect(const std::string& host, int port, std::string& error);

// Runs the session on a connected socket (closed on return) with input read
// from inFd; returns the exit status.
int RunSession(int sock, const Options& options, int inFd, FILE* out, FILE* err);

}  // namespace portclient
