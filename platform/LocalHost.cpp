#include "platform/LocalHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

#include "platform/Networks.h"
#include "platform/Strings.h"

namespace {

bool IsInterfaceAddress(in_addr address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool IsLocalHost(std::string_view host) {
  const std::string name = Trim(host);
  if (SameText(name, "localhost")) return true;
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
  const uint32_t value = ntohl(address.s_addr);
  return (value >> 24) == 127 || value == INADDR_ANY || IsInterfaceAddress(address);
}

bool ReachesLocalServer(std::string_view host, std::string_view listenAddress) {
  uint32_t listening = 0;
  if (!ParseIPv4Address(Trim(listenAddress), listening) || listening == INADDR_ANY) return IsLocalHost(host);
  const std::string name = Trim(host);
  uint32_t address = 0;
  if (SameText(name, "localhost")) address = INADDR_LOOPBACK;
  else if (!ParseIPv4Address(name, address)) return false;
  return address == listening || address == INADDR_ANY;
}
