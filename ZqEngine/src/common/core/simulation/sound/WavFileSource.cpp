#include <core/simulation/sound/WavFileSource.h>

#include <core/stream/wav/ZqWaveFileReader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace ZqSimulation {

WavFileSource::WavFileSource(std::optional<ZqTimeInterval> duration, std::filesystem::path path, bool loop)
    : SoundSource(duration),
      mPath(std::move(path)),
      mReader(std::make_unique<ZqWaveFileReader>(mPath.string())),
      mLoop(loop) {
  FillBuffer();
}

WavFileSource::~WavFileSource() = default;

FrequencyType<double> WavFileSource::GetSampleRate() const { return double(mReader->GetSampleRate()); }

void WavFileSource::FillBuffer() {
  const uint64_t channels = uint64_t(std::max(1, mReader->GetChannels()));
  const uint64_t portion = (kPortionSamples / channels) * channels;
  mBuffer = mReader->ReadAsFloatVector(portion);
  if (mBuffer.empty() && mLoop) {
    mReader = std::make_unique<ZqWaveFileReader>(mPath.string());
    mBuffer = mReader->ReadAsFloatVector(portion);
  }
  mReadPosition = 0;
}

float WavFileSource::GetSampleInternal() {
  if (mReadPosition >= mBuffer.size()) {
    FillBuffer();
  }
  if (mBuffer.empty()) {
    return 0.0f;
  }
  const float sample = mBuffer[mReadPosition];
  mReadPosition += uint64_t(std::max(1, mReader->GetChannels()));
  return sample;
}

bool WavFileSource::HasSampleInternal() const {
  return mLoop || mReadPosition < mBuffer.size() || mReader->BytesAvailable() >= uint64_t(mReader->GetBytesPerSample());
}

void WavFileSource::SetExpectedSampleRateInternal(FrequencyType<double> rate) {
  if (rate != GetSampleRate()) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6f", rate);
    throw std::invalid_argument(
        std::string(
            "Currently, only wav-files with equal sample rate as the array sample rate is supported (Expected: ") +
        expected + ", Was: " + std::to_string(mReader->GetSampleRate()) + ")");
  }
}

void WavFileSource::ResetInternal(ZqTimeInterval time) {
  mReader = std::make_unique<ZqWaveFileReader>(mPath.string());
  mBuffer.clear();
  mReadPosition = 0;
  // A seek to where reading `frames` samples one by one would have left the file: past its end
  // without loop, round the file with it. A last frame cut short counts as a frame, as reading
  // takes its first sample.
  const double framesAtTime = std::floor(time.GetSeconds() * GetSampleRate());
  if (!(framesAtTime >= 1.0)) {
    return;
  }
  const uint64_t channels = uint64_t(std::max(1, mReader->GetChannels()));
  const uint64_t samplesInFile = mReader->SamplesLeft();
  const uint64_t framesInFile = (samplesInFile + channels - 1) / channels;
  if (framesInFile == 0) {
    return;
  }
  // Beyond 2^63 frames nothing differs: the file is used up or the remainder taken below.
  uint64_t frames = framesAtTime >= 9.2e18 ? std::numeric_limits<uint64_t>::max() : uint64_t(framesAtTime);
  if (mLoop) {
    frames %= framesInFile;
  }
  mReader->SkipSamples(frames >= framesInFile ? samplesInFile : frames * channels);
}

}  // namespace ZqSimulation
