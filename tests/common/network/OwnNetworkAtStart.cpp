// Linked into every test executable: run as root, the process takes a
// network of its own before main, so that tests side by side (ctest -j, two
// checkouts, three runs at once) never meet on a port: the players' fixed
// stream ports and the port server's default above all. Its range of local
// ports is the kernel's default, with the players' ports reserved, so that
// none of the test's own outgoing connections takes one of them. Where the
// machine allows no namespace the test runs in the machine's network, and
// ctest's resource locks keep the users of fixed ports apart.
// MUVA_TEST_MACHINE_NETWORK=1 keeps the machine's network (to watch a test
// with tools from outside).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/common/OwnNetwork.h"

namespace {

bool TakeOwnNetwork() {
  const char* keep = std::getenv("MUVA_TEST_MACHINE_NETWORK");
  if (keep != nullptr && std::string(keep) == "1") return false;
  const int machine = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  std::string why;
  bool moved = false;
  const bool ready = EnterNewNetwork(&why, &moved);
  // A network without its loopback serves no test: back to the machine's.
  if (moved && !ready && machine >= 0) setns(machine, CLONE_NEWNET);
  if (machine >= 0) close(machine);
  if (!ready) return false;
  if (std::FILE* reserved = std::fopen("/proc/sys/net/ipv4/ip_local_reserved_ports", "w")) {
    std::fputs("33279-33790", reserved);
    std::fclose(reserved);
  }
  return true;
}

[[maybe_unused]] const bool kOwnNetwork = TakeOwnNetwork();

}  // namespace
