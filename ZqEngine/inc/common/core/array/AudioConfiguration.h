#pragma once

#include <zqf/stream/BlockSourceFormat.h>

#include <cstdint>

class ZqKeyValueList;

// The format record of a plain (non-array) audio stream: audio data blocks carry it, and the
// readers of a stream's attributes build it from them. A plain record; copies are independent.
struct AudioConfiguration {
  double sampleRateHz = 0.0;                                               // "SampleRate", Hz
  int64_t samplesInBlock = 0;                                              // "SamplesInBlock", as the stream states it
  int64_t channelCount = 0;                                                // "ChannelCount"
  BlockSourceFormat::FormatType audioFormat = BlockSourceFormat::Unknown;  // "AudioFormat"

  // Zero rate and counts, format "Unknown".
  AudioConfiguration() = default;
  // The four values as given; any format is accepted.
  AudioConfiguration(double sampleRate, long long samplesInBlock, long long channelCount,
                     BlockSourceFormat::FormatType format);
  // The largest values a stream's attributes may give.
  static constexpr double kMaxSampleRateHz = 1'000'000.0;
  static constexpr int64_t kMaxSamplesInBlock = 1 << 20;
  static constexpr int64_t kMaxChannelCount = 1024;

  // Reads a stream's attributes, in this order: "AudioFormat" (a string that must be
  // "InterleavedPcm16LE", else std::runtime_error "Not supported" before the other keys are
  // read), "SampleRate" (a number above 0, at most kMaxSampleRateHz), "SamplesInBlock" and
  // "ChannelCount" (numbers rounded half away from zero, from 1 to kMaxSamplesInBlock and
  // kMaxChannelCount). A value out
  // of its range throws std::runtime_error "AudioConfiguration: the <key> <value> is out of range
  // (...)", a missing key the list's std::invalid_argument "ZqKeyValueList::Get() Invalid key:
  // <key>", a value of the wrong kind the value's std::runtime_error "ZqValue trying to get ...".
  explicit AudioConfiguration(const ZqKeyValueList& attributes);

  // The list constructor with a text that names the refused format: std::runtime_error
  // "AudioConfiguration unsupported audio format <text>" for any format but
  // "InterleavedPcm16LE"; its other errors as above.
  static AudioConfiguration FromKeyValueList(const ZqKeyValueList& list);

  bool operator==(const AudioConfiguration&) const = default;
};
