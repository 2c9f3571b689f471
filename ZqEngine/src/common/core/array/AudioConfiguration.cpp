#include <core/array/AudioConfiguration.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>

AudioConfiguration AudioConfiguration::FromKeyValueList(const ZqKeyValueList& list) {
  AudioConfiguration configuration;
  configuration.sampleRateHz = list.Get("SampleRate").Get<double>();
  configuration.samplesInBlock = list.Get("SamplesInBlock").Get<long long>();
  configuration.channelCount = list.Get("ChannelCount").Get<long long>();
  const std::string format = list.Get("AudioFormat").Get<std::string>();
  if (format != BlockSourceFormat::Audio::InterleavedPcm16LE.Text()) {
    throw std::runtime_error("AudioConfiguration unsupported audio format " + format);
  }
  configuration.audioFormat = BlockSourceFormat::FormatType(format);
  return configuration;
}
