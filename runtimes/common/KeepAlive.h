#pragma once
// How long a peer that vanished without a word (its host gone: no FIN, no
// RST) keeps its connection: the kernel probes an idle connection and gives
// it up when the probes go unanswered, or when data sent to it stays
// unacknowledged, so that its slot and link are freed within a minute.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace keepalive {

constexpr int kIdleSeconds = 30;     // quiet time before the first probe
constexpr int kIntervalSeconds = 5;  // between probes
constexpr int kProbes = 4;           // unanswered probes that give the peer up
// Sent data left unacknowledged this long gives the peer up too: as long as
// the probes take, so that both ways end a dead connection at the same time.
constexpr unsigned kUserTimeoutMs = (kIdleSeconds + kIntervalSeconds * kProbes) * 1000u;

// Sets the options on a connected TCP socket; false when one was refused
// (the socket works on, without the watch).
inline bool WatchPeer(int fd) {
  const int on = 1, idle = kIdleSeconds, interval = kIntervalSeconds, probes = kProbes;
  const unsigned userTimeout = kUserTimeoutMs;
  bool set = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  set = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && set;
  set = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && set;
  set = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && set;
  return setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 && set;
}

}  // namespace keepalive
