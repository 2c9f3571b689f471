#pragma once

#include <core/audio/mixing/MixingNode.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class AudioEffect;

// The mixer in front of the loudspeaker: a left and a right mix, each run through its own effect
// list.
class StereoMixingNode : public MixingNode {
 public:
  static constexpr const char* kLeftSink = "Mixingnode sink left";
  static constexpr const char* kRightSink = "Mixingnode sink right";
  static constexpr const char* kLeftSource = "Mixingnode source left";
  static constexpr const char* kRightSource = "Mixingnode source right";

  StereoMixingNode(bool parallelPull, bool fadeOnConnect);
  ~StereoMixingNode() override;

  // Left, then right.
  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  static std::vector<std::pair<std::string, bool>> GetSinkVector();

  // The mix of one side through its effects; empty (and no effect run) when the mix is empty.
  std::shared_ptr<const ProcessingBlock> PullDataLeft(unsigned long long frame);
  std::shared_ptr<const ProcessingBlock> PullDataRight(unsigned long long frame);

  // Appends left to the left effects and right to the right effects.
  void AddEffect(std::shared_ptr<AudioEffect> left, std::shared_ptr<AudioEffect> right);

 private:
  static std::vector<std::pair<std::string, PullFunction>> MakeSources(StereoMixingNode* node);
  std::shared_ptr<const ProcessingBlock> PullSide(unsigned long long frame, const char* sink,
                                                  AudioEffectsList& effects);

  AudioEffectsList mLeftEffects;
  AudioEffectsList mRightEffects;
};
