#pragma once

// The flash geometry of the production device and the block-protection masks of its regions:
// the dynamic region (firmware, below kStaticRegionStart), the static region (configuration, from
// kStaticRegionStart to the top) and the whole chip.

#include <cstdint>

namespace ZqMorvaneProductionFlash {

constexpr uint32_t kFlashBytes = 0x800000;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kSectorCount = kFlashBytes / kSectorBytes;
constexpr uint32_t kStaticRegionStart = 0x700000;
constexpr uint32_t kFirstStaticSector = kStaticRegionStart / kSectorBytes;

// The protection bits that cover each region; a set bit of the 18-byte protection register
// under a mask bit locks part of the region.
constexpr unsigned char kDynamicRegionMask[18] = {0x00, 0x55, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned char kStaticRegionMask[18] = {0x55, 0x00, 0xBF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned char kWholeChipMask[18] = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace ZqMorvaneProductionFlash
