#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <list>
#include <memory>
#include <mutex>
#include <vector>

class AudioEffect;
class ProcessingBlock;

// An ordered chain of shared effects. Every operation holds the list's own recursive mutex, so
// effects may be added and removed while another thread runs the chain.
class AudioEffectsList {
 public:
  AudioEffectsList() = default;

  void AppendAudioEffect(std::shared_ptr<AudioEffect> effect);
  void PrependAudioEffect(std::shared_ptr<AudioEffect> effect);
  // Nothing when the effect is not in the list.
  void RemoveAudioEffect(std::shared_ptr<AudioEffect> effect);
  // The delays of all effects, in list order.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays();
  // Runs every effect in list order: sampleCount becomes each effect's output count, the block
  // its output block. The given block for an empty list.
  std::shared_ptr<ProcessingBlock> ProcessEffects(std::shared_ptr<ProcessingBlock> block, int& sampleCount);

  std::vector<std::shared_ptr<AudioEffect>> GetAudioEffects() const;

 private:
  mutable std::recursive_mutex mMutex;
  std::list<std::shared_ptr<AudioEffect>> mEffects;
};
