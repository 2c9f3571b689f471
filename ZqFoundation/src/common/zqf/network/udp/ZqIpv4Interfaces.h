#pragma once

#include <string>
#include <vector>

namespace zqf::udp {

// One IPv4 address of a local interface, texts in "%u.%u.%u.%u" form ("0.0.0.0" where the entry
// has none).
struct Ipv4InterfaceAddress {
  std::string name;
  std::string address;
  std::string netmask;
  std::string broadcast;  // or the peer's address of a point-to-point link
};

// Every IPv4 address of the host's interfaces other than 0.0.0.0, loop-back included, in the
// system's order (getifaddrs); empty when the list cannot be read.
std::vector<Ipv4InterfaceAddress> ListIpv4Interfaces();

}  // namespace zqf::udp
