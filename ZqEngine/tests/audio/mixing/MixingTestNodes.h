/*
 * Sample vectors are copied into one-channel float blocks and copied out again, so a test compares
 * plain vectors. The sources of ScriptedNode and its setters meet in one shared map of scripts,
 * which is read at each pull: a script set or replaced after the sources are connected counts from
 * the next pull on. ScaleEffect changes the data it is handed and keeps counters that a test reads
 * afterwards. The map and the counters have no lock, so scripts are set and pulled on one thread.
 */
#pragma once

// Blocks and nodes for the mixing tests: float blocks of given samples and a node whose sources
// hand out whatever their scripts return.

#include <core/audio/effects/AudioEffect.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

inline std::shared_ptr<AudioProcessingBlock> MakeSamples(const std::vector<float>& samples,
                                                         int32_t event = StreamEvent::Continuing,
                                                         long long timestampNs = 0, double sampleRateHz = 48000.0) {
  // An empty vector may return a null or a non-null data(), so null is passed outright together
  // with a size of 0.
  auto data =
      ZqHeapDataBlock::CreateByCopyingData(samples.empty() ? nullptr : samples.data(), samples.size() * sizeof(float));
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(timestampNs), StreamEvent{event}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, sampleRateHz, 1,
                                                static_cast<long long>(samples.size()));
}

// The block and its data must exist and hold floats, since the format is not checked here.
inline std::vector<float> SamplesOf(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto data = block->GetData();
  const float* samples = static_cast<const float*>(data->Data());
  return std::vector<float>(samples, samples + data->SizeAs<float>());
}

// Each source hands out what its script returns for the frame (nothing without a script).
class ScriptedNode : public ZqProcessingNode {
 public:
  using Script = std::function<std::shared_ptr<const ProcessingBlock>(unsigned long long frame)>;

  // The map is made before the base class is built, because the base constructor already needs the
  // closures that look into it.
  explicit ScriptedNode(const std::vector<std::string>& identifiers)
      : ScriptedNode(identifiers, std::make_shared<std::map<std::string, Script>>()) {}

  // Replaces an earlier script of the same name. An identifier that names no source is stored but
  // never looked up.
  void SetScript(const std::string& identifier, Script script) { (*mScripts)[identifier] = std::move(script); }
  // The same block for every frame.
  void SetBlock(const std::string& identifier, std::shared_ptr<const ProcessingBlock> block) {
    SetScript(identifier, [block](unsigned long long) { return block; });
  }

 private:
  // The base is initialised before mScripts, so the closures have taken their copies of the
  // pointer before it is moved.
  ScriptedNode(const std::vector<std::string>& identifiers, std::shared_ptr<std::map<std::string, Script>> scripts)
      : ZqProcessingNode("Scripted", MakeSources(identifiers, scripts), {}), mScripts(std::move(scripts)) {}

  static std::vector<std::pair<std::string, PullFunction>> MakeSources(
      const std::vector<std::string>& identifiers, const std::shared_ptr<std::map<std::string, Script>>& scripts) {
    std::vector<std::pair<std::string, PullFunction>> sources;
    for (const std::string& identifier : identifiers) {
      // Captures the shared map and not the node, so the closure does not depend on the node's
      // address.
      sources.emplace_back(identifier, [scripts, identifier](unsigned long long frame) {
        auto script = scripts->find(identifier);
        return script == scripts->end() ? nullptr : script->second(frame);
      });
    }
    return sources;
  }

  std::shared_ptr<std::map<std::string, Script>> mScripts;
};

// Multiplies the samples of the block it is given by its factor in place and notes the sample
// count it was handed.
class ScaleEffect : public AudioEffect {
 public:
  explicit ScaleEffect(float factor) : AudioEffect(true), mFactor(factor) {}

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override {
    ++calls;
    auto data = block->GetData();
    float* samples = static_cast<float*>(data->Data());
    for (uint64_t i = 0; i < data->SizeAs<float>(); ++i) {
      samples[i] *= mFactor;
    }
    return block;
  }
  int CalculateOutputSampleCount(int n) override {
    lastSampleCount = n;
    return n;
  }
  // The clone takes over the factor but starts with fresh counters.
  std::shared_ptr<AudioEffect> Clone() const override { return std::make_shared<ScaleEffect>(mFactor); }

  int calls = 0;
  // Stays at -1 until the first call, which tells "never asked" from a count of 0.
  int lastSampleCount = -1;

 private:
  float mFactor;
};
