#include "zqf/network/udp/ZqIpv4Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>

namespace zqf::udp {

namespace {

std::string Dotted(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return "0.0.0.0";
  const auto value = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                value & 0xFF);
  return text;
}

}  // namespace

std::vector<Ipv4InterfaceAddress> ListIpv4Interfaces() {
  std::vector<Ipv4InterfaceAddress> list;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return list;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const std::string address = Dotted(entry->ifa_addr);
    if (address == "0.0.0.0") continue;
    list.push_back({entry->ifa_name, address, Dotted(entry->ifa_netmask), Dotted(entry->ifa_ifu.ifu_broadaddr)});
  }
  ::freeifaddrs(interfaces);
  return list;
}

}  // namespace zqf::udp
