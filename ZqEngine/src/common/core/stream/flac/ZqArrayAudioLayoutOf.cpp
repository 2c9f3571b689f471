/*
 * Copies the four figures that describe an array's audio blocks out of its configuration, for the
 * FLAC encoder and decoder to set themselves up with.
 */
#include "ZqArrayAudioLayoutOf.h"

#include <core/array/ArrayConfiguration.h>

#include <stdexcept>

ZqArrayAudioLayout ZqArrayAudioLayoutOf(const ArrayConfiguration* configuration) {
  // Callers pass the raw pointer of a shared_ptr, which may be empty.
  if (configuration == nullptr) {
    throw std::invalid_argument("ZqArrayAudioLayoutOf: no array configuration");
  }
  ZqArrayAudioLayout layout;
  layout.channels = configuration->GetNumberOfChannels();
  layout.samplesPerChannel = configuration->GetSamplesPerChannel();
  layout.sampleRateHz = configuration->GetArraySampleRate();
  layout.sampleSizeBytes = configuration->GetArrayDescription().GetSampleSize();
  return layout;
}
