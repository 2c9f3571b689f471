#pragma once

// Array blocks for the transformer tests: a fixed sample pattern per stream, frame and channel,
// timed at the array rate.

#include "stream/block/StreamTestFakes.h"

#include <core/stream/block/ArrayDataBlock.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// A distinct 16-bit sample for each stream, frame and channel, full scale included.
inline int16_t PatternSample(const StreamIdentifier& stream, uint64_t frame, uint64_t channel) {
  const uint64_t mixed = frame * 131 + channel * 7919 + stream.streamIndex * 104729 + stream.groupIndex * 7;
  return static_cast<int16_t>(static_cast<int64_t>(mixed % 65536) - 32768);
}

// The configuration of an array of `channels` microphones at rateHz.
inline std::shared_ptr<ArrayConfiguration> TestConfiguration(int channels, double rateHz) {
  ArrayDescription description;
  description.SetElementCount(channels);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, rateHz, 256);
}

// The array clock starts at 1000 s: a buffer time of 0 means "no block yet".
constexpr long long kClockOriginNs = 1'000'000'000'000;

// The time of a frame of the array clock.
inline long long FrameTimeNs(uint64_t frame, double rateHz) {
  return kClockOriginNs + std::llround(static_cast<double>(frame) * 1e9 / rateHz);
}

// frames frames of the pattern from firstFrame on, timed at that frame.
inline std::shared_ptr<ArrayDataBlock> PatternBlock(StreamIdentifier stream, uint64_t firstFrame, uint64_t frames,
                                                    uint64_t channels,
                                                    std::shared_ptr<ArrayConfiguration> configuration,
                                                    std::shared_ptr<FakeArrayDecoder> decoder = nullptr) {
  std::vector<int16_t> samples(frames * channels);
  for (uint64_t f = 0; f < frames; ++f) {
    for (uint64_t c = 0; c < channels; ++c) {
      samples[f * channels + c] = PatternSample(stream, firstFrame + f, c);
    }
  }
  const double rate = configuration ? configuration->GetArraySampleRate() : 48000.0;
  auto block = MakeArrayBlock(decoder ? decoder : std::make_shared<FakeArrayDecoder>(), std::move(configuration),
                              samples, stream, FrameTimeNs(firstFrame, rate));
  return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
}

// A block of no samples at the given time.
inline std::shared_ptr<ArrayDataBlock> TimedBlock(StreamIdentifier stream, long long timestampNs,
                                                  std::shared_ptr<ArrayConfiguration> configuration) {
  return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(
      MakeArrayBlock(std::make_shared<FakeArrayDecoder>(), std::move(configuration), {}, stream, timestampNs));
}
