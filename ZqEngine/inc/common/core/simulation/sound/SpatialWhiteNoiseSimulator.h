#pragma once

#include <core/simulation/sound/ChannelDataSimulator.h>
#include <core/simulation/sound/SimulationUnits.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class ArrayConfiguration;

namespace ZqSimulation {

// Noise independent on every channel and white in time, at an RMS level (g = 1.0 is the int16
// full scale). The noise is drawn once into a table of kTableBlocks blocks; each block is a
// window of the table at a random offset. Seeds are fixed, so equal configurations and levels
// give equal blocks. No lock: one caller at a time.
class SpatialWhiteNoiseSimulator : public ChannelDataSimulator {
 public:
  static constexpr int kTableBlocks = 10;

  // Deviates beyond the int16 range (levels above about 105 dB) are saturated at its limits.
  SpatialWhiteNoiseSimulator(std::optional<ZqTimeInterval> duration, std::shared_ptr<const ArrayConfiguration> array,
                             ReferencedLevel level);

  // False from the duration on (with the message "SpatialWhiteNoiseSimulator has no data: %f, %f").
  bool HasNextBlock() override;
  // The same answer without the message.
  bool HasBlockLeft() const;
  // Channels x samples per channel int16 values. Throws std::runtime_error when the
  // configuration's block grew beyond the table's.
  std::shared_ptr<ZqDataBlock> GetNextBlock() override;
  // Moves the time only: the windows after it continue the sequence.
  void Reset(ZqTimeInterval time) override;

  const std::vector<int16_t>& GetTable() const { return mTable; }

 private:
  std::optional<ZqTimeInterval> mDuration;
  ZqTimeInterval mCurrentTime;
  std::shared_ptr<const ArrayConfiguration> mArray;
  std::vector<int16_t> mTable;
  std::minstd_rand mOffsetGenerator{2};
  std::uniform_int_distribution<int32_t> mOffsetDistribution;
  size_t mBlockValues = 0;
};

}  // namespace ZqSimulation
