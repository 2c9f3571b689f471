#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>

class ZqDataBlock;

// The transposed, zero-padded float forms of one block of interleaved 16-bit samples, one
// slot per padding factor 1 to 8, each computed once under its own mutex.
class TransposedFloatCache {
 public:
  // What a conversion reads: the counts and the interleaved samples.
  struct Source {
    int channels = 0;
    int samplesPerChannel = 0;
    std::shared_ptr<const ZqDataBlock> samples;
  };

  // The float block for the factor: channels rows of samplesPerChannel * factor floats, sample
  // n of channel c at row c, column n * factor, scaled by factor * 2^-15, zeros between. The
  // source is asked only when the slot is empty, under the slot's mutex. Throws
  // std::out_of_range "array::at" for a factor outside 1 to 8, the source's errors, and
  // std::runtime_error when the counts are negative or the samples hold fewer than
  // channels * samplesPerChannel * 2 bytes; nothing is cached then.
  std::shared_ptr<const ZqDataBlock> Get(int paddingFactor, bool parallel, const std::function<Source()>& source) const;

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<const ZqDataBlock> block;
  };
  mutable std::array<Slot, 8> mSlots;
};
