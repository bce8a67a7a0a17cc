/*
 * Resolves a host to one IPv4 address and compares it with the machine's own addresses or with a
 * single listening address. Both public functions resolve anew on each call, so the answer for a
 * name can change between calls.
 */
#include "platform/LocalHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/Networks.h"
#include "base/Resolve.h"
#include "platform/Strings.h"

namespace {

bool IsInterfaceAddress(in_addr address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface may have no address at all, and the cast below fits AF_INET entries only.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
  }
  freeifaddrs(list);
  return found;
}

// Where the link library would connect for host (which it trims), in host
// order; nothing when it could not.
std::optional<uint32_t> ResolvedAddress(std::string_view host) {
  const std::string name = Trim(host);
  in_addr address{};
  if (name.empty() || !ResolveIPv4(name, address)) return std::nullopt;
  return ntohl(address.s_addr);
}

}  // namespace

bool IsLocalHost(std::string_view host) {
  const std::optional<uint32_t> address = ResolvedAddress(host);
  if (!address) return false;
  return (*address >> 24) == 127 || *address == INADDR_ANY || IsInterfaceAddress(in_addr{htonl(*address)});
}

bool ReachesLocalServer(std::string_view host, std::string_view listenAddress) {
  uint32_t listening = 0;
  if (!ParseIPv4Address(Trim(listenAddress), listening) || listening == INADDR_ANY) return IsLocalHost(host);
  const std::optional<uint32_t> address = ResolvedAddress(host);
  return address && (*address == listening || *address == INADDR_ANY);
}
