// Server transport library: one epoll I/O thread per listening server.
// Sends only queue; every routine runs on the I/O thread with no lock of
// this library held, so a routine may send, disconnect or stop.
#include "runtimes/include/srv_tpkt_transport.h"

#include "base/Networks.h"
#include "base/Resolve.h"
#include "runtimes/common/IdRegistry.h"
#include "runtimes/common/KeepAlive.h"
#include "runtimes/common/ParamText.h"
#include "runtimes/common/Tpkt.h"
#include "runtimes/srv_tpkt/Admission.h"
#include "runtimes/srv_tpkt/ClientFlow.h"
#include "runtimes/srv_tpkt/SendQueue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;
// Client ids are tagged from 2 on: tag = id + 1.

// A client socket's own send buffer (the kernel doubles it): kept small, so
// that what waits for a slow client waits in its send queue, where it is
// counted and bounded, rather than in a buffer the kernel's autotuning lets
// grow to megabytes.
constexpr int kSocketSendBuffer = 64 * 1024;

using Clock = std::chrono::steady_clock;

std::atomic<TSrvLogRoutine> logRoutine{nullptr};

std::string Upper(std::string s) {
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Client {
  Client(int32_t id, int fd, std::string ip, uint16_t port, srvtpkt::SendQueue out, const TSrvBounds &bounds)
      : id(id), fd(fd), ip(std::move(ip)), port(port), out(std::move(out)), flow(bounds) {}
  int32_t id;
  int fd;
  std::string ip;
  uint16_t port;
  std::vector<uint8_t> in;   // I/O thread only
  srvtpkt::SendQueue out;    // guarded by the server mutex, as the flags
  bool closing = false;      // close once out is empty
  bool overflowed = false;   // out was full: close at once
  bool wantOut = false;      // EPOLLOUT asked for
  bool registered = true;    // in the poll set; a held client is not
  // Under the server mutex: what it was handed and has taken (a held client,
  // at its receive bound, is not read).
  srvtpkt::ClientFlow flow;
};

// One event for a routine, collected under the lock, delivered without it.
struct Event {
  enum Kind { Sent, Received, NewClient, Gone, Log, Load } kind;
  int32_t clientId;
  std::vector<uint8_t> data;
  std::string text;  // the client's address, or the log line
  uint32_t port;     // the client's port, or for Load 1 up and 0 down
};

struct Server {
  int32_t id = 0;
  bool raw = false;
  uint16_t port = 0;  // the one bound, also for port 0
  int listenFd = -1, epollFd = -1, wakeFd = -1;
  TSrvDataRoutine onSent = nullptr, onReceived = nullptr;
  TSrvClientRoutine onNewClient = nullptr, onGone = nullptr;
  TSrvBounds bounds{};
  // A client that takes nothing of what was sent to it for this long is
  // given up.
  const std::chrono::milliseconds giveUp = keepalive::GiveUpTime();
  // The send-load routine and its mark; under m.
  TSrvSendLoadRoutine onLoad = nullptr;
  uint32_t loadMark = 0;

  std::mutex m;  // clients' out queues and flags, the client map, the state below
  std::condition_variable cv;
  std::map<int32_t, Client> clients;
  int32_t nextClient = 1;
  bool stopped = false;
  bool inRoutine = false;
  bool exited = false;
  std::thread thread;

  srvtpkt::Admission admission;  // I/O thread only

  ~Server() {
    for (auto &kv : clients)
      if (kv.second.fd >= 0) close(kv.second.fd);
    if (listenFd >= 0) close(listenFd);
    if (epollFd >= 0) close(epollFd);
    if (wakeFd >= 0) close(wakeFd);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t r = write(wakeFd, &one, sizeof one);
    (void)r;
  }

  void Run();
  void Accept(std::vector<Event> &ev);
  void Log(const std::string &text, std::vector<Event> &ev);
  void Read(Client &c, std::vector<Event> &ev);
  // Under m: the frames read from the client, as far as its bound allows.
  bool TakeFrames(Client &c, std::vector<Event> &ev);
  void Take(Client &c, const uint8_t *payload, size_t size, std::vector<Event> &ev);  // under m
  void Resume(Client &c, std::vector<Event> &ev);                                  // under m
  void Flush(Client &c, std::vector<Event> &ev);  // under m
  void Drop(Client &c, std::vector<Event> &ev);   // under m
  // Under m: the line that names a client the server gives up, and why.
  void SayGone(const Client &c, const std::string &why, std::vector<Event> &ev);
  // Under m: the send load of every client, reported where it changed;
  // the clients given up that have taken nothing for the give-up time; the
  // time the next stall or give-up is due, if one may be.
  void UpdateLoads(std::vector<Event> &ev);
  void GiveUpThoseTakingNothing(std::vector<Event> &ev);
  std::optional<Clock::time_point> NextDue() const;
  void SetWantOut(Client &c, bool on);
  void HoldAtBound(Client &c);
  void UpdateEvents(Client &c);
  size_t LiveClients() const;  // under m
  void Deliver(std::vector<Event> &ev);
};

// Never destroyed: I/O threads may outlive the static destructors at exit.
IdRegistry<Server> &Servers() {
  static auto *r = new IdRegistry<Server>;
  return *r;
}

std::shared_ptr<Server> Find(int32_t id) { return Servers().Find(id); }

// A held client is not read: neither its data nor its end is looked at, so
// neither can spin the loop. Only its room to write is watched while
// something waits for it: its owner may hold back what it would hand back
// until that has gone out.
void Server::UpdateEvents(Client &c) {
  if (c.fd < 0) return;
  const uint32_t events = (c.flow.Held() ? 0u : EPOLLIN | EPOLLRDHUP) | (c.wantOut ? EPOLLOUT : 0u);
  if (events == 0) {
    if (c.registered && epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr) == 0) c.registered = false;
    return;
  }
  epoll_event e{};
  e.events = events;
  e.data.u64 = static_cast<uint64_t>(c.id) + 1;
  if (epoll_ctl(epollFd, c.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &e) == 0) c.registered = true;
}

void Server::SetWantOut(Client &c, bool on) {
  if (c.wantOut == on || c.fd < 0) return;
  c.wantOut = on;
  UpdateEvents(c);
}

void Server::HoldAtBound(Client &c) {
  if (c.flow.HoldAtBound()) UpdateEvents(c);
}

size_t Server::LiveClients() const {
  size_t n = 0;
  for (const auto &kv : clients) n += kv.second.fd >= 0;
  return n;
}

void Server::Log(const std::string &text, std::vector<Event> &ev) {
  ev.push_back({Event::Log, 0, {}, "TPKT server port " + std::to_string(port) + ": " + text, 0});
}

void Server::SayGone(const Client &c, const std::string &why, std::vector<Event> &ev) {
  Log("client " + std::to_string(c.id) + " (" + c.ip + ":" + std::to_string(c.port) + ") disconnected: " + why, ev);
}

void Server::Drop(Client &c, std::vector<Event> &ev) {
  if (c.fd < 0) return;
  if (c.registered) epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  c.fd = -1;
  if (c.flow.ForgetLoad()) ev.push_back({Event::Load, c.id, {}, {}, 0});
  admission.ClientGone();
  ev.push_back({Event::Gone, c.id, {}, c.ip, c.port});
}

void Server::Accept(std::vector<Event> &ev) {
  const srvtpkt::Admission::LogLine log = [this, &ev](const std::string &text) { Log(text, ev); };
  const auto liveClients = [this] {
    std::lock_guard<std::mutex> lk(m);
    return LiveClients();
  };
  for (;;) {
    // Only a client that waits is weighed against the descriptors to spare.
    pollfd waiting{listenFd, POLLIN, 0};
    if (poll(&waiting, 1, 0) == 1 && !admission.RoomToAccept(log)) return;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error != EAGAIN && error != EWOULDBLOCK) {
        admission.AcceptFailed(error, log);
        return;
      }
      admission.AllAccepted();
      return;
    }
    if (admission.RefusedByList(fd, a, log) || admission.RefusedAtBound(fd, a, liveClients, log)) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A client whose host vanished gives its slot up within a minute.
    keepalive::WatchPeer(fd);
    int sendBuffer = kSocketSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    std::lock_guard<std::mutex> lk(m);
    int32_t id = nextClient++;
    if (nextClient <= 0) nextClient = 1;
    Client &c = clients
                    .try_emplace(id, id, fd, ip, ntohs(a.sin_port),
                                 srvtpkt::SendQueue(SRV_MAX_QUEUED, raw ? 0 : tpkt::kHeaderSize, onSent != nullptr),
                                 bounds)
                    .first->second;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = static_cast<uint64_t>(id) + 1;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
      close(fd);
      clients.erase(id);
      continue;
    }
    ev.push_back({Event::NewClient, id, {}, c.ip, c.port});
  }
}

// One read per readiness: epoll is level-triggered, so a client that keeps
// sending neither starves the others nor holds back the delivery.
void Server::Read(Client &c, std::vector<Event> &ev) {
  uint8_t chunk[65536];
  ssize_t got;
  do {
    got = recv(c.fd, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  const int error = got < 0 ? errno : 0;
  std::lock_guard<std::mutex> lk(m);
  if (got <= 0) {
    // A client's own close is its own business; a connection that failed
    // (reset, or given up by the kernel) is named.
    if (got < 0) SayGone(c, std::strerror(error), ev);
    Drop(c, ev);
    return;
  }
  if (raw) {
    Take(c, chunk, static_cast<size_t>(got), ev);
    HoldAtBound(c);
    return;
  }
  c.in.insert(c.in.end(), chunk, chunk + got);
  if (!TakeFrames(c, ev)) Drop(c, ev);
}

// The frames beyond the bound stay read, for Resume: the client is not read
// again before they are delivered.
bool Server::TakeFrames(Client &c, std::vector<Event> &ev) {
  const bool framed = tpkt::TakeFramesWhile(
      c.in, [&] { return !c.flow.AtBound(); },
      [&](const uint8_t *payload, size_t size) { Take(c, payload, size, ev); });
  HoldAtBound(c);
  return framed;
}

void Server::Take(Client &c, const uint8_t *payload, size_t size, std::vector<Event> &ev) {
  ev.push_back({Event::Received, c.id, std::vector<uint8_t>(payload, payload + size), {}, 0});
  if (onReceived) c.flow.Delivered(size);
}

void Server::Resume(Client &c, std::vector<Event> &ev) {
  if (c.fd < 0 || !c.flow.Release()) return;
  if (!TakeFrames(c, ev)) {
    Drop(c, ev);
    return;
  }
  UpdateEvents(c);
}

void Server::Flush(Client &c, std::vector<Event> &ev) {
  if (c.fd < 0) return;
  if (c.overflowed) {
    // Whether it took nothing, or too little: a reader slower than its
    // messages is no client that takes no data.
    const Clock::time_point now = Clock::now();
    c.flow.SeeTaken(c.fd, now);
    const bool tookNone = c.flow.TookNothing(now);
    SayGone(c,
            std::string(tookNone ? "it takes no data" : "it reads slower than its messages come") +
                " and its send queue is full",
            ev);
    Drop(c, ev);
    return;
  }
  while (!c.out.Empty()) {
    msghdr msg{};
    iovec spans[2];
    msg.msg_iov = spans;
    msg.msg_iovlen = static_cast<size_t>(c.out.Unsent(spans));
    ssize_t w = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Clock::time_point now = Clock::now();
      c.flow.SeeTaken(c.fd, now);
      c.flow.Blocked(now);
      SetWantOut(c, true);
      return;
    }
    if (w < 0) {
      SayGone(c, std::strerror(errno), ev);
      Drop(c, ev);
      return;
    }
    c.flow.Wrote(static_cast<size_t>(w), Clock::now());
    c.out.Written(static_cast<size_t>(w), [&](std::vector<uint8_t> &&payload) {
      ev.push_back({Event::Sent, c.id, std::move(payload), {}, 0});
    });
  }
  c.flow.Drained();
  SetWantOut(c, false);
  if (c.closing) Drop(c, ev);
}

void Server::UpdateLoads(std::vector<Event> &ev) {
  if (onLoad == nullptr || loadMark == 0) return;
  const Clock::time_point now = Clock::now();
  for (auto &kv : clients) {
    Client &c = kv.second;
    if (c.fd < 0) continue;
    // A client that takes nothing holds nobody back: the others are served,
    // and it meets the full bound.
    if (const std::optional<bool> up = c.flow.LoadChange(c.fd, c.out.UnsentBytes(), loadMark, now))
      ev.push_back({Event::Load, c.id, {}, {}, *up ? 1u : 0u});
  }
}

void Server::GiveUpThoseTakingNothing(std::vector<Event> &ev) {
  const Clock::time_point now = Clock::now();
  for (auto &kv : clients) {
    Client &c = kv.second;
    if (c.fd < 0 || !c.flow.TakesNothing(c.fd, now, giveUp)) continue;
    SayGone(c, "it has taken nothing sent to it for " + std::to_string(giveUp.count() / 1000) + " s", ev);
    Drop(c, ev);
  }
}

std::optional<Clock::time_point> Server::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto &kv : clients) {
    if (kv.second.fd < 0) continue;
    const std::optional<Clock::time_point> due = kv.second.flow.NextDue(giveUp);
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void Server::Deliver(std::vector<Event> &ev) {
  struct {
    TSrvSendLoadRoutine routine;
    uint32_t mark;
  } load{};
  for (Event &e : ev) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (stopped) break;
      inRoutine = true;
      load = {onLoad, loadMark};
    }
    const void *p = e.data.empty() ? static_cast<const void *>("") : e.data.data();
    switch (e.kind) {
      case Event::Sent:
        if (onSent) onSent(id, e.clientId, p, static_cast<int32_t>(e.data.size()));
        break;
      case Event::Received:
        if (onReceived) onReceived(id, e.clientId, p, static_cast<int32_t>(e.data.size()));
        break;
      case Event::NewClient:
        if (onNewClient) onNewClient(id, e.clientId, e.text.c_str(), e.port);
        break;
      case Event::Gone:
        if (onGone) onGone(id, e.clientId, e.text.c_str(), e.port);
        break;
      case Event::Log:
        if (TSrvLogRoutine log = logRoutine.load()) log(id, e.text.c_str());
        break;
      case Event::Load:
        if (load.routine) load.routine(id, e.clientId, load.mark, static_cast<uint8_t>(e.port));
        break;
    }
    {
      std::lock_guard<std::mutex> lk(m);
      inRoutine = false;
    }
    cv.notify_all();
  }
  ev.clear();
}

void Server::Run() {
  epoll_event events[64];
  std::vector<Event> ev;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (stopped) break;
    }
    std::optional<Clock::time_point> due = admission.ResumeWhenDue();
    {
      std::lock_guard<std::mutex> lk(m);
      const std::optional<Clock::time_point> next = NextDue();
      if (next && (!due || *next < *due)) due = next;
    }
    int timeout = -1;
    if (due) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
    }
    int n = epoll_wait(epollFd, events, 64, timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        Accept(ev);
      } else if (tag == kWakeTag) {
        uint64_t v;
        ssize_t r = read(wakeFd, &v, sizeof v);
        (void)r;
        std::lock_guard<std::mutex> lk(m);
        for (auto &kv : clients) {
          Resume(kv.second, ev);
          Flush(kv.second, ev);
        }
      } else {
        int32_t cid = static_cast<int32_t>(tag - 1);
        auto it = clients.find(cid);  // only this thread adds or erases
        if (it == clients.end() || it->second.fd < 0) continue;
        Client &c = it->second;
        // A client held earlier in this batch is not read; one held is
        // watched only for room to write, and an error there is the write's.
        const uint32_t out = EPOLLOUT | (c.flow.Held() ? EPOLLERR | EPOLLHUP : 0u);
        if (!c.flow.Held() && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))) Read(c, ev);
        if (c.fd >= 0 && (events[i].events & out)) {
          std::lock_guard<std::mutex> lk(m);
          Flush(c, ev);
        }
      }
    }
    {
      std::lock_guard<std::mutex> lk(m);
      UpdateLoads(ev);
      GiveUpThoseTakingNothing(ev);
      for (auto it = clients.begin(); it != clients.end();)
        it = it->second.fd < 0 ? clients.erase(it) : std::next(it);
    }
    Deliver(ev);
  }
  std::lock_guard<std::mutex> lk(m);
  exited = true;
  cv.notify_all();
}

// An ALLOW item that is no address or network makes the text unusable: a
// server never admits more than its owner named.
bool ParseParams(const char *text, sockaddr_in &addr, bool &raw, std::vector<TIPv4Network> &allowed) {
  using paramtext::Trim;
  std::string host;
  raw = false;
  allowed.clear();
  for (const std::string &item : paramtext::Items(text ? text : "")) {
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      const std::string option = Upper(Trim(item.substr(0, eq)));
      const std::string value = Trim(item.substr(eq + 1));
      if (option == "NOTPKT") raw = Upper(value) == "YES";
      if (option == "ALLOW" && !ParseIPv4Network(value, allowed.emplace_back())) return false;
    } else if (host.empty()) {
      host = item;
    }
  }
  if (host.empty()) host = "0.0.0.0";
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  return ResolveIPv4(host, addr.sin_addr);
}

// Under the server mutex. A client whose queue is full is disconnected: it
// would lose messages unnoticed while it stays, and its peer, connecting
// again, reads the state afresh. The I/O thread closes it and says why.
int32_t Queue(Server &s, Client &c, const void *data, int32_t size) {
  if (c.fd < 0 || c.closing || c.overflowed) return SRV_NO_CLIENT;
  uint8_t header[tpkt::kHeaderSize];
  if (!s.raw) tpkt::PutHeader(header, static_cast<size_t>(size) + tpkt::kHeaderSize);
  if (c.out.Push(header, data, static_cast<size_t>(size))) return SRV_OK;
  c.overflowed = true;
  c.out.Clear();
  return SRV_QUEUE_FULL;
}

int32_t CheckSize(const Server &s, const void *data, int32_t size) {
  if (size < 0 || (size > 0 && !data)) return SRV_BAD_SIZE;
  if (!s.raw && size > SRV_MAX_PAYLOAD) return SRV_BAD_SIZE;
  if (s.raw && size == 0) return SRV_BAD_SIZE;
  return SRV_OK;
}

}  // namespace

extern "C" {

int32_t StartTPKTServer(const char *params, uint32_t port, TSrvDataRoutine onSent, TSrvDataRoutine onReceived,
                        TSrvClientRoutine onNewClient, TSrvClientRoutine onClientGone) {
  return StartBoundedTPKTServer(params, port, onSent, onReceived, onNewClient, onClientGone, nullptr);
}

int32_t StartBoundedTPKTServer(const char *params, uint32_t port, TSrvDataRoutine onSent, TSrvDataRoutine onReceived,
                               TSrvClientRoutine onNewClient, TSrvClientRoutine onClientGone,
                               const TSrvBounds *bounds) {
  auto s = std::make_shared<Server>();
  // The caller reads why in errno: closing what was opened must not change it.
  auto fail = [&s](int error) {
    s.reset();
    errno = error;
    return -SRV_BAD_PARAMS;
  };
  sockaddr_in addr{};
  std::vector<TIPv4Network> allowed;
  if (port > 65535 || !ParseParams(params, addr, s->raw, allowed)) return fail(EINVAL);
  if (bounds != nullptr) {
    if (bounds->maxClients < 0 || bounds->spareDescriptors < 0 || bounds->maxUnhandled < 0 ||
        bounds->maxUnhandledBytes < 0)
      return fail(EINVAL);
    s->bounds = *bounds;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));
  s->port = static_cast<uint16_t>(port);
  s->onSent = onSent;
  s->onReceived = onReceived;
  s->onNewClient = onNewClient;
  s->onGone = onClientGone;
  s->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  s->epollFd = epoll_create1(EPOLL_CLOEXEC);
  s->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->listenFd < 0 || s->epollFd < 0 || s->wakeFd < 0) return fail(errno);
  s->admission.Start(s->epollFd, s->listenFd, kListenTag, s->bounds.spareDescriptors, s->bounds.maxClients,
                     std::move(allowed));
  int on = 1;
  setsockopt(s->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s->listenFd, 64) != 0)
    return fail(errno);
  socklen_t length = sizeof addr;
  if (getsockname(s->listenFd, reinterpret_cast<sockaddr *>(&addr), &length) == 0) s->port = ntohs(addr.sin_port);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kListenTag;
  epoll_ctl(s->epollFd, EPOLL_CTL_ADD, s->listenFd, &e);
  e.data.u64 = kWakeTag;
  epoll_ctl(s->epollFd, EPOLL_CTL_ADD, s->wakeFd, &e);
  Servers().Add(s);
  try {
    s->thread = std::thread([keep = s] { keep->Run(); });
  } catch (...) {
    Servers().Take(s->id);
    return fail(EAGAIN);
  }
  return s->id;
}

int32_t SetSendLoadEvent(int32_t serverId, uint32_t mark, TSrvSendLoadRoutine routine) {
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  {
    std::lock_guard<std::mutex> lk(s->m);
    s->onLoad = routine;
    s->loadMark = mark;
    // A new routine starts from nothing reported.
    for (auto &kv : s->clients) kv.second.flow.ForgetLoad();
  }
  s->Wake();
  return SRV_OK;
}

int32_t GetServerPort(int32_t serverId) {
  auto s = Find(serverId);
  return s ? s->port : -SRV_NO_SERVER;
}

int32_t StopTPKTServer(int32_t serverId) {
  std::shared_ptr<Server> s = Servers().Take(serverId);
  if (!s) return SRV_NO_SERVER;
  std::unique_lock<std::mutex> lk(s->m);
  s->stopped = true;
  s->Wake();
  if (s->thread.get_id() == std::this_thread::get_id()) {
    // Inside one of this server's routines: the thread ends after it.
    s->thread.detach();
    return SRV_OK;
  }
  // A running routine may be waiting for our caller: never wait for it.
  // No routine starts once stopped is set.
  s->cv.wait(lk, [&] { return s->exited || s->inRoutine; });
  bool done = s->exited;
  lk.unlock();
  if (done)
    s->thread.join();
  else
    s->thread.detach();
  return SRV_OK;
}

int32_t SendToClient(int32_t serverId, int32_t clientId, const void *data, int32_t size) {
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  if (int32_t rc = CheckSize(*s, data, size)) return rc;
  int32_t rc;
  {
    std::lock_guard<std::mutex> lk(s->m);
    auto it = s->clients.find(clientId);
    rc = it == s->clients.end() ? SRV_NO_CLIENT : Queue(*s, it->second, data, size);
  }
  if (rc == SRV_OK || rc == SRV_QUEUE_FULL) s->Wake();
  return rc;
}

int32_t SendToAll(int32_t serverId, const void *data, int32_t size) {
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  if (int32_t rc = CheckSize(*s, data, size)) return rc;
  {
    std::lock_guard<std::mutex> lk(s->m);
    for (auto &kv : s->clients) Queue(*s, kv.second, data, size);
  }
  s->Wake();
  return SRV_OK;
}

int32_t SendTo(int32_t serverId, const char *host, uint16_t port, const void *data, int32_t size) {
  if (!host) return SRV_BAD_PARAMS;
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  if (int32_t rc = CheckSize(*s, data, size)) return rc;
  int32_t rc = SRV_NO_CLIENT;
  {
    std::lock_guard<std::mutex> lk(s->m);
    for (auto &kv : s->clients)
      if (kv.second.ip == host && kv.second.port == port) {
        rc = Queue(*s, kv.second, data, size);
        break;
      }
  }
  if (rc == SRV_OK || rc == SRV_QUEUE_FULL) s->Wake();
  return rc;
}

int32_t ClientDataHandled(int32_t serverId, int32_t clientId, int32_t size) {
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  bool resume;
  {
    std::lock_guard<std::mutex> lk(s->m);
    auto it = s->clients.find(clientId);
    if (it == s->clients.end() || it->second.fd < 0) return SRV_NO_CLIENT;
    resume = it->second.flow.Handled(size);
  }
  if (resume) s->Wake();
  return SRV_OK;
}

int32_t DisconnectClient(int32_t serverId, int32_t clientId) {
  auto s = Find(serverId);
  if (!s) return SRV_NO_SERVER;
  {
    std::lock_guard<std::mutex> lk(s->m);
    auto it = s->clients.find(clientId);
    if (it == s->clients.end() || it->second.fd < 0 || it->second.closing || it->second.overflowed)
      return SRV_NO_CLIENT;
    it->second.closing = true;
  }
  s->Wake();
  return SRV_OK;
}

void SetLogRoutine(TSrvLogRoutine routine) { logRoutine.store(routine); }

int32_t GetListAccessibleInterfaces(int32_t kind, char *buf, int32_t *size) {
  (void)kind;
  if (!size) return SRV_BAD_PARAMS;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return errno ? errno : SRV_BAD_PARAMS;
  std::string text;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, ip, sizeof ip);
    if (!text.empty()) text += ',';
    text += ip;
  }
  freeifaddrs(list);
  return paramtext::CopyOut(text, buf, size) ? SRV_OK : SRV_BUFFER_TOO_SMALL;
}

}  // extern "C"
