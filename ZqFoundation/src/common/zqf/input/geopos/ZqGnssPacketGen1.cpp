#include <zqf/input/geopos/ZqGnssPacketGen1.h>

#include <cstring>

std::vector<uint8_t> ZqGnssPacketGen1::SatelliteVisibilityWrapperPacket::GetBytes() const {
  std::vector<uint8_t> bytes(2 + satellites.size() * sizeof(SatelliteEntry));
  bytes[0] = count;
  bytes[1] = usedCount;
  if (!satellites.empty()) {
    std::memcpy(bytes.data() + 2, satellites.data(), satellites.size() * sizeof(SatelliteEntry));
  }
  return bytes;
}
