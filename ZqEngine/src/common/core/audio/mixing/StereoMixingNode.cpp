/*
 * Mixes a left and a right signal through the base mixer, with one sink, one source and one effect
 * list per side. A pull on either source runs the base's PullData on that side's sink and then
 * that side's effects. The sides are pulled separately but share the base's fade state.
 */
#include <core/audio/mixing/StereoMixingNode.h>

#include <core/audio/effects/AudioEffect.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/memory/ZqDataBlock.h>

StereoMixingNode::StereoMixingNode(bool parallelPull, bool fadeOnConnect)
    : MixingNode(parallelPull, fadeOnConnect, MakeSources(this), GetSinkVector()) {
  // The base constructor registers only the mono sink, and with fading on, a count update for an
  // unregistered sink throws.
  AddSinkCount(kLeftSink);
  AddSinkCount(kRightSink);
}

StereoMixingNode::~StereoMixingNode() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> StereoMixingNode::MakeSources(
    StereoMixingNode* node) {
  return {{kLeftSource, [node](unsigned long long frame) { return node->PullDataLeft(frame); }},
          {kRightSource, [node](unsigned long long frame) { return node->PullDataRight(frame); }}};
}

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> StereoMixingNode::GetSourceVector() {
  return MakeSources(this);
}

std::vector<std::pair<std::string, bool>> StereoMixingNode::GetSinkVector() {
  return {{kLeftSink, true}, {kRightSink, true}};
}

std::shared_ptr<const ProcessingBlock> StereoMixingNode::PullDataLeft(unsigned long long frame) {
  return PullSide(frame, kLeftSink, mLeftEffects);
}

std::shared_ptr<const ProcessingBlock> StereoMixingNode::PullDataRight(unsigned long long frame) {
  return PullSide(frame, kRightSink, mRightEffects);
}

std::shared_ptr<const ProcessingBlock> StereoMixingNode::PullSide(unsigned long long frame, const char* sink,
                                                                  AudioEffectsList& effects) {
  std::shared_ptr<const ProcessingBlock> mix = PullData(frame, sink);
  if (!mix) {
    return nullptr;
  }
  // The data needs no null check here: PullData returns either null or a block that holds a mix.
  int sampleCount = static_cast<int>(mix->GetData()->SizeAs<float>());
  // The mix was made by this node alone, so its effects may work on it in place.
  return effects.ProcessEffects(std::const_pointer_cast<ProcessingBlock>(mix), sampleCount);
}

void StereoMixingNode::AddEffect(std::shared_ptr<AudioEffect> left, std::shared_ptr<AudioEffect> right) {
  // Both lists grow together, so the two effects of a pair take the same place in their chains.
  mLeftEffects.AppendAudioEffect(std::move(left));
  mRightEffects.AppendAudioEffect(std::move(right));
}
