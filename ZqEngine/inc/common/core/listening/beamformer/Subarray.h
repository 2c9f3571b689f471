#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/geometry/ZqPoint3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ArrayConfiguration;
class AudioProcessingBlock;
class Beamformer;
class ProcessingBlock;
class SubarrayConfiguration;
class ZqDataBlock;
class ZqFilter;

// The contribution of one subarray (one band of the beamforming configuration) to a beam of one
// array. Each pull takes the three-period int16 block of the array's beamformer buffer from its
// sink, lets the kind steer and sum it into one period of mono float samples at the beamformer
// sample rate (Beamform), filters that with its own copy of the band filter (whose history runs
// on from block to block) and moves the timestamp back by the group delay of a linear-phase FIR
// band filter.
//
// Node "Subarray" with the source "Subarray source <index>" and the single-source sink
// "Subarray sink <index>", the index written with at least three digits.
//
// Threads: ProcessAudio runs on the thread that pulls the beam (one at a time); steering changes
// come from other threads and each kind guards its own steering state.
class Subarray : public ZqProcessingNode {
 public:
  static constexpr const char* kNodeName = "Subarray";
  static constexpr const char* kOnlyInt16 = "Only int16 allowed in beamforming";
  static constexpr const char* kDelayDescription = "Sub-array/-band filters";

  // Takes a clean copy of the band filter of subarray `index` at the array's beamformer sample
  // rate from the beamformer's configuration (std::out_of_range when there is none).
  Subarray(const Beamformer& beamformer, long long index, std::shared_ptr<const ArrayConfiguration> configuration);
  ~Subarray() override;

  // The subarray of the kind the configuration holds, set up for the array configuration
  // (PerformArrayConfigSetup has run). Throws std::invalid_argument "Capon is not a supported
  // subarray type." for Capon, std::bad_variant_access for a configuration without a kind, and
  // whatever construction or set-up throw; nothing is left behind then.
  static std::unique_ptr<Subarray> Create(std::size_t index, const SubarrayConfiguration& configuration,
                                          const Beamformer* beamformer,
                                          std::shared_ptr<const ArrayConfiguration> arrayConfiguration);

  // "Subarray source 007", "Subarray sink 1234".
  static std::string SourceName(long long index);
  static std::string SinkName(long long index);

  // The source's pull function: empty when the buffer delivered nothing. Throws
  // std::runtime_error "Only int16 allowed in beamforming" for another input format; errors of
  // Beamform are logged and the (partly) silent block is still filtered and returned.
  std::shared_ptr<const ProcessingBlock> ProcessAudio(unsigned long long frame);

  // Takes over the beamformer's current steering. Throws std::runtime_error
  // "Subarray::UpdatePhaseOffset() called too early, before SetupForArrayConfig" while the array
  // configuration has no description.
  void SteeringHasChanged();

  // Order / 2 samples of the beamformer sample rate, "Sub-array/-band filters", valid.
  ProcessingDelay GetProcessingDelay() const;
  // None for a band filter of order below 3, else GetProcessingDelay().
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

  double GetSoundSpeed() const;
  const std::shared_ptr<const ArrayConfiguration>& GetArrayConfiguration() const { return mArrayConfiguration; }
  const Beamformer& GetBeamformer() const { return mBeamformer; }
  // Samples of one output block: samples per channel x beamformer upsampling factor.
  int GetOutputLength() const { return mOutputLength; }

  // The kind's work. PerformArrayConfigSetup runs once, before the subarray is connected.
  virtual void PerformArrayConfigSetup() = 0;
  virtual void PerformSteeringConfigSetup(ZqPoint3<float> point) = 0;
  // Adds (or writes) count samples of the steered sum of the input into the zeroed output.
  virtual void Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                        int count) = 0;

 protected:
  const Beamformer& mBeamformer;
  const std::shared_ptr<const ArrayConfiguration> mArrayConfiguration;

 private:
  std::shared_ptr<ZqFilter> mBandFilter;
  const int mOutputLength;
  const double mBeamformerSampleRate;
};
