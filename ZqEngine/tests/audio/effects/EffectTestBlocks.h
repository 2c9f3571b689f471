/*
 * Both directions copy the samples, so vectors and blocks stay independent of each other.
 */
#pragma once

// Float blocks for effect tests, built from and read back into sample vectors.

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <memory>
#include <vector>

inline std::shared_ptr<ProcessingBlock> MakeSamplesBlock(const std::vector<float>& samples,
                                                         double sampleRate = 44100.0) {
  auto data = ZqHeapDataBlock::Create(samples.size() * sizeof(float));
  // An empty vector may have a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!samples.empty()) {
    std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  }
  // Blocks share one fixed timestamp, so compare an output with its input, not with other blocks.
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(7LL), StreamEvent{}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, sampleRate, 1,
                                                static_cast<long long>(samples.size()));
}

inline std::vector<float> SamplesOf(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto data = block->GetData();
  // Expects float data; the type is not checked.
  const float* begin = static_cast<const float*>(data->Data());
  return {begin, begin + data->SizeAs<float>()};
}
