#pragma once

#include <zqf/array/usb/driver/MvTypes.h>

#include <cstdint>

// The request record of an I2C access behind the array's FPGA, 12 bytes, little-endian, followed
// by the data of a write:
//   bytes 0-1   sequence number of a read; 0 for a write
//   bytes 2-3   part id
//   bytes 4-5   instance id
//   bytes 6-9   register address on the I2C device
//   byte  10    address size in bytes (MvDeviceAddressSize)
//   byte  11    data bytes per address (MvDeviceBytesPerAddress)
namespace ZqMorvaneFpgaI2cRecord {

constexpr uint16_t kSize = 12;

// Writes the 12 record bytes at `record`.
inline void Write(uint8_t* record, uint16_t sequence, uint16_t part, uint16_t instance, uint32_t address,
                  MvDeviceAddressSize addressSize, MvDeviceBytesPerAddress bytesPerAddress) {
  auto put16 = [&](int at, uint16_t value) {
    record[at] = static_cast<uint8_t>(value);
    record[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(0, sequence);
  put16(2, part);
  put16(4, instance);
  for (int i = 0; i < 4; ++i) record[6 + i] = static_cast<uint8_t>(address >> (8 * i));
  record[10] = static_cast<uint8_t>(addressSize);
  record[11] = static_cast<uint8_t>(bytesPerAddress);
}

}  // namespace ZqMorvaneFpgaI2cRecord
