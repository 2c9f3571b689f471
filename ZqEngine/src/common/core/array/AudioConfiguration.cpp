#include <core/array/AudioConfiguration.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

bool IsSupportedFormat(const std::string& format) {
  return format == BlockSourceFormat::Audio::InterleavedPcm16LE.Text();
}

}  // namespace

AudioConfiguration::AudioConfiguration(double sampleRate, long long samplesInBlock, long long channelCount,
                                       BlockSourceFormat::FormatType format)
    : sampleRateHz(sampleRate),
      samplesInBlock(samplesInBlock),
      channelCount(channelCount),
      audioFormat(std::move(format)) {}

AudioConfiguration::AudioConfiguration(const ZqKeyValueList& attributes) {
  if (!IsSupportedFormat(attributes.Get("AudioFormat").Get<std::string>())) {
    throw std::runtime_error("Not supported");
  }
  audioFormat = BlockSourceFormat::Audio::InterleavedPcm16LE;
  sampleRateHz = attributes.Get("SampleRate").Get<double>();
  samplesInBlock = attributes.Get("SamplesInBlock").Get<int>();
  channelCount = attributes.Get("ChannelCount").Get<int>();
}

AudioConfiguration AudioConfiguration::FromKeyValueList(const ZqKeyValueList& list) {
  const std::string format = list.Get("AudioFormat").Get<std::string>();
  if (!IsSupportedFormat(format)) {
    throw std::runtime_error("AudioConfiguration unsupported audio format " + format);
  }
  return AudioConfiguration(list);
}
