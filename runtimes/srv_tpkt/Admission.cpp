#include "runtimes/srv_tpkt/Admission.h"

#include "base/Descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace srvtpkt {
namespace {

// A listener that cannot accept (out of descriptors) is tried again after
// this, or as soon as one of its clients goes.
constexpr std::chrono::milliseconds kAcceptRetry{500};
// A flood of refused newcomers writes a line at most this often.
constexpr std::chrono::seconds kRefusalLineEvery{1};

std::string Peer(const sockaddr_in &from) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
}

}  // namespace

Admission::~Admission() {
  if (spareFd_ >= 0) close(spareFd_);
}

void Admission::Start(int epollFd, int listenFd, uint64_t listenTag, int32_t spareDescriptors, int32_t maxClients,
                      std::vector<TIPv4Network> allowed) {
  allowed_ = std::move(allowed);
  epollFd_ = epollFd;
  listenFd_ = listenFd;
  listenTag_ = listenTag;
  spareDescriptors_ = spareDescriptors;
  maxClients_ = maxClients;
  spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Admission::PauseListener() {
  epoll_event e{};  // no events: the listener stays registered, unreported
  e.data.u64 = listenTag_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
  paused_ = true;
  retryAt_ = Clock::now() + kAcceptRetry;
}

std::optional<Admission::Clock::time_point> Admission::ResumeWhenDue() {
  if (!paused_) return std::nullopt;
  if (Clock::now() < retryAt_) return retryAt_;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = listenTag_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
  paused_ = false;
  return std::nullopt;
}

// The descriptors the rest of the process needs (its links, its log, its
// files) stay free: a client that would take one of them waits.
bool Admission::RoomToAccept(const LogLine &log) {
  if (spareDescriptors_ <= 0 || FreeDescriptors() > spareDescriptors_) return true;
  PauseListener();
  if (!spareShort_)
    log("fewer than " + std::to_string(spareDescriptors_) +
        " descriptors would stay free: new clients wait until more are free");
  spareShort_ = true;
  return false;
}

void Admission::AcceptFailed(int error, const LogLine &log) {
  PauseListener();
  if (shortage_) return;
  shortage_ = true;
  if (spareFd_ >= 0) close(spareFd_);
  spareFd_ = -1;
  log(std::string("cannot accept a client (") + std::strerror(error) + "); new clients wait until it can");
}

void Admission::AllAccepted() {
  spareShort_ = false;
  if (shortage_) {
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    shortage_ = spareFd_ < 0;
  }
}

bool Admission::RefusedByList(int fd, const sockaddr_in &from, const LogLine &log) {
  if (allowed_.empty()) return false;
  const uint32_t address = ntohl(from.sin_addr.s_addr);
  for (const TIPv4Network &network : allowed_)
    if (network.Contains(address)) return false;
  close(fd);
  ++refused_;
  const Clock::time_point now = Clock::now();
  if (refusalLine_ && now - *refusalLine_ < kRefusalLineEvery) return true;
  refusalLine_ = now;
  log("client " + Peer(from) + " refused: not an allowed client (" + std::to_string(refused_) + " refused so far)");
  return true;
}

bool Admission::RefusedAtBound(int fd, const sockaddr_in &from, const std::function<size_t()> &liveClients,
                               const LogLine &log) {
  if (maxClients_ <= 0 || liveClients() < static_cast<size_t>(maxClients_)) return false;
  close(fd);
  if (!full_)
    log(std::to_string(maxClients_) + " clients are connected, the most it takes: " + Peer(from) +
        " and the newcomers after it are closed until one goes");
  full_ = true;
  return true;
}

void Admission::ClientGone() {
  if (paused_) retryAt_ = Clock::now();  // a descriptor is free now
  full_ = false;
}

}  // namespace srvtpkt
