#pragma once

#include <zqf/stream/BlockSourceFormat.h>

#include <cstdint>

class ZqKeyValueList;

// The format of a plain audio stream.
struct AudioConfiguration {
  double sampleRateHz = 0.0;                  // "SampleRate"
  int64_t samplesInBlock = 0;                 // "SamplesInBlock", frames per block
  int64_t channelCount = 0;                   // "ChannelCount"
  BlockSourceFormat::FormatType audioFormat;  // "AudioFormat"

  // Reads the four keys. Throws the key-value list's and value's errors for a missing or
  // mistyped key, and std::runtime_error "AudioConfiguration unsupported audio format <text>"
  // for any format but "InterleavedPcm16LE".
  static AudioConfiguration FromKeyValueList(const ZqKeyValueList& list);
};
