#pragma once
// Whether a host of a connection text names this machine: a link there
// would reach one of the program's own servers.
#include <string_view>

// The host as the client transport library resolves it (ResolveIPv4: every
// numeric form of an IPv4 address, an IPv4-mapped IPv6 address, a name
// looked up) is in the loopback range, 0.0.0.0 (which a connect takes as
// this machine) or an IPv4 address of one of its interfaces. A host that
// does not resolve is none: no link reaches it.
bool IsLocalHost(std::string_view host);

// Whether a connection to host, resolved as above, reaches a server of this
// machine that listens on listenAddress, an IPv4 address (empty or 0.0.0.0:
// every address, as IsLocalHost). 0.0.0.0, whose connect may go out from any
// local address, reaches every listener.
bool ReachesLocalServer(std::string_view host, std::string_view listenAddress);
