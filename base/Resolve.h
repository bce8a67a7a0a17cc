#pragma once
// The IPv4 address of a host as the client transport library connects to it:
// every form getaddrinfo takes for IPv4 (a dotted address, its shortened,
// octal, hexadecimal and single-number forms, an IPv4-mapped IPv6 address),
// and a name looked up. Header only, on the C library alone: the run-time
// libraries connect with it, and the program judges a link's target by it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

inline bool ResolveIPv4(const std::string& host, in_addr& out) {
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}
