// A host that can vanish without a word: a network namespace beyond a veth
// pair, whose sockets connect to this process's side of the pair; deleting
// the pair leaves the connections to it open with no FIN or RST ever to come,
// as when a peer's machine is switched off or its cable pulled.
//
// This process (its calling thread, and the children it starts from then on)
// moves into a network of its own, with its own loopback, so that neither the
// pair's addresses nor the namespace's name meet another test's; it moves back
// when the host goes. Needs root and iproute2 (`ip`, `ss`).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/OwnNetwork.h"

class TVanishingHost {
 public:
  // This side's address and the host's, on the pair.
  static constexpr const char* kOwnAddress = "10.77.0.1";
  static constexpr const char* kHostAddress = "10.77.0.2";

  TVanishingHost() : name_("muva-gone-" + std::to_string(getpid()) + "-" + std::to_string(++Count())) {
    if (!network_.Ready()) {
      why_ = network_.Why();
      return;
    }
    made_ = true;
    const std::string pair = "muva-here";
    for (const std::string& command :
         {"netns add " + name_, "link add " + pair + " type veth peer name muva-there netns " + name_,
          "addr add " + std::string(kOwnAddress) + "/30 dev " + pair, "link set " + pair + " up",
          "-n " + name_ + " link set lo up",
          "-n " + name_ + " addr add " + std::string(kHostAddress) + "/30 dev muva-there",
          "-n " + name_ + " link set muva-there up"}) {
      if (!Ip(command)) {
        why_ = "iproute2 cannot make the host (ip " + command + ")";
        return;
      }
    }
    pair_ = pair;
    ready_ = true;
  }
  // The host goes before this side leaves its network.
  ~TVanishingHost() {
    if (made_) Ip("netns del " + name_);
  }
  TVanishingHost(const TVanishingHost&) = delete;
  TVanishingHost& operator=(const TVanishingHost&) = delete;

  bool Ready() const { return ready_; }
  // Why the host could not be made.
  const std::string& Why() const { return why_; }

  // Runs what on a thread in the host's network: the sockets it makes are
  // the host's. False when the thread could not enter it.
  bool InHost(const std::function<void()>& what) const {
    bool entered = false;
    std::thread([&] {
      const int host = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (host < 0) return;
      entered = setns(host, CLONE_NEWNET) == 0;
      close(host);
      if (entered) what();
    }).join();
    return entered;
  }

  // A connection from the host to this side's port; -1 when it fails.
  int Connect(uint16_t port) const {
    int fd = -1;
    InHost([&] {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, kOwnAddress, &to.sin_addr);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        fd = -1;
      }
    });
    return fd;
  }

  // What `ss` shows of this side's connections to the host, one line each
  // with its timer.
  std::string Connections() const {
    std::string text;
    FILE* ss = popen(("ss -tnoH state established dst " + std::string(kHostAddress) + " 2>&1").c_str(), "r");
    if (ss == nullptr) return text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, ss)) > 0;) text.append(chunk, got);
    pclose(ss);
    return text;
  }

  // The pair is deleted: nothing more passes either way, and nobody is told.
  bool Vanish() {
    if (pair_.empty()) return false;
    const bool gone = Ip("link del " + pair_);
    if (gone) pair_.clear();
    return gone;
  }

 private:
  static bool Ip(const std::string& args) { return TOwnNetwork::Ip(args); }
  static std::atomic<int>& Count() {
    static std::atomic<int> count{0};
    return count;
  }

  TOwnNetwork network_;
  std::string name_, why_, pair_;
  bool made_ = false, ready_ = false;
};
