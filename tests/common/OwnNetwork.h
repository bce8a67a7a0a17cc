// A network of the test's own: the calling thread, and the children it starts
// from then on, move into a new network namespace whose loopback is up, and
// move back when the object goes. Addresses, routes and ports made there meet
// no other test's. Needs root; iproute2 (`ip`) for what a test sets up there.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// Moves the calling thread into a new network namespace and brings its
// loopback up; false with the reason when the machine does not allow it
// (not root, no namespaces). Threads started earlier stay where they were.
// *moved: whether the thread left its network (also when the loopback failed).
inline bool EnterNewNetwork(std::string* why, bool* moved = nullptr) {
  if (moved != nullptr) *moved = false;
  if (geteuid() != 0) {
    *why = "a network namespace needs root";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no network namespace of the test's own: ") + std::strerror(errno);
    return false;
  }
  if (moved != nullptr) *moved = true;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
  if (!up) *why = std::string("the loopback of the new network does not come up: ") + std::strerror(errno);
  if (s >= 0) close(s);
  return up;
}

class TOwnNetwork {
 public:
  TOwnNetwork() {
    ownNetwork_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ownNetwork_ < 0) {
      why_ = std::string("the network in use cannot be kept: ") + std::strerror(errno);
      return;
    }
    ready_ = EnterNewNetwork(&why_, &moved_);
  }
  ~TOwnNetwork() {
    if (moved_) setns(ownNetwork_, CLONE_NEWNET);
    if (ownNetwork_ >= 0) close(ownNetwork_);
  }
  TOwnNetwork(const TOwnNetwork&) = delete;
  TOwnNetwork& operator=(const TOwnNetwork&) = delete;

  bool Ready() const { return ready_; }
  // Why the network could not be made.
  const std::string& Why() const { return why_; }

  // Runs `ip args` in the current network; true when it succeeded.
  static bool Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  std::string why_;
  int ownNetwork_ = -1;
  bool moved_ = false, ready_ = false;
};
