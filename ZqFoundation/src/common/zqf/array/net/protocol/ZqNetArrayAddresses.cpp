#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>

#include <zqf/platform/ZqNetworkInterfaces.h>

#include <arpa/inet.h>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool ParseAddress(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

std::string LookUp(bool broadcast) {
  for (const char* netmask : {"255.255.0.0", "255.255.255.0"}) {
    const uint32_t address = GetInterfaceAddressOnNetwork("10.0.0.0", netmask, broadcast);
    if (address != kNone) return ZqIpv4AddressText(address);
  }
  return "";
}

}  // namespace

uint32_t GetInterfaceAddressOnNetwork(const std::string& network, const std::string& netmask, bool broadcast) {
  uint32_t wantedNetwork = 0;
  uint32_t wantedNetmask = 0;
  if (!ParseAddress(network, &wantedNetwork) || !ParseAddress(netmask, &wantedNetmask)) return kNone;
  for (const ZqIpv4InterfaceAddress& entry : ZqNetworkInterfaces::ListIpv4Addresses()) {
    if (entry.name == "lo0" || entry.netmask != wantedNetmask) continue;
    if ((entry.address & entry.netmask) != wantedNetwork) continue;
    // Every kept entry has the same netmask, so the first one is the one with the smallest.
    return broadcast ? (entry.address | ~entry.netmask) : entry.address;
  }
  return kNone;
}

std::string GetArrayNetworkHostAddress() { return LookUp(false); }

std::string GetArrayNetworkBroadcastAddress() { return LookUp(true); }

uint8_t GetHostOctetOnNetwork(const std::string& network, const std::string& netmask) {
  const uint32_t address = ntohl(GetInterfaceAddressOnNetwork(network, netmask, false));
  return static_cast<uint8_t>(address & 0xFFu);
}

std::string ZqIpv4AddressText(uint32_t networkOrderAddress) {
  in_addr address{};
  address.s_addr = networkOrderAddress;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}
