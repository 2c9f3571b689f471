#pragma once

// Nodes for the processing beam tests: an output node with named sinks, and an upstream node
// that hands out a fixed block.

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A node with the given single-source sinks and no sources; Pull returns the first sample of
// each block that a sink receives, or NaN for none.
class OutputTestNode : public ZqProcessingNode {
 public:
  explicit OutputTestNode(const std::vector<std::string>& sinks) : ZqProcessingNode("Output", {}, MakeSinks(sinks)) {}

  // The first sample of each pulled block of the sink, in connection order.
  std::vector<float> Pull(const std::string& sink, unsigned long long frame) {
    std::vector<float> values;
    for (const auto& [source, block] : GetProcessingSink(sink)->PullSources(frame, false)) {
      values.push_back(block ? static_cast<const float*>(block->GetData()->Data())[0] : -1.0f);
    }
    return values;
  }

 private:
  static std::vector<std::pair<std::string, bool>> MakeSinks(const std::vector<std::string>& sinks) {
    std::vector<std::pair<std::string, bool>> list;
    for (const auto& sink : sinks) {
      list.emplace_back(sink, false);
    }
    return list;
  }
};

// One source "out" that hands out the block the test sets (empty by default).
class UpstreamTestNode : public ZqProcessingNode {
 public:
  UpstreamTestNode() : ZqProcessingNode("Upstream", {{"out", [this](unsigned long long) { return block; }}}, {}) {}
  std::shared_ptr<const ProcessingBlock> block;
};

// An int16 interleaved block of three periods of `frames` frames each: sample (frame f,
// channel c) is values[c] + f, with the reference offset channels * frames.
inline std::shared_ptr<const ProcessingBlock> MakeThreePeriodBlock(const std::vector<int16_t>& values, int frames,
                                                                   double sampleRate = 48000.0) {
  const int channels = static_cast<int>(values.size());
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(3 * frames * channels) * sizeof(int16_t));
  auto* samples = static_cast<int16_t*>(data->Data());
  for (int f = 0; f < 3 * frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      samples[f * channels + c] = static_cast<int16_t>(values[c] + f);
    }
  }
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(5000), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeInt16Interleaved, sampleRate,
                                                      channels, static_cast<long long>(channels) * frames);
}
