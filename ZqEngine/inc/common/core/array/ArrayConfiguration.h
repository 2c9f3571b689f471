#pragma once

#include <zqf/input/array/ArrayDescription.h>
#include <zqf/time/ZqTimeInterval.h>

#include <memory>

// The configuration of one connected microphone array: its description, its sample rate and
// the length of its audio blocks. Shared between the array's connection and the blocks it
// creates; read-only once shared.
class ArrayConfiguration {
 public:
  // description may be empty (not loaded yet); blockLength is the configured number of
  // samples per channel of one audio block at the full rate.
  ArrayConfiguration(std::shared_ptr<const ArrayDescription> description, double arraySampleRateHz,
                     int blockLength);
  virtual ~ArrayConfiguration() = default;

  // Empty when no description is loaded.
  std::shared_ptr<const ArrayDescription> GetArrayDescription() const { return mDescription; }
  // The number of microphone elements, disabled ones included. Throws std::runtime_error
  // "ArrayConfiguration has not loaded ArrayDescription" when no description is loaded.
  int GetNumberOfChannels() const;
  // The same error as GetNumberOfChannels.
  const ArrayDescription::MicrophoneElementVector& GetMicrophoneElements() const;
  // Samples per channel of one audio block: the block length, halved (rounding down) at
  // 22050 Hz and 16537.5 Hz.
  int GetSamplesPerChannel() const;
  double GetArraySampleRate() const { return mArraySampleRateHz; }
  // One sample period, rounded to whole nanoseconds.
  ZqTimeInterval GetAudioSamplePeriod() const;

 private:
  const ArrayDescription& LoadedDescription() const;

  std::shared_ptr<const ArrayDescription> mDescription;
  double mArraySampleRateHz;
  int mBlockLength;
};
