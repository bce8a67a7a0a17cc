#pragma once
// Whether a host of a connection text names this machine: a link there
// would reach one of the program's own servers.
#include <string_view>

// "localhost", an IPv4 address of the loopback range or 0.0.0.0 (which a
// connect takes as this machine), or an IPv4 address of one of its
// interfaces. No name is looked up: a name server may hold the caller.
bool IsLocalHost(std::string_view host);

// Whether a connection to host reaches a server of this machine that
// listens on listenAddress, an IPv4 address (empty or 0.0.0.0: every
// address, as IsLocalHost). "localhost" is 127.0.0.1; 0.0.0.0, whose
// connect may go out from any local address, reaches every listener.
bool ReachesLocalServer(std::string_view host, std::string_view listenAddress);
