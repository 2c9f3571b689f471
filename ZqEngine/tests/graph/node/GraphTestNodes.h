#pragma once

// Small processing nodes for graph tests: a counting generator, a pass-through and a summing node
// that pulls its inputs, all producing float audio blocks.

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A mono float block of `count` samples, all `value`, stamped with the frame id in nanoseconds.
inline std::shared_ptr<const ProcessingBlock> MakeFloatBlock(float value, int count, unsigned long long frame) {
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(count) * sizeof(float));
  float* samples = static_cast<float*>(data->Data());
  for (int i = 0; i < count; ++i) {
    samples[i] = value;
  }
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(static_cast<long long>(frame)), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1, count);
}

inline float FirstSample(const std::shared_ptr<const ProcessingBlock>& block) {
  return static_cast<const float*>(block->GetData()->Data())[0];
}

// Sources whose pull functions count their calls and hand out a block of the source's value, or
// run `behaviour` when set (to throw or to return nothing).
class GeneratorNode : public ZqProcessingNode {
 public:
  struct Output {
    std::string identifier;
    float value = 1.0f;
  };

  explicit GeneratorNode(std::vector<Output> outputs, int samples = 4)
      : ZqProcessingNode("Generator", MakeSources(outputs, samples), {}) {}

  int Calls() const { return calls->load(); }
  std::vector<unsigned long long> Frames() const {
    std::lock_guard lock(*framesMutex);
    return *frames;
  }

  // Replaces the block of every pull when set.
  std::shared_ptr<std::function<std::shared_ptr<const ProcessingBlock>(const std::string&, unsigned long long)>>
      behaviour = std::make_shared<
          std::function<std::shared_ptr<const ProcessingBlock>(const std::string&, unsigned long long)>>();

 private:
  std::vector<std::pair<std::string, PullFunction>> MakeSources(const std::vector<Output>& outputs, int samples) {
    std::vector<std::pair<std::string, PullFunction>> sources;
    for (const Output& output : outputs) {
      sources.emplace_back(output.identifier, [this, output, samples](unsigned long long frame) {
        ++*calls;
        {
          std::lock_guard lock(*framesMutex);
          frames->push_back(frame);
        }
        if (*behaviour) {
          return (*behaviour)(output.identifier, frame);
        }
        return MakeFloatBlock(output.value, samples, frame);
      });
    }
    return sources;
  }

  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> framesMutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<unsigned long long>> frames = std::make_shared<std::vector<unsigned long long>>();
};

// Hands on the first block its single-source sink "in" pulls, through the source "out".
class PassThroughNode : public ZqProcessingNode {
 public:
  explicit PassThroughNode(const std::string& name)
      : ZqProcessingNode(name, {{"out", [this](unsigned long long frame) { return Pull(frame); }}}, {{"in", false}}) {}

 private:
  std::shared_ptr<const ProcessingBlock> Pull(unsigned long long frame) {
    auto pulled = GetProcessingSink("in")->PullSources(frame, false);
    return pulled.empty() ? nullptr : pulled.front().second;
  }
};

// Sums the float blocks its multi-source sink "in" pulls (in parallel when asked) into "out".
class SummingNode : public ZqProcessingNode {
 public:
  explicit SummingNode(bool parallel)
      : ZqProcessingNode("Sum", {{"out", [this](unsigned long long frame) { return Pull(frame); }}}, {{"in", true}}),
        mParallel(parallel) {}

 private:
  std::shared_ptr<const ProcessingBlock> Pull(unsigned long long frame) {
    auto pulled = GetProcessingSink("in")->PullSources(frame, mParallel);
    if (pulled.empty()) {
      return nullptr;
    }
    const auto count = pulled.front().second->GetData()->SizeAs<float>();
    auto sum = ZqHeapDataBlock::Create(count * sizeof(float));
    sum->Zero();
    float* out = static_cast<float*>(sum->Data());
    for (const auto& [source, block] : pulled) {
      const float* in = static_cast<const float*>(block->GetData()->Data());
      for (uint64_t i = 0; i < count; ++i) {
        out[i] += in[i];
      }
    }
    return std::make_shared<const AudioProcessingBlock>(pulled.front().second->GetTimestamp(), StreamEvent{}, sum,
                                                        AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1,
                                                        static_cast<long long>(count));
  }

  const bool mParallel;
};

// A node with the given sinks that records every ConnectedSourcesUpdated call.
class RecordingNode : public ZqProcessingNode {
 public:
  explicit RecordingNode(std::vector<std::pair<std::string, bool>> sinks)
      : ZqProcessingNode("Recorder", {}, std::move(sinks)) {}

  void ConnectedSourcesUpdated(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                               long long numberOfConnectedSources) override {
    updates.push_back(sinkIdentifier + "<-" + sourceIdentifier + ":" + std::to_string(numberOfConnectedSources));
  }

  std::vector<std::string> updates;
};
