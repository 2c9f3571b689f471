#pragma once

#include <zqf/array/usb/driver/MvTypes.h>

#include <cstddef>
#include <cstdint>

// The supply measurements record of the array's controller (generation 1.1.8 on), 1024 bytes of
// which five little-endian 16-bit words are read:
//   bytes 4-5    temperature: 13-bit two's complement, 0.0625 degrees Celsius per step
//   bytes 6-7    current: 15-bit two's complement, 1.942e-05 per step, times 100
//   bytes 8-9    voltage vcc: 15-bit two's complement, 0.00030518 V per step, plus 2.5 V
//   bytes 10-11  voltage v3: 15-bit two's complement, 0.00030518 V per step
//   bytes 12-13  voltage v4: as v3
// The bits above each number are ignored.
namespace ZqMorvaneMeasurements {

constexpr std::size_t kReplyBytes = 1024;

// The signed number in the bits of `word` below `signBit`, with `signBit` as its sign: with the
// sign set, the negated low bits of -word (so the sign bit alone reads 0).
inline int32_t SignedField(uint16_t word, uint16_t signBit) {
  const int32_t mask = signBit - 1;
  const int32_t value = word;
  return (word & signBit) != 0 ? -((-value) & mask) : value & mask;
}

// Decodes the record at `reply` (kReplyBytes long). Rounding: the current is scaled in double,
// rounded to float, then multiplied by 100 in float; a voltage is the number as a float, scaled
// (and offset) in double, then rounded to float.
inline MvDeviceMeasurements Decode(const uint8_t* reply) {
  auto word = [reply](std::size_t at) { return static_cast<uint16_t>(reply[at] | (reply[at + 1] << 8)); };
  auto volts = [&word](std::size_t at) {
    return static_cast<double>(static_cast<float>(SignedField(word(at), 0x4000))) * 0.00030518;
  };
  MvDeviceMeasurements measurements;
  measurements.temperature = static_cast<float>(SignedField(word(4), 0x1000) * 0.0625);
  measurements.current = static_cast<float>(SignedField(word(6), 0x4000) * 1.942e-05) * 100.0f;
  measurements.voltageVcc = static_cast<float>(volts(8) + 2.5);
  measurements.voltageV3 = static_cast<float>(volts(10));
  measurements.voltageV4 = static_cast<float>(volts(12));
  return measurements;
}

}  // namespace ZqMorvaneMeasurements
