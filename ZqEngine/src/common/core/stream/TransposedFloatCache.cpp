/*
 * Turns 16-bit samples into scaled, transposed floats and keeps one finished block per padding
 * factor. Get checks the factor, locks that factor's slot and calls the source callback only when
 * the slot is empty. Requests for different factors hold different locks, while requests for the
 * same one wait and share the result.
 */
#include <core/stream/TransposedFloatCache.h>

#include <core/dsp/ZqInt16CopyKernels.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <stdexcept>
#include <string>

std::shared_ptr<const ZqDataBlock> TransposedFloatCache::Get(int paddingFactor, bool parallel,
                                                             const std::function<Source()>& source) const {
  if (paddingFactor < 1 || paddingFactor > static_cast<int>(mSlots.size())) {
    throw std::out_of_range("array::at");
  }
  Slot& slot = mSlots[static_cast<size_t>(paddingFactor - 1)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.block) {
    return slot.block;
  }
  // If this or a later step throws, the slot stays empty and the next call tries again.
  const Source input = source();
  if (input.channels < 0 || input.samplesPerChannel < 0) {
    throw std::runtime_error("Transposed float data: negative channel count " + std::to_string(input.channels) +
                             " or samples per channel " + std::to_string(input.samplesPerChannel));
  }
  const uint64_t sampleCount = uint64_t(input.channels) * uint64_t(input.samplesPerChannel);
  // Missing samples count as 0 bytes, which passes the size check only when the sample count is 0
  // too.
  const uint64_t sampleBytes = input.samples ? input.samples->Size() : 0;
  // The samples come from a decoder or a peer; never read past what they hold.
  if (sampleBytes < sampleCount * sizeof(int16_t)) {
    throw std::runtime_error("Transposed float data: the samples hold " + std::to_string(sampleBytes) +
                             " bytes, fewer than the " + std::to_string(sampleCount * sizeof(int16_t)) + " of " +
                             std::to_string(input.channels) + " channels x " +
                             std::to_string(input.samplesPerChannel) + " samples");
  }
  const uint64_t floatCount = sampleCount * uint64_t(paddingFactor);
  auto block = ZqHeapDataBlock::Create(floatCount * sizeof(float));
  if (floatCount > 0) {
    // The scale is paddingFactor / 32768: with factor 2, a sample of 16384 times the scale gives
    // 1.0.
    const float scale = static_cast<float>(paddingFactor) * 0.000030517578125f;
    ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(
        static_cast<float*>(block->Data()), int64_t(input.samplesPerChannel) * paddingFactor,
        static_cast<const int16_t*>(input.samples->Data()), scale, uint64_t(input.samplesPerChannel),
        uint64_t(input.channels), paddingFactor, parallel);
  }
  slot.block = std::move(block);
  return slot.block;
}
