#pragma once
// Who a server takes in. A newcomer from outside the networks its owner
// allows is closed before anything else is done with it, so it costs no
// place; its line comes at most once a second, with the count so far. A
// newcomer waits in the listener's queue while
// taking it would leave no more descriptors free than the process keeps to
// spare, or while accept fails for want of one: the listener then leaves the
// poll set until a retry is due (at once when a client goes). A newcomer
// beyond the client bound is closed. Each wait and each refusal is logged
// once, until it ends. I/O thread only.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Networks.h"

namespace srvtpkt {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one line of the server's log.
  using LogLine = std::function<void(const std::string &)>;

  Admission() = default;
  Admission(const Admission &) = delete;
  Admission &operator=(const Admission &) = delete;
  ~Admission();

  // Before the server's first turn: the poll set and the listener (with its
  // tag there) that leaves it while newcomers wait, the descriptors to spare
  // and the client bound (0: none), the networks clients are taken from
  // (none: any). Takes a descriptor of its own, given up in a shortage so
  // that its one log line can be written.
  void Start(int epollFd, int listenFd, uint64_t listenTag, int32_t spareDescriptors, int32_t maxClients,
             std::vector<TIPv4Network> allowed);

  // A newcomer waits: whether it may be taken in now; false leaves it
  // waiting, the listener paused.
  bool RoomToAccept(const LogLine &log);
  // accept failed with error (no descriptor to be had): newcomers wait.
  void AcceptFailed(int error, const LogLine &log);
  // Every waiting newcomer is in: none waits for descriptors, and a
  // descriptor to spare ends a shortage.
  void AllAccepted();
  // True when the newcomer fd (from from) was closed, being from none of the
  // allowed networks.
  bool RefusedByList(int fd, const sockaddr_in &from, const LogLine &log);
  // True when the newcomer fd (from from) was closed at the client bound;
  // liveClients counts the connected clients, asked only under a bound.
  bool RefusedAtBound(int fd, const sockaddr_in &from, const std::function<size_t()> &liveClients,
                      const LogLine &log);
  // A client went: a descriptor and a place are free.
  void ClientGone();
  // At each turn of the loop: a paused listener is resumed once its retry is
  // due; until then, when that is.
  std::optional<Clock::time_point> ResumeWhenDue();

 private:
  void PauseListener();

  int epollFd_ = -1, listenFd_ = -1;
  uint64_t listenTag_ = 0;
  int32_t spareDescriptors_ = 0, maxClients_ = 0;
  // While accept fails the listener is out of the poll set until retryAt_,
  // since its waiting newcomer would report it again at once. The spare
  // descriptor is given up then, so that the one log line of the shortage
  // can be written; the shortage ends when the spare is had back.
  int spareFd_ = -1;
  bool paused_ = false;
  bool shortage_ = false;
  Clock::time_point retryAt_;
  // A newcomer was closed at the client bound since the server was last
  // below it; newcomers have waited for descriptors to spare since no
  // newcomer last waited.
  bool full_ = false;
  bool spareShort_ = false;
  std::vector<TIPv4Network> allowed_;
  // Newcomers refused for their address, and when the last line said so.
  uint64_t refused_ = 0;
  std::optional<Clock::time_point> refusalLine_;
};

}  // namespace srvtpkt
