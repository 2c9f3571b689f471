#pragma once

#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/listening/beamformer/Subarray.h>

#include <zqf/math/linear/ZqVector.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The time-domain subarray: the buffer block is converted to channel rows at the pad rate
// (beamformer upsampling factor U x interpolation factor I, by zero insertion), each summed
// channel is read at its own steering offset and added with its element weight. With I >= 2 the
// sum is formed on the finer grid and brought back to the beamformer rate through a kernel of
// five convolved boxcars. With a pad factor of 2, 4 or 8 the rows are read unpadded and each
// channel is added only at the pad-rate samples that are not zero; the sums are the same.
//
// A read window is kept inside its row: an offset is clamped to the range whose window fits the
// three periods of the block (the steering check admits up to one pad sample short of a period
// more, and the interpolating path also reads the kernel's length before the offset).
//
// Threads: steering and beamforming hold the steering mutex for their whole work on weights,
// map and offsets; the conversion runs before the lock.
class DelayAndSum : public Subarray {
 public:
  DelayAndSum(const Beamformer& beamformer, long long index, const SubarrayConfiguration& configuration,
              std::shared_ptr<const ArrayConfiguration> arrayConfiguration);
  ~DelayAndSum() override;

  // The boxcar of I taps convolved with itself four times: 5 (I - 1) + 1 taps summing to 1.
  static ZqVector<float> MakeInterpolationKernel(int interpolationFactor);

  // One weight per channel from the configuration (zero and NaN weights are left at 0).
  void PerformArrayConfigSetup() override;
  // Throws std::runtime_error (weights not set up for the current channel count) or
  // std::invalid_argument (channel outside the array).
  void SetSubarrayElementWeight(int channel, float weight);
  // Takes over the beamformer's offsets and enters every channel whose offset is inside the
  // buffer and whose microphone is enabled (or the only weighted one) into the summed set.
  void PerformSteeringConfigSetup(ZqPoint3<float> point) override;
  void Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                int count) override;

  // Copies for inspection.
  std::map<int, float> GetActiveChannels() const;
  std::vector<int> GetSteeringOffsets() const;
  const ZqVector<float>& GetInterpolationKernel() const { return mKernel; }
  int GetPadFactor() const { return mPadFactor; }

  // The converted rows of one stream data block of the input: one row of rowLength floats per
  // channel, or no data for a gap.
  struct EntryRows {
    const float* data = nullptr;
    long long rowLength = 0;
  };

 private:
  const SubarrayConfiguration mConfiguration;
  const int mInterpolationFactor;
  const int mPadFactor;
  const ZqVector<float> mKernel;

  mutable std::mutex mSteeringMutex;
  std::shared_ptr<std::vector<float>> mElementWeights;
  std::vector<int> mSteeringOffsets;
  // The summed channels in ascending order, with their weights and offsets.
  struct Tap {
    int channel;
    float weight;
    int offset;
  };
  std::vector<Tap> mTaps;

  // Kept from block to block so that a steady stream allocates nothing here. Used only by
  // Beamform, which one thread at a time runs.
  std::vector<std::shared_ptr<const ZqDataBlock>> mEntryBlocks;
  std::vector<EntryRows> mEntries;
  std::vector<float> mSum;
  std::vector<float> mPhases;

  // The channels' stretches queued for one row of sums, in the order they are added: each as
  // the pieces it reads (sum indices [begin, end) from data on), ascending.
  struct StretchPiece {
    long long begin;
    long long end;
    const float* data;
  };
  struct QueuedStretch {
    size_t firstPiece;
    size_t lastPiece;
    float weight;
  };
  void QueueStretch(long long span, int channel, long long start, long long count, float weight);
  // Adds the queued stretches to sum as one scale-and-add each in the queue's order would, and
  // empties the queue.
  void AddQueuedStretches(float* sum);
  void ReportQueuedStretches(float* sum) const;
  std::vector<StretchPiece> mPieces;
  std::vector<QueuedStretch> mQueued;
  // Where each tap's window starts in the joined rows, and the phase it adds to.
  std::vector<std::pair<long long, long long>> mTapStarts;
};
