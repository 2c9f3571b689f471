#include <core/simulation/WavFileSource.h>

#include <core/stream/wav/ZqWaveFileReader.h>

#include <cstdio>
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
        std::string("Currently, only wav-files with equal sample rate as the array sample rate is supported (Expected: ") +
        expected + ", Was: " + std::to_string(mReader->GetSampleRate()) + ")");
  }
}

void WavFileSource::ResetInternal(ZqTimeInterval time) {
  mReader = std::make_unique<ZqWaveFileReader>(mPath.string());
  mBuffer.clear();
  mReadPosition = 0;
  const int64_t skip = int64_t(time.GetSeconds() * GetSampleRate());
  for (int64_t i = 0; i < skip; ++i) {
    GetSampleInternal();
  }
}

}  // namespace ZqSimulation
