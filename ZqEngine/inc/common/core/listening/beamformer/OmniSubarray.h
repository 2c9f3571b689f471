#pragma once

#include <core/listening/beamformer/Subarray.h>

#include <atomic>
#include <memory>

// The subarray that passes on one microphone: the first enabled one in element-list order
// (channel 0 when every microphone is disabled), chosen at each steering change. In a group of
// several arrays only the first array's omni subarray is heard; the others deliver silence.
//
// Threads: the steering thread writes the selected channel, an atomic the pulling thread reads.
class OmniSubarray : public Subarray {
 public:
  OmniSubarray(const Beamformer& beamformer, long long index,
               std::shared_ptr<const ArrayConfiguration> arrayConfiguration);
  ~OmniSubarray() override;

  // Nothing to set up.
  void PerformArrayConfigSetup() override;
  // Selects the channel; the point is not used. Throws std::out_of_range when the element list
  // is shorter than the channel count.
  void PerformSteeringConfigSetup(ZqPoint3<float> point) override;
  void Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                int count) override;

  int GetSelectedChannel() const { return mSelectedChannel.load(); }

  // Copies count samples of a channel of a converted float block from its reference offset on;
  // samples the row does not hold are left as they are.
  static void CopyChannel(const AudioProcessingBlock& converted, int channel, float* output, long long count);

 private:
  std::atomic<int> mSelectedChannel{0};
};
