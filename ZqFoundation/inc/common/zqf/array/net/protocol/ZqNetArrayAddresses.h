#pragma once

#include <cstdint>
#include <string>

// The host's side of the array network (10.0.0.0 with netmask 255.255.0.0, or 255.255.255.0
// where the host has only that), from ZqNetworkInterfaces. Any thread.

// The address, in network byte order, of the first host interface (not "lo0") whose netmask
// equals `netmask` and whose network equals `network` (dotted texts); with `broadcast`, that
// address with all host bits set. 0xFFFFFFFF when no interface fits or a text is not an IPv4
// address.
uint32_t GetInterfaceAddressOnNetwork(const std::string& network, const std::string& netmask, bool broadcast);

// The host's address, or the broadcast address, on the wide array network, else on the narrow
// one, as dotted text; empty when the host has no interface on either.
std::string GetArrayNetworkHostAddress();
std::string GetArrayNetworkBroadcastAddress();

// The last octet of the host's address on the network, 255 when it has none there.
uint8_t GetHostOctetOnNetwork(const std::string& network, const std::string& netmask);

// Dotted text of an address in network byte order.
std::string ZqIpv4AddressText(uint32_t networkOrderAddress);
