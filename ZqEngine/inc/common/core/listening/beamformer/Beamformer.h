#pragma once

#include <core/audio/mixing/MixingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class AudioEffect;
class AudioEndpoint;
class BeamformerBuffer;
class BeamformingConfiguration;
class Subarray;

enum class BeamformerType : int32_t { Focused = 0, VirtualOmni = 1 };

// The listening node of one array of an array group: one subarray per subarray of the
// beamforming configuration at the array's beamformer sample rate, each fed from the array's
// beamformer buffer; the mix of their outputs is brought to the endpoint's processing rate by an
// upsampler, an antialiasing filter and a downsampler at the front of the mono effects list. It
// computes the steering delays of every microphone for the focal point, sound speed and array
// placement and hands them to the subarrays.
//
// A VirtualOmni node uses the "simple-live-audio" configuration and reads the microphones with
// the negated steering offsets of the virtual omnidirectional element of the group: each channel
// is delayed by its extra path to that element instead of advanced, as if the microphones sent
// their signals on to it. A far source in front is summed with the curvature of that point, a
// source at the point itself with twice that curvature; steering does not move it.
//
// Locks: the endpoint's graph lock before the node's recursive mutex. Pulls (graph lock held for
// reading) mix the subarrays in parallel; the subarray set is replaced under the graph lock held
// for writing; steering changes run under the node's mutex while pulls go on.
class Beamformer : public MixingNode {
 public:
  // Throws std::invalid_argument for an interpolation factor below 1 or an empty endpoint.
  Beamformer(std::size_t arrayGroupIndex, std::shared_ptr<const BeamformingConfiguration> configuration,
             std::shared_ptr<const ArrayGroup> arrayGroup,
             const std::vector<ArrayDescription::MicrophoneElementVector>& microphoneElementVectors,
             AudioEndpoint* endpoint, double soundSpeed, std::shared_ptr<BeamformerBuffer> buffer,
             int interpolationFactor, BeamformerType type);
  ~Beamformer() override;

  // Rebuilds the resampling chain, the subarrays and the delays for the array configuration; an
  // empty one tears the node down to an empty mixer. Errors of the endpoint's resampling lookup
  // leave the node without subarrays and inserted effects.
  void SetArrayConfiguration(std::shared_ptr<const ArrayConfiguration> configuration, BeamformingComplexity complexity);
  void LoadSubarrays();
  // The subarray of that index, wired between the buffer and this node.
  std::unique_ptr<Subarray> CreateSubarray(long long index) const;
  // Recomputes the delays and tells every subarray.
  void UpdateDelays();

  void SetSoundSpeed(double soundSpeed);
  double GetSoundSpeed() const;
  // The focal point in group coordinates (metres); ignored by a VirtualOmni node.
  void SetMultiArrayFocalPoint(ZqPoint3<float> point);
  ZqPoint3<float> GetMultiArrayFocalPoint() const;
  // The focal point in this array's own coordinates.
  ZqPoint3<float> GetCorrigatedFocalPoint() const;

  std::vector<float> GetTimeDelays() const;
  // One offset per microphone, in samples of the beamformer rate x the interpolation factor.
  std::vector<int> GetBufferSteeringOffsets() const;
  // True for -S <= offset <= S, S being the samples per channel of one buffer period.
  bool IsInsideBuffer(int offset) const;

  int GetInterpolationFactor() const { return mInterpolationFactor; }
  std::size_t GetArrayGroupIndex() const { return mArrayGroupIndex; }
  const std::shared_ptr<const ArrayGroup>& GetArrayGroup() const { return mArrayGroup; }
  const std::vector<ArrayDescription::MicrophoneElementVector>& GetMicrophoneElementVectors() const {
    return mMicrophoneElementVectors;
  }
  const std::shared_ptr<const BeamformingConfiguration>& GetBeamformingConfig() const { return mConfiguration; }
  const std::shared_ptr<BeamformerBuffer>& GetBeamformerBuffer() const { return mBuffer; }
  std::size_t GetNumberOfSubarrays() const;
  // The effects this node put into its effects list: downsampler, filter, upsampler (as present).
  std::vector<std::shared_ptr<AudioEffect>> GetInsertedEffects() const;

  // The buffer's delays, the first subarray's, then each inserted effect's.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

 private:
  // Mutex held.
  void RemoveSubarrays();
  void RemoveInsertedEffects();
  // The upsampler, antialiasing filter and downsampler the array's rate needs, at the front of the
  // effects list.
  void InsertResamplingEffects(const ArrayConfiguration& configuration, BeamformingComplexity complexity);

  const std::size_t mArrayGroupIndex;
  std::shared_ptr<const BeamformingConfiguration> mConfiguration;
  const std::shared_ptr<const ArrayGroup> mArrayGroup;
  const std::vector<ArrayDescription::MicrophoneElementVector> mMicrophoneElementVectors;
  AudioEndpoint* const mEndpoint;
  const int mInterpolationFactor;
  const bool mVirtualOmni;
  std::shared_ptr<BeamformerBuffer> mBuffer;

  mutable std::recursive_mutex mMutex;
  double mSoundSpeed;
  double mBeamformerSampleRate = 0.0;
  std::vector<std::unique_ptr<Subarray>> mSubarrays;
  std::vector<std::shared_ptr<AudioEffect>> mInsertedEffects;
  std::shared_ptr<const ArrayConfiguration> mArrayConfiguration;
  ZqPoint3<float> mFocalPoint{0.0f, 0.0f, 10.0f};
  std::vector<float> mTimeDelays;
  std::vector<int> mBufferSteeringOffsets;
  ZqScopedConnection mArrayConfigurationUpdate;
};
