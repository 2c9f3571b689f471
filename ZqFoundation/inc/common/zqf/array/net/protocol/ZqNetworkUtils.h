#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ZqNetworkUtils {

// Six hexadecimal parts separated by ':' or '-' (a run of separators counts as one), their low
// 8 bits stored in order into `destination`. Throws std::invalid_argument
// "ZqNetworkUtils::ParseMacAddress MAC address has invalid format:<text>" unless there are six.
void ParseMacAddress(const std::string& text, uint8_t* destination);

}  // namespace ZqNetworkUtils

// The four octets of a dotted-decimal IPv4 text, first octet first; any other text throws
// std::invalid_argument "Invalid IPv4 address: <text>".
std::array<uint8_t, 4> ParseIPv4Address(const std::string& text);
