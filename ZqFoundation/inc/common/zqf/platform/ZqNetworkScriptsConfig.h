#pragma once

#include <zqf/platform/ZqNetworkController.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ZqNetworkUtils {

// How a network-scripts interface file has its interface configured (its BOOTPROTO). The numbers
// are stable: 1 is DHCP, 3 link-local, and 0 and 2 take the file's address, mask, gateway and DNS
// server.
enum class BootProtocol : int { None = 0, Dhcp = 1, Static = 2, LinkLocal = 3 };

// The settings of a network-scripts interface file ("ifcfg-<interface>") that an ethernet port's
// settings are made of; each empty when the file does not give it.
struct NetworkScriptsConfig {
  std::optional<BootProtocol> bootProtocol;
  std::optional<ZqIpv4Address> ipAddress;
  std::optional<ZqIpv4Address> netmask;
  std::optional<ZqIpv4Address> gateway;
  std::optional<ZqIpv4Address> dnsServer;
};

// Reads the text of an interface file: lines of KEY=VALUE as the shell reads them (a value in
// single or double quotes, or up to a blank; "#" begins a comment), of which BOOTPROTO ("none",
// "dhcp", "static" or "autoip", in any case), IPADDR, NETMASK (or PREFIX, a length from 0 to 32,
// when there is no NETMASK), GATEWAY and DNS1 count; other keys and lines are passed over, and the
// last of a key counts. Throws std::invalid_argument "Unsupported bootproto value" for any other
// BOOTPROTO, "Invalid IPv4 address: <text>" for an address that is not dotted decimal, and
// "Invalid prefix length" for a PREFIX out of range.
NetworkScriptsConfig ParseNetworkScriptsConfig(const std::string& text);
// The same of a file; throws ZqException "Cannot read network-scripts file <path>" (kind NotFound
// or Io) when it cannot be read.
NetworkScriptsConfig ReadNetworkScriptsConfig(const std::filesystem::path& path);

}  // namespace ZqNetworkUtils
