#pragma once
// The control peer's side of the MUVA plug-in, for its own tests and the
// whole-program one: a control message, and a TPKT client bound to the
// address it connects from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace muvatest {

// One control message: type at byte 3, value at 4-5, session at 6-9.
inline std::vector<uint8_t> ControlMessage(uint8_t type, uint16_t value, uint32_t session, size_t size = 10) {
  std::vector<uint8_t> m(size, 0xEE);
  if (size > 3) m[3] = type;
  const uint8_t fields[6] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(session),       static_cast<uint8_t>(session >> 8),
                             static_cast<uint8_t>(session >> 16), static_cast<uint8_t>(session >> 24)};
  for (size_t i = 0; i < 6 && 4 + i < size; ++i) m[4 + i] = fields[i];
  return m;
}

// A TPKT client bound to (address, port) before it connects; port 0 takes any.
inline int ConnectFrom(const char* address, uint16_t port, uint16_t serverPort) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(serverPort);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace muvatest
