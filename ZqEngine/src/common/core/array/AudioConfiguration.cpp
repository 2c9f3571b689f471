/*
 * Holds the sample rate, block size, channel count and sample format of an audio stream, and
 * checks them when they come from stored key-value data. The one format accepted there is
 * interleaved 16-bit little-endian PCM. FromKeyValueList checks the format and then hands over to
 * the list constructor, which checks everything; the constructor taking separate values stores
 * them as given.
 */
#include <core/array/AudioConfiguration.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace {

bool IsSupportedFormat(const std::string& format) {
  return format == BlockSourceFormat::Audio::InterleavedPcm16LE.Text();
}

// The count under key, from 1 to `highest`; stored data that gives another is refused, so that
// no reader divides by it or sizes its buffers from it.
int64_t ReadCount(const ZqKeyValueList& attributes, const char* key, int64_t highest) {
  const ZqValue& value = attributes.Get(key);
  // Builds the error without throwing it, so both failure paths below report the same text with
  // the offending value.
  const auto refuse = [&] {
    return std::runtime_error(std::string("AudioConfiguration: the ") + key + " " + value.ConvertToString() +
                              " is out of range (from 1 to " + std::to_string(highest) + ")");
  };
  long long number = 0;
  try {
    // Rounded half away from zero, in 64 bits.
    number = value.ConvertToInt();
  } catch (const std::bad_cast&) {
    throw refuse();  // beyond 64 bits, or not a number
  }
  // The range applies after rounding: 0.5 becomes 1 and passes, 0.4 becomes 0 and is refused.
  if (number < 1 || number > highest) throw refuse();
  return static_cast<int64_t>(number);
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
  // Written as a negated "in range" test because comparisons with NaN are false; this way NaN is
  // refused too.
  if (!(sampleRateHz > 0.0 && sampleRateHz <= kMaxSampleRateHz)) {
    throw std::runtime_error("AudioConfiguration: the SampleRate " + attributes.Get("SampleRate").ConvertToString() +
                             " is out of range (above 0, at most " +
                             std::to_string(static_cast<long long>(kMaxSampleRateHz)) + " Hz)");
  }
  samplesInBlock = ReadCount(attributes, "SamplesInBlock", kMaxSamplesInBlock);
  channelCount = ReadCount(attributes, "ChannelCount", kMaxChannelCount);
}

AudioConfiguration AudioConfiguration::FromKeyValueList(const ZqKeyValueList& list) {
  const std::string format = list.Get("AudioFormat").Get<std::string>();
  // Tested here ahead of the constructor so that the error names the format, where the constructor
  // just says "Not supported".
  if (!IsSupportedFormat(format)) {
    throw std::runtime_error("AudioConfiguration unsupported audio format " + format);
  }
  return AudioConfiguration(list);
}
