#pragma once

#include <core/audio/effects/AudioEffectsList.h>
#include <core/graph/node/ZqProcessingNode.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ProcessingBlock;
class ZqDataBlock;

// A node whose multi-source sinks each mix every connected source, sample by sample, into one
// new float block (1 channel, the timestamp, stream event and sample rate of the block mixed
// last). With fading on, a source fades in over 1024 samples when it is connected after the
// first pull and fades out when it is disconnected. The mix of "Mixingnode sink mono" runs
// through mMonoEffects, which derived nodes fill.
//
// The mix is as long as the longest block of the frame; shorter blocks add to its start. Faded
// blocks are copied first: the pulled blocks themselves are never written to.
//
// Threads: pulls come from the thread that pulls the graph; connection callbacks from the
// thread that wires the graph, inside the sink's lock. Fades and connection counts are guarded
// by a recursive mutex.
class MixingNode : public ZqProcessingNode {
 public:
  static constexpr const char* kNodeName = "Mixing node";
  static constexpr const char* kMonoSink = "Mixingnode sink mono";
  static constexpr const char* kMonoSource = "Mixingnode source";
  // Gain change per sample of a fade: a full fade lasts 1024 samples.
  static constexpr float kFadeStep = 0.0009765625f;

  // A running fade: the gain of the next sample and what is added to it after each sample.
  struct SourceFade {
    float step = 0.0f;
    float gain = 0.0f;
  };

  // Empty lists are replaced by GetSourceVector() and GetSinkVector().
  MixingNode(bool parallelPull, bool fadeOnConnect, std::vector<std::pair<std::string, PullFunction>> sources = {},
             std::vector<std::pair<std::string, bool>> sinks = {});
  ~MixingNode() override;

  // The source "Mixingnode source", pulling the mix of "Mixingnode sink mono".
  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  // The multi-source sink "Mixingnode sink mono".
  static std::vector<std::pair<std::string, bool>> GetSinkVector();

  // With fading on, a rising count fades the source in and a falling one fades it out. Throws
  // std::out_of_range "map::at:  key not found" (fading on) for a sink the node does not count.
  void ConnectedSourcesUpdated(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                               long long numberOfConnectedSources) override;

  // Starts a fade from the source's current gain (1 for fading out, 0 for fading in when none
  // runs). Fading in does nothing before the first pull.
  void FadeOutSource(const std::string& source);
  void FadeInSource(const std::string& source);

  // The mix of the sink for the frame; empty when no connected source delivers a block with
  // data. Throws the lookup error for an unknown sink, the cast error for a block that is not
  // audio, and whatever the pulls and effects throw.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame, const std::string& sinkIdentifier);

  // Applies the source's running fade to the float samples of data in place and returns data;
  // ends the fade once the gain reaches 0 or 1.
  std::shared_ptr<ZqDataBlock> FadeAudio(const std::string& source, std::shared_ptr<ZqDataBlock> data);

  AudioEffectsList& GetMonoEffects() { return mMonoEffects; }
  // The running fade of a source, if any.
  bool GetSourceFade(const std::string& source, SourceFade& fade) const;

 protected:
  // Adds a sink to the connection counts (derived nodes with sinks of their own).
  void AddSinkCount(const std::string& sinkIdentifier);

  AudioEffectsList mMonoEffects;

 private:
  static std::vector<std::pair<std::string, PullFunction>> MakeSources(MixingNode* node);

  std::map<std::string, long long> mSinkSourceCounts;  // guarded by mFadeMutex
  mutable std::recursive_mutex mFadeMutex;
  const float mFadeStep = kFadeStep;
  std::map<std::string, SourceFade> mSourceFades;  // guarded by mFadeMutex
  const bool mParallelPull;
  const bool mFadeOnConnect;
  std::atomic<bool> mPulledOnce{false};
};
