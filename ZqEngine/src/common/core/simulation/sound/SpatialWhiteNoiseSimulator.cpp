#include <core/simulation/sound/SpatialWhiteNoiseSimulator.h>

#include <core/array/ArrayConfiguration.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ZqSimulation {

namespace {

size_t BlockValues(const ArrayConfiguration& array) {
  return size_t(array.GetNumberOfChannels()) * size_t(array.GetSamplesPerChannel());
}

}  // namespace

SpatialWhiteNoiseSimulator::SpatialWhiteNoiseSimulator(std::optional<ZqTimeInterval> duration,
                                                       std::shared_ptr<const ArrayConfiguration> array,
                                                       ReferencedLevel level)
    : mDuration(duration), mArray(std::move(array)), mBlockValues(BlockValues(*mArray)) {
  std::minstd_rand generator(1);
  std::normal_distribution<double> normal(0.0, 32767.0 * level.AmplitudeValue());
  mTable.resize(kTableBlocks * mBlockValues);
  for (auto& value : mTable) {
    const double deviate = std::trunc(normal(generator));
    value = int16_t(std::clamp(deviate, -32768.0, 32767.0));
  }
  mOffsetDistribution = std::uniform_int_distribution<int32_t>(0, int32_t(mBlockValues * (kTableBlocks - 1)));
}

bool SpatialWhiteNoiseSimulator::HasBlockLeft() const {
  return !mDuration || mCurrentTime.GetNanoSeconds() < mDuration->GetNanoSeconds();
}

bool SpatialWhiteNoiseSimulator::HasNextBlock() {
  if (HasBlockLeft()) {
    return true;
  }
  ZqPrintMessage("SpatialWhiteNoiseSimulator has no data: %f, %f", mCurrentTime.GetSeconds(), mDuration->GetSeconds());
  return false;
}

std::shared_ptr<ZqDataBlock> SpatialWhiteNoiseSimulator::GetNextBlock() {
  const size_t offset = size_t(mOffsetDistribution(mOffsetGenerator));
  const size_t count = BlockValues(*mArray);
  // The table holds windows of the block size of construction only.
  if (count > mBlockValues) {
    throw std::runtime_error(
        "virtual std::shared_ptr<ZqDataBlock> ZqSimulation::SpatialWhiteNoiseSimulator::GetNextBlock(): block "
        "size grew beyond the noise table");
  }
  auto block = ZqHeapDataBlock::Create(count * sizeof(int16_t));
  std::memcpy(block->Data(), mTable.data() + offset, count * sizeof(int16_t));
  mCurrentTime += ZqTimeInterval::Seconds(double(mArray->GetSamplesPerChannel()) / mArray->GetArraySampleRate());
  return block;
}

void SpatialWhiteNoiseSimulator::Reset(ZqTimeInterval time) { mCurrentTime = time; }

}  // namespace ZqSimulation
