#include <core/stream/block/TransposedFloatCache.h>

#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Converted blocks come and go once per audio period, at the same few sizes. Memory of that size
// handed back to the allocator tends to go back to the system, and every period would then fault
// fresh pages in; the memory of released blocks serves the next conversions instead.
class RecycledBlocks {
 public:
  static constexpr uint64_t kSmallest = 64 * 1024;     // smaller blocks come from the heap as usual
  static constexpr uint64_t kKept = 32 * 1024 * 1024;  // bytes kept at most; the oldest go first

  std::shared_ptr<ZqHeapDataBlock> Take(uint64_t bytes) {
    if (bytes < kSmallest) {
      return ZqHeapDataBlock::Create(bytes);
    }
    std::unique_ptr<ZqHeapDataBlock> block;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The newest first: its memory is the likeliest to be in a cache still.
      for (auto it = mFree.rbegin(); it != mFree.rend(); ++it) {
        if ((*it)->Size() == bytes) {
          block = std::move(*it);
          mFree.erase(std::next(it).base());
          mFreeBytes -= bytes;
          break;
        }
      }
    }
    if (!block) {
      block = std::make_unique<ZqHeapDataBlock>(bytes, std::nullopt);
    }
    return std::shared_ptr<ZqHeapDataBlock>(block.release(), [this](ZqHeapDataBlock* released) { Give(released); });
  }

 private:
  void Give(ZqHeapDataBlock* released) noexcept {
    std::unique_ptr<ZqHeapDataBlock> block(released);
    const uint64_t bytes = block->Size();
    std::lock_guard<std::mutex> lock(mMutex);
    try {
      mFree.push_back(std::move(block));
    } catch (...) {
      return;  // no room for the entry: the block goes back to the heap
    }
    mFreeBytes += bytes;
    while (mFreeBytes > kKept) {
      mFreeBytes -= mFree.front()->Size();
      mFree.erase(mFree.begin());
    }
  }

  std::mutex mMutex;
  std::vector<std::unique_ptr<ZqHeapDataBlock>> mFree;  // oldest first
  uint64_t mFreeBytes = 0;
};

// Never destroyed: converted blocks may be released while the program's statics go.
RecycledBlocks& Recycler() {
  static auto* recycler = new RecycledBlocks;
  return *recycler;
}

}  // namespace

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
  const Source input = source();
  if (input.channels < 0 || input.samplesPerChannel < 0) {
    throw std::runtime_error("Transposed float data: negative channel count " + std::to_string(input.channels) +
                             " or samples per channel " + std::to_string(input.samplesPerChannel));
  }
  const uint64_t sampleCount = uint64_t(input.channels) * uint64_t(input.samplesPerChannel);
  const uint64_t sampleBytes = input.samples ? input.samples->Size() : 0;
  // The samples come from a decoder or a peer; never read past what they hold.
  if (sampleBytes < sampleCount * sizeof(int16_t)) {
    throw std::runtime_error("Transposed float data: the samples hold " + std::to_string(sampleBytes) +
                             " bytes, fewer than the " + std::to_string(sampleCount * sizeof(int16_t)) + " of " +
                             std::to_string(input.channels) + " channels x " + std::to_string(input.samplesPerChannel) +
                             " samples");
  }
  const uint64_t floatCount = sampleCount * uint64_t(paddingFactor);
  auto block = Recycler().Take(floatCount * sizeof(float));
  if (floatCount > 0) {
    const float scale = static_cast<float>(paddingFactor) * 0.000030517578125f;
    ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(
        static_cast<float*>(block->Data()), int64_t(input.samplesPerChannel) * paddingFactor,
        static_cast<const int16_t*>(input.samples->Data()), scale, uint64_t(input.samplesPerChannel),
        uint64_t(input.channels), paddingFactor, parallel);
  }
  slot.block = std::move(block);
  return slot.block;
}
