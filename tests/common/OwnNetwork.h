// A network of the test's own: the calling thread, and the children it starts
// from then on, move into a new network namespace whose loopback is up, and
// move back when the object goes. Addresses, routes and ports made there meet
// no other test's. Needs root and iproute2 (`ip`).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

class TOwnNetwork {
 public:
  TOwnNetwork() {
    if (geteuid() != 0) {
      why_ = "a network namespace needs root";
      return;
    }
    ownNetwork_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ownNetwork_ < 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("no network namespace of the test's own: ") + std::strerror(errno);
      return;
    }
    moved_ = true;
    ready_ = Ip("link set lo up");
    if (!ready_) why_ = "iproute2 cannot set up the loopback (ip link set lo up)";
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
