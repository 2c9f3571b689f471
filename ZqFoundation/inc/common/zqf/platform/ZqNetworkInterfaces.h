#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One IPv4 address of one of the host's network interfaces; address and netmask in network byte
// order, as the system keeps them.
struct ZqIpv4InterfaceAddress {
  std::string name;
  uint32_t address = 0;
  uint32_t netmask = 0;
};

class ZqNetworkInterfaces {
 public:
  // The host's IPv4 interface addresses in the system's order (getifaddrs), or the list of the
  // live override. Empty when the list cannot be read. Any thread.
  static std::vector<ZqIpv4InterfaceAddress> ListIpv4Addresses();
};

// While it lives, ZqNetworkInterfaces::ListIpv4Addresses returns what `list` gives. One at a
// time: a second while one lives throws std::logic_error
// "ZqScopedNetworkInterfacesOverride: another override is in place".
class ZqScopedNetworkInterfacesOverride {
 public:
  explicit ZqScopedNetworkInterfacesOverride(std::function<std::vector<ZqIpv4InterfaceAddress>()> list);
  ~ZqScopedNetworkInterfacesOverride();
  ZqScopedNetworkInterfacesOverride(const ZqScopedNetworkInterfacesOverride&) = delete;
  ZqScopedNetworkInterfacesOverride& operator=(const ZqScopedNetworkInterfacesOverride&) = delete;
};
