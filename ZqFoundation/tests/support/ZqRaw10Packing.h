#pragma once

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zqtest {

// Packs 10-bit samples as Raw10: per 4 samples their upper 8 bits, then a byte of their two
// low bits each (sample k in bits 2k and 2k+1). The sample count is a multiple of 4.
inline std::shared_ptr<ZqHeapDataBlock> PackRaw10(const std::vector<uint16_t>& samples) {
  auto block = ZqHeapDataBlock::Create(samples.size() * 5 / 4);
  auto* out = static_cast<uint8_t*>(block->Data());
  for (size_t i = 0; i < samples.size(); i += 4) {
    uint8_t low = 0;
    for (size_t k = 0; k < 4; ++k) {
      out[k] = static_cast<uint8_t>(samples[i + k] >> 2);
      low = static_cast<uint8_t>(low | ((samples[i + k] & 3) << (2 * k)));
    }
    out[4] = low;
    out += 5;
  }
  return block;
}

}  // namespace zqtest
