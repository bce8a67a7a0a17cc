#include "runtimes/srv_tpkt/Admission.h"

#include "platform/Descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>

namespace srvtpkt {
namespace {

// A listener that cannot accept (out of descriptors) is tried again after
// this, or as soon as one of its clients goes.
constexpr std::chrono::milliseconds kAcceptRetry{500};

}  // namespace

Admission::~Admission() {
  if (spareFd_ >= 0) close(spareFd_);
}

void Admission::Start(int epollFd, int listenFd, uint64_t listenTag, int32_t spareDescriptors, int32_t maxClients) {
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

bool Admission::RefusedAtBound(int fd, const sockaddr_in &from, const std::function<size_t()> &liveClients,
                               const LogLine &log) {
  if (maxClients_ <= 0 || liveClients() < static_cast<size_t>(maxClients_)) return false;
  close(fd);
  if (!full_) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    log(std::to_string(maxClients_) + " clients are connected, the most it takes: " + ip + ":" +
        std::to_string(ntohs(from.sin_port)) + " and the newcomers after it are closed until one goes");
  }
  full_ = true;
  return true;
}

void Admission::ClientGone() {
  if (paused_) retryAt_ = Clock::now();  // a descriptor is free now
  full_ = false;
}

}  // namespace srvtpkt
