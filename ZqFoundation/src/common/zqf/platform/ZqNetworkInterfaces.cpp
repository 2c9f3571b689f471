#include <zqf/platform/ZqNetworkInterfaces.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <stdexcept>

namespace {

std::mutex gOverrideMutex;
std::function<std::vector<ZqIpv4InterfaceAddress>()> gInterfacesOverride;

std::vector<ZqIpv4InterfaceAddress> ListSystemAddresses() {
  std::vector<ZqIpv4InterfaceAddress> list;
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return list;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    ZqIpv4InterfaceAddress item;
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    if (entry->ifa_netmask != nullptr) {
      item.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
    }
    list.push_back(std::move(item));
  }
  freeifaddrs(first);
  return list;
}

}  // namespace

std::vector<ZqIpv4InterfaceAddress> ZqNetworkInterfaces::ListIpv4Addresses() {
  std::function<std::vector<ZqIpv4InterfaceAddress>()> list;
  {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    list = gInterfacesOverride;
  }
  return list ? list() : ListSystemAddresses();
}

ZqScopedNetworkInterfacesOverride::ZqScopedNetworkInterfacesOverride(
    std::function<std::vector<ZqIpv4InterfaceAddress>()> list) {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  if (gInterfacesOverride) throw std::logic_error("ZqScopedNetworkInterfacesOverride: another override is in place");
  gInterfacesOverride = std::move(list);
}

ZqScopedNetworkInterfacesOverride::~ZqScopedNetworkInterfacesOverride() {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  gInterfacesOverride = nullptr;
}
