#include <zqf/array/net/protocol/ZqNetworkUtils.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

void ZqNetworkUtils::ParseMacAddress(const std::string& text, uint8_t* destination) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == ':' || c == '-') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.size() != 6) {
    throw std::invalid_argument("ZqNetworkUtils::ParseMacAddress MAC address has invalid format:" + text);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // A part that is not hexadecimal stores 0.
    destination[i] = static_cast<uint8_t>(std::strtoul(parts[i].c_str(), nullptr, 16) & 0xFF);
  }
}

std::array<uint8_t, 4> ParseIPv4Address(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    throw std::invalid_argument("Invalid IPv4 address: " + text);
  }
  std::array<uint8_t, 4> octets{};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
  for (int i = 0; i < 4; ++i) octets[i] = bytes[i];
  return octets;
}
