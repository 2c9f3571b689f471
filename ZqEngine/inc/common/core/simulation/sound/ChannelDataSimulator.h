#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class ZqDataBlock;

namespace ZqSimulation {

// A source of simulated array audio: blocks of int16 samples interleaved by time sample (all
// channels of sample 0, then of sample 1, ...), 32767 being the full scale.
class ChannelDataSimulator {
 public:
  virtual ~ChannelDataSimulator() = default;
  virtual bool HasNextBlock() = 0;
  virtual std::shared_ptr<ZqDataBlock> GetNextBlock() = 0;
  // Continues from `time` since the start of the simulation.
  virtual void Reset(ZqTimeInterval time) = 0;
};

// Adds `count` int16 samples of `source` into `target`, saturating at the int16 limits (a sum
// beyond them stays at -32768 or 32767 rather than wrapping round).
void MixSaturating(int16_t* target, const int16_t* source, size_t count);
// target[i] = gain x source[i] + target[i] for `count` int16 samples, computed in double
// precision, truncated toward zero and limited to -32768 ... 32767. `gain` must be finite.
void MixScaledSaturating(int16_t* target, const int16_t* source, double gain, size_t count);

}  // namespace ZqSimulation
