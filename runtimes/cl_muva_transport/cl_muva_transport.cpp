// Client transport library: one TCP link to a controller per termination,
// one thread per link, reconnecting after a drop, TPKT framing.
#include "runtimes/include/cl_muva_transport.h"

#include "base/Resolve.h"
#include "runtimes/common/IdRegistry.h"
#include "runtimes/common/KeepAlive.h"
#include "runtimes/common/ParamText.h"
#include "runtimes/common/Tpkt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(500);
constexpr int kConnectTimeoutMs = 5000;
// Frames that wait this long without the peer taking a byte give the link up:
// a byte its socket has seen acknowledged. A full socket takes more only once
// much of what it holds has gone, which takes a slow reader far longer.
constexpr auto kSendStallLimit = std::chrono::milliseconds(5000);
// The socket's own send buffer (the kernel doubles it): kept small, so that
// what waits for a stuck peer is bounded by the queue's limit rather than by
// the kernel's autotuning, which lets it grow to megabytes.
constexpr int kSocketSendBuffer = 64 * 1024;

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

bool ParseEndpoint(const std::string &item, Endpoint &ep) {
  size_t colon = item.rfind(':');
  if (colon == std::string::npos) return false;
  ep.host = paramtext::Trim(item.substr(0, colon));
  std::string port = paramtext::Trim(item.substr(colon + 1));
  if (ep.host.empty() || port.empty() || port.size() > 5) return false;
  unsigned long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > 65535) return false;
  ep.port = static_cast<uint16_t>(v);
  return true;
}

// "local,remote" or "remote"; the remote side needs a port.
bool ParseParams(const char *text, Endpoint &local, Endpoint &remote) {
  if (!text) return false;
  std::vector<std::string> items;
  for (std::string &item : paramtext::Items(text))
    if (!item.empty()) items.push_back(std::move(item));
  if (items.empty() || items.size() > 2) return false;
  if (!ParseEndpoint(items.back(), remote) || remote.port == 0) return false;
  local = Endpoint{"0.0.0.0", 0};
  if (items.size() == 2 && !ParseEndpoint(items.front(), local)) return false;
  return true;
}

bool Resolve(const Endpoint &ep, sockaddr_in &out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(ep.port);
  return ResolveIPv4(ep.host, out.sin_addr);
}

std::string AddrText(const sockaddr_in &a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string EndpointText(const Endpoint &ep) { return ep.host + ":" + std::to_string(ep.port); }

// Why one attempt to connect failed; reason CLT_REASON_NONE when it was cut
// short by a stop, which is no failure.
struct ConnectFailure {
  uint32_t reason = CLT_REASON_NONE;
  std::string text;
  bool operator==(const ConnectFailure &) const = default;
};

ConnectFailure UnknownHost(const Endpoint &ep) { return {CLT_REASON_NO_HOST, "host " + ep.host + " not found"}; }

// The failure of a connect to `to` with this error.
ConnectFailure ConnectError(int err, const Endpoint &to) {
  if (err == ECONNREFUSED) return {CLT_REASON_REFUSED, "connection refused by " + EndpointText(to)};
  if (err == ETIMEDOUT) return {CLT_REASON_TIMED_OUT, "no answer from " + EndpointText(to)};
  return {CLT_REASON_CONNECT_FAILED, "connect to " + EndpointText(to) + ": " + std::strerror(err)};
}

struct Link {
  int32_t id = 0;
  Endpoint local, remote;
  TClientDataRoutine onReceive = nullptr, onSent = nullptr;
  TClientLinkRoutine onDisconnected = nullptr, onConnected = nullptr;
  void *user = nullptr;
  int wakeFd = -1;

  std::mutex m;  // wanted, quit, info, onConnectFailed
  std::condition_variable cv;
  bool wanted = false;
  bool quit = false;
  std::string info;
  TClientConnectFailedRoutine onConnectFailed = nullptr;
  // The link's thread only: the failure last reported, so that a controller
  // that stays away is reported once, not at every retry.
  ConnectFailure reported;

  // The send side of a running session: the socket, the frames the socket
  // has not taken yet (the first one maybe in part), what the controller
  // has taken of what the socket took, and why a sender gave the link up.
  std::mutex sendMutex;
  int fd = -1;
  std::deque<std::vector<uint8_t>> queue;
  size_t headSent = 0;     // bytes of queue.front() already written
  size_t queuedBytes = 0;  // bytes in queue not yet written
  std::chrono::steady_clock::time_point queuedSince;  // when the frames began to wait
  keepalive::PeerIntake intake;
  uint32_t dropReason = CLT_REASON_NONE;
  // A controller that takes nothing of what its socket holds for this long
  // is given up, as one whose host vanished.
  const std::chrono::milliseconds giveUp = keepalive::GiveUpTime();
  // The send-load report: its routine and limit, the level last reported,
  // and whether a thread is reporting now (it reports what changes meanwhile
  // once its call returns, so reports never cross).
  TClientSendLoadRoutine onLoad = nullptr;
  uint32_t loadLimit = 0;
  bool loadReported = false;
  bool loadReporting = false;

  std::atomic<uint32_t> reason{CLT_REASON_NONE};
  std::thread thread;
  std::once_flag started;

  ~Link() {
    if (wakeFd >= 0) close(wakeFd);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t r = write(wakeFd, &one, sizeof one);
    (void)r;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lk(m);
    return quit || !wanted;
  }

  void Run();
  int Connect(ConnectFailure &failure);
  void ReportFailure(const ConnectFailure &failure);
  void Session(int sock);
  // Under sendMutex: writes queued frames while the socket takes them; false
  // when the socket failed.
  bool FlushLocked();
  void EndSendsLocked();
  // Under sendMutex (released during each call): reports the level of
  // queuedBytes while it differs from the one last reported.
  void ReportLoadLocked(std::unique_lock<std::mutex> &lk);
};

// Never destroyed: link threads may outlive the static destructors at exit.
IdRegistry<Link> &Links() {
  static auto *r = new IdRegistry<Link>;
  return *r;
}

std::shared_ptr<Link> Find(int32_t id) { return Links().Find(id); }

// Non-blocking connect that a wake-up interrupts; gives the socket, or -1
// with the failure.
int Link::Connect(ConnectFailure &failure) {
  sockaddr_in to{}, from{};
  if (!Resolve(remote, to)) {
    failure = UnknownHost(remote);
    return -1;
  }
  if (!Resolve(local, from)) {
    failure = UnknownHost(local);
    return -1;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    failure = {CLT_REASON_CONNECT_FAILED, std::string("socket: ") + std::strerror(errno)};
    return -1;
  }
  int sendBuffer = kSocketSendBuffer;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  if (from.sin_addr.s_addr != htonl(INADDR_ANY) || from.sin_port != 0) {
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      failure = {CLT_REASON_CONNECT_FAILED, "bind to " + EndpointText(local) + ": " + std::strerror(errno)};
      close(s);
      return -1;
    }
  }
  int rc = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
  if (rc != 0 && errno != EINPROGRESS) {
    failure = ConnectError(errno, remote);
    close(s);
    return -1;
  }
  if (rc != 0) {
    pollfd p[2] = {{s, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(p, 2, kConnectTimeoutMs);
    int err = 0;
    socklen_t len = sizeof err;
    if (n == 0) {
      failure = ConnectError(ETIMEDOUT, remote);
      close(s);
      return -1;
    }
    if (n < 0 || !(p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Woken by a stop request (or a signal): no failure of the controller's.
      failure = {};
      close(s);
      return -1;
    }
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      failure = ConnectError(err != 0 ? err : errno, remote);
      close(s);
      return -1;
    }
  }
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A controller whose host vanished takes the link down within a minute.
  keepalive::WatchPeer(s);
  return s;
}

void Link::Session(int sock) {
  std::vector<uint8_t> in;
  uint8_t chunk[65536];
  uint32_t why = CLT_REASON_NONE;
  while (why == CLT_REASON_NONE) {
    short events = POLLIN;
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lk(sendMutex);
      if (dropReason != CLT_REASON_NONE) {
        why = dropReason;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      std::optional<std::chrono::steady_clock::time_point> due;
      intake.Look(sock, now);
      if (!queue.empty()) {
        const auto since = std::max(queuedSince, intake.LastTaken());
        if (now - since >= kSendStallLimit) {
          why = CLT_REASON_SEND_STALLED;
          break;
        }
        events |= POLLOUT;
        due = since + kSendStallLimit;
      }
      // The kernel's own bound on unacknowledged data would cut a slow
      // reader (runtimes/common/KeepAlive.h): what it has taken decides.
      if (intake.Outstanding()) {
        if (now - intake.LastTaken() >= giveUp) {
          why = CLT_REASON_SOCKET_ERROR;
          break;
        }
        if (!due || intake.LastTaken() + giveUp < *due) due = intake.LastTaken() + giveUp;
      }
      if (due) timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count());
    }
    pollfd p[2] = {{sock, events, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(p, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = CLT_REASON_SOCKET_ERROR;
      break;
    }
    if (p[1].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(wakeFd, &v, sizeof v);
      (void)r;
      if (Stopping()) {
        why = CLT_REASON_LOCAL_REQUEST;
        break;
      }
    }
    if (p[0].revents & POLLOUT) {
      std::unique_lock<std::mutex> lk(sendMutex);
      if (!FlushLocked()) {
        why = CLT_REASON_SOCKET_ERROR;
        break;
      }
      ReportLoadLocked(lk);
    }
    if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    ssize_t got = recv(sock, chunk, sizeof chunk, 0);
    if (got == 0) {
      why = CLT_REASON_PEER_CLOSED;
      break;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      why = CLT_REASON_SOCKET_ERROR;
      break;
    }
    in.insert(in.end(), chunk, chunk + got);
    bool framed = tpkt::TakeFrames(in, [&](const uint8_t *payload, size_t size) {
      if (onReceive && !Stopping()) onReceive(id, payload, static_cast<int32_t>(size), user);
    });
    if (!framed) why = CLT_REASON_BAD_FRAME;
  }
  reason = why;
}

void Link::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return quit || wanted; });
      if (quit) return;
    }
    uint64_t stale;
    while (read(wakeFd, &stale, sizeof stale) > 0) {
    }
    ConnectFailure failure;
    int sock = Connect(failure);
    if (sock < 0) ReportFailure(failure);
    if (sock >= 0) {
      reported = {};
      sockaddr_in a{}, b{};
      socklen_t la = sizeof a, lb = sizeof b;
      getsockname(sock, reinterpret_cast<sockaddr *>(&a), &la);
      getpeername(sock, reinterpret_cast<sockaddr *>(&b), &lb);
      {
        std::lock_guard<std::mutex> lk(m);
        info = AddrText(a) + " -> " + AddrText(b);
      }
      {
        std::lock_guard<std::mutex> lk(sendMutex);
        fd = sock;
        intake = {};
        dropReason = CLT_REASON_NONE;
      }
      reason = CLT_REASON_NONE;
      bool report = !Stopping();
      if (report && onConnected) onConnected(id, user);
      if (report) Session(sock);
      {
        std::lock_guard<std::mutex> lk(sendMutex);
        EndSendsLocked();
      }
      close(sock);
      {
        std::lock_guard<std::mutex> lk(m);
        if (quit) return;  // being destroyed: no routine follows
      }
      {
        std::unique_lock<std::mutex> lk(sendMutex);
        ReportLoadLocked(lk);  // what waited is gone with the session
      }
      // The routine may still ask for the info of the link that went down.
      if (report && onDisconnected) onDisconnected(id, user);
      std::lock_guard<std::mutex> lk(m);
      info.clear();
    }
    std::unique_lock<std::mutex> lk(m);
    cv.wait_for(lk, kRetryInterval, [&] { return quit || !wanted; });
    if (quit) return;
  }
}

void Link::ReportFailure(const ConnectFailure &failure) {
  if (failure.reason == CLT_REASON_NONE || failure == reported || Stopping()) return;
  reported = failure;
  TClientConnectFailedRoutine routine;
  {
    std::lock_guard<std::mutex> lk(m);
    routine = onConnectFailed;
  }
  if (routine) routine(id, failure.reason, failure.text.c_str(), user);
}

bool Link::FlushLocked() {
  while (!queue.empty()) {
    const std::vector<uint8_t> &frame = queue.front();
    ssize_t w = send(fd, frame.data() + headSent, frame.size() - headSent, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    intake.Wrote(static_cast<size_t>(w), std::chrono::steady_clock::now());
    headSent += static_cast<size_t>(w);
    queuedBytes -= static_cast<size_t>(w);
    if (headSent == frame.size()) {
      queue.pop_front();
      headSent = 0;
    }
  }
  return true;
}

void Link::ReportLoadLocked(std::unique_lock<std::mutex> &lk) {
  if (loadReporting) return;
  for (;;) {
    if (onLoad == nullptr || loadLimit == 0) return;
    const bool up = queuedBytes > (loadReported ? loadLimit / 2 : loadLimit);
    if (up == loadReported) return;
    loadReported = up;
    loadReporting = true;
    const TClientSendLoadRoutine routine = onLoad;
    const uint32_t limit = loadLimit;
    lk.unlock();
    routine(id, limit, up ? 1 : 0, user);
    lk.lock();
    loadReporting = false;
  }
}

// Frames that did not go out are lost with the session, as with any link
// that drops; the sender was told that the link took them.
void Link::EndSendsLocked() {
  fd = -1;
  queue.clear();
  headSent = 0;
  queuedBytes = 0;
}

}  // namespace

extern "C" {

int32_t CreateTermination(const char *params, TClientDataRoutine onReceive, TClientDataRoutine onSent,
                          TClientLinkRoutine onDisconnected, TClientLinkRoutine onConnected, int32_t *termId,
                          void *user) {
  if (!termId) return CLT_BAD_PARAMS;
  auto link = std::make_shared<Link>();
  if (!ParseParams(params, link->local, link->remote)) return CLT_BAD_PARAMS;
  link->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (link->wakeFd < 0) return CLT_NO_RESOURCES;
  link->onReceive = onReceive;
  link->onSent = onSent;
  link->onDisconnected = onDisconnected;
  link->onConnected = onConnected;
  link->user = user;
  *termId = Links().Add(link);
  return CLT_OK;
}

int32_t ConnectToServer(int32_t termId) {
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  {
    std::lock_guard<std::mutex> lk(link->m);
    link->wanted = true;
  }
  link->cv.notify_all();
  try {
    std::call_once(link->started, [&] { link->thread = std::thread([l = link] { l->Run(); }); });
  } catch (...) {
    return CLT_NO_RESOURCES;
  }
  return CLT_OK;
}

int32_t DisconnectFromServer(int32_t termId) {
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  {
    std::lock_guard<std::mutex> lk(link->m);
    link->wanted = false;
  }
  link->cv.notify_all();
  link->Wake();
  return CLT_OK;
}

int32_t DestroyTermination(int32_t termId) {
  std::shared_ptr<Link> link = Links().Take(termId);
  if (!link) return CLT_NO_TERMINATION;
  {
    std::lock_guard<std::mutex> lk(link->m);
    link->quit = true;
  }
  link->cv.notify_all();
  link->Wake();
  if (link->thread.joinable()) {
    if (link->thread.get_id() == std::this_thread::get_id()) {
      // Called from one of the link's own routines: the thread ends when
      // that routine returns and keeps the link alive until then.
      link->thread.detach();
      return CLT_OK;
    }
    link->thread.join();
  }
  return CLT_OK;
}

int32_t SendToServer(int32_t termId, const void *data, int32_t size) {
  if (size < 0 || size > CLT_MAX_PAYLOAD || (size > 0 && !data)) return CLT_BAD_SIZE;
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  std::vector<uint8_t> frame(static_cast<size_t>(size) + tpkt::kHeaderSize);
  tpkt::PutHeader(frame.data(), frame.size());
  if (size > 0) std::memcpy(frame.data() + tpkt::kHeaderSize, data, static_cast<size_t>(size));
  // Never waits for the peer: what the socket does not take at once waits in
  // the link's queue, written by the link's thread as the peer reads.
  {
    std::unique_lock<std::mutex> lk(link->sendMutex);
    if (link->fd < 0 || link->dropReason != CLT_REASON_NONE) return CLT_NOT_CONNECTED;
    if (link->queuedBytes + frame.size() > CLT_SEND_QUEUE_LIMIT) {
      // The peer has stopped taking what it is sent: give the link up rather
      // than hold ever more for it.
      link->dropReason = CLT_REASON_SEND_STALLED;
      link->Wake();
      return CLT_SEND_FAILED;
    }
    const bool wasIdle = link->queue.empty();
    const bool allTaken = !link->intake.Outstanding();
    if (wasIdle) link->queuedSince = std::chrono::steady_clock::now();
    link->queuedBytes += frame.size();
    link->queue.push_back(std::move(frame));
    if (wasIdle && !link->FlushLocked()) {
      link->dropReason = CLT_REASON_SOCKET_ERROR;
      link->Wake();
      return CLT_SEND_FAILED;
    }
    // The link's thread writes the rest, and watches what the controller
    // takes of what the socket holds: it is woken to see the first of either
    // (while frames wait, or octets are outstanding, it is watching already).
    if ((wasIdle && !link->queue.empty()) || (allTaken && link->intake.Outstanding())) link->Wake();
    link->ReportLoadLocked(lk);
  }
  if (link->onSent && size > 0) link->onSent(termId, data, size, link->user);
  return CLT_OK;
}

int32_t GetConnectionInfo(int32_t termId, char *buf, int32_t *size) {
  if (!size) return CLT_BAD_PARAMS;
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  std::string text;
  {
    std::lock_guard<std::mutex> lk(link->m);
    text = link->info.empty() ? link->remote.host + ":" + std::to_string(link->remote.port) : link->info;
  }
  return paramtext::CopyOut(text, buf, size) ? CLT_OK : CLT_BUFFER_TOO_SMALL;
}

int32_t SetSendLoadInfoEvent(int32_t termId, uint32_t limit, TClientSendLoadRoutine routine) {
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  std::lock_guard<std::mutex> lk(link->sendMutex);
  // A new routine starts from nothing reported: what waits now is reported
  // with the next change.
  link->onLoad = routine;
  link->loadLimit = limit;
  link->loadReported = false;
  return CLT_OK;
}

int32_t GetDesconnectReason(int32_t termId, uint32_t *reason) {
  if (!reason) return CLT_BAD_PARAMS;
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  *reason = link->reason.load();
  return CLT_OK;
}

int32_t SetConnectFailedEvent(int32_t termId, TClientConnectFailedRoutine routine) {
  auto link = Find(termId);
  if (!link) return CLT_NO_TERMINATION;
  std::lock_guard<std::mutex> lk(link->m);
  link->onConnectFailed = routine;
  return CLT_OK;
}

uint8_t GetDNSFistServerName(const char *host, char *buf, int32_t *size) {
  if (!host || !buf || !size || *size <= 0) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
  std::string name = res->ai_canonname ? res->ai_canonname : host;
  freeaddrinfo(res);
  size_t n = std::min(name.size(), static_cast<size_t>(*size - 1));
  std::memcpy(buf, name.data(), n);
  buf[n] = 0;
  *size = static_cast<int32_t>(n);
  return 1;
}

}  // extern "C"
