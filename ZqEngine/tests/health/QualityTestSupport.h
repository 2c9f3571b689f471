#pragma once

// Audio of the demo array for the quality-assurance tests: its configuration, int16 blocks made
// from per-channel float signals, and channel-major float buffers as a calculator collects them.
#include "stream/block/StreamTestFakes.h"
#include "support/ZqSpiral64Resources.h"

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quality {

using Channels = std::vector<std::vector<float>>;

// The message of what the call throws; empty when it throws nothing.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The demo array at 44.1 kHz, or null when its description could not be written.
inline std::shared_ptr<ArrayConfiguration> DemoConfiguration() {
  static const std::shared_ptr<const ZqDataBlock> binary = ZqSpiral64Resources::MakeBinaryForm();
  if (!binary) return nullptr;
  return std::make_shared<ArrayConfiguration>(binary, 44100.0, "VRC-Spiral64-0001", ZqVersion(), nullptr);
}

// Interleaved int16 samples of frames [first, first + count) of the channels (full scale 1.0).
inline std::shared_ptr<const ZqDataBlock> Interleaved(const Channels& channels, size_t first, size_t count) {
  std::vector<int16_t> samples(channels.size() * count);
  for (size_t frame = 0; frame < count; ++frame) {
    for (size_t c = 0; c < channels.size(); ++c) {
      const float value = std::clamp(channels[c][first + frame] * 32768.0f, -32768.0f, 32767.0f);
      samples[frame * channels.size() + c] = static_cast<int16_t>(std::lrint(value));
    }
  }
  return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
}

inline std::shared_ptr<StreamDataBlock> AudioBlock(const std::shared_ptr<ArrayConfiguration>& configuration,
                                                   std::shared_ptr<const ZqDataBlock> samples, long long timeNs,
                                                   StreamIdentifier stream = {}) {
  auto block = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{stream, ZqTimestamp(timeNs)}, std::move(samples)});
  return StreamDataBlock::Create("ArrayAudio", std::move(block), StreamEvent{}, std::make_shared<FakeArrayDecoder>(),
                                 nullptr, nullptr, configuration, false, ZqTimestamp(timeNs), nullptr);
}

// The channels one after the other, as the calculator's buffer holds them.
inline std::shared_ptr<ZqDataBlock> ChannelMajor(const Channels& channels) {
  std::vector<float> floats;
  for (const std::vector<float>& channel : channels) floats.insert(floats.end(), channel.begin(), channel.end());
  return ZqHeapDataBlock::CreateByCopyingData(floats.data(), floats.size() * sizeof(float));
}

// Low-pass noise (four poles at 0.95: little power above 6 kHz at 44.1 kHz) of the given rms.
inline std::vector<float> LowPassNoise(std::mt19937& random, size_t n, float rms) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> out(n);
  float state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < n + 200; ++i) {
    float value = normal(random);
    for (float& pole : state) value = pole = 0.95f * pole + value;
    if (i >= 200) out[i - 200] = value;
  }
  double power = 0.0;
  for (const float value : out) power += static_cast<double>(value) * value;
  const auto scale = static_cast<float>(rms / std::sqrt(power / static_cast<double>(n)));
  for (float& value : out) value *= scale;
  return out;
}

inline std::vector<float> WhiteNoise(std::mt19937& random, size_t n, float rms) {
  std::normal_distribution<float> normal(0.0f, rms);
  std::vector<float> out(n);
  for (float& value : out) value = normal(random);
  return out;
}

// The fault fixture: count channels of one common low-pass signal with a white floor of their own
// (which carries the band above 6 kHz) and gains spread over about 1 dB; channel 0 silent, the
// signal of 1 8 dB and of 2 12 dB louder, 3 with white noise above 6 kHz added, 4 uncorrelated
// with the rest, 6 a copy of 5.
inline Channels FaultFixture(size_t count, size_t n) {
  std::mt19937 random(7);
  const std::vector<float> common = LowPassNoise(random, n, 0.03f);
  const float median = 1.0f + 0.002f * static_cast<float>(count / 2);
  Channels channels(count);
  for (size_t c = 0; c < count; ++c) {
    const std::vector<float> own = c == 4 ? LowPassNoise(random, n, 0.03f) : common;
    const std::vector<float> floor = WhiteNoise(random, n, 0.0015f);
    float gain = 1.0f + 0.002f * static_cast<float>(c);
    if (c == 1) gain = median * std::pow(10.0f, 8.0f / 20.0f);
    if (c == 2) gain = median * std::pow(10.0f, 12.0f / 20.0f);
    channels[c].resize(n);
    for (size_t i = 0; i < n; ++i) channels[c][i] = gain * own[i] + floor[i];
  }
  std::fill(channels[0].begin(), channels[0].end(), 0.0f);
  // High-passed white noise (first difference): most of its power lies above 6 kHz at 44.1 kHz.
  const std::vector<float> hiss = WhiteNoise(random, n + 1, 0.004f);
  for (size_t i = 0; i < n; ++i) channels[3][i] += hiss[i + 1] - hiss[i];
  channels[6] = channels[5];
  return channels;
}

}  // namespace quality
