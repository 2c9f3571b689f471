#pragma once

#include <core/simulation/sound/SoundSource.h>

#include <filesystem>
#include <memory>
#include <vector>

class ZqWaveFileReader;

namespace ZqSimulation {

// The first channel of a wav file, at the file's scale (16-bit PCM / 32767, floats as stored),
// read in portions of at most kPortionSamples samples. Without loop the source ends with the
// file; with loop the file is opened again from its start whenever it is used up.
class WavFileSource : public SoundSource {
 public:
  static constexpr uint64_t kPortionSamples = 1024;

  // Opens the file; the reader's errors pass through.
  WavFileSource(std::optional<ZqTimeInterval> duration, std::filesystem::path path, bool loop);
  ~WavFileSource() override;

  // The file's sample rate.
  FrequencyType<double> GetSampleRate() const override;
  void CheckSignalMaxFrequency(const FrequencyType<double>&) const override {}

 protected:
  float GetSampleInternal() override;
  bool HasSampleInternal() const override;
  // Throws std::invalid_argument "Currently, only wav-files with equal sample rate as the array
  // sample rate is supported (Expected: <rate %.6f>, Was: <file rate>)" for another rate.
  void SetExpectedSampleRateInternal(FrequencyType<double> rate) override;
  // Reopens the file and skips to the frame at `time`.
  void ResetInternal(ZqTimeInterval time) override;

 private:
  void FillBuffer();

  std::filesystem::path mPath;
  std::unique_ptr<ZqWaveFileReader> mReader;
  std::vector<float> mBuffer;
  uint64_t mReadPosition = 0;
  bool mLoop;
};

}  // namespace ZqSimulation
