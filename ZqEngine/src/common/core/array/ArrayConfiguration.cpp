#include <core/array/ArrayConfiguration.h>

#include <cmath>
#include <stdexcept>

ArrayConfiguration::ArrayConfiguration(std::shared_ptr<const ArrayDescription> description, double arraySampleRateHz,
                                       int blockLength)
    : mDescription(std::move(description)), mArraySampleRateHz(arraySampleRateHz), mBlockLength(blockLength) {}

const ArrayDescription& ArrayConfiguration::LoadedDescription() const {
  if (!mDescription) {
    throw std::runtime_error("ArrayConfiguration has not loaded ArrayDescription");
  }
  return *mDescription;
}

int ArrayConfiguration::GetNumberOfChannels() const {
  return static_cast<int>(LoadedDescription().GetMicrophoneElements().size());
}

const ArrayDescription::MicrophoneElementVector& ArrayConfiguration::GetMicrophoneElements() const {
  return LoadedDescription().GetMicrophoneElements();
}

int ArrayConfiguration::GetSamplesPerChannel() const {
  if (mArraySampleRateHz == 22050.0 || mArraySampleRateHz == 16537.5) {
    return mBlockLength / 2;
  }
  return mBlockLength;
}

ZqTimeInterval ArrayConfiguration::GetAudioSamplePeriod() const {
  return ZqTimeInterval(std::llround(1e9 / mArraySampleRateHz));
}
