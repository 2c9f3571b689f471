#include <core/listening/graph/UpsamplingChain.h>

#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/ProcessingBlock.h>

UpsamplingChain::UpsamplingChain(int factor) : mFactor(factor) {
  // Sections first: a factor without them fails before anything is made.
  const auto sections = ZqDsp::GenerateAntialiasingIirFilter(static_cast<size_t>(factor < 0 ? 0 : factor));
  mUpsampler = std::make_shared<AudioUpsampler>(factor);
  mFilters = std::make_shared<CompoundEffect>();
  for (const auto& [numerator, denominator] : sections) {
    mFilters->GetAudioEffectsList().AppendAudioEffect(std::make_shared<FilterEffect>(
        std::shared_ptr<ZqFilter>(ZqFilter::CreateIirFilter(numerator, denominator, 1))));
  }
}

UpsamplingChain::~UpsamplingChain() = default;

std::size_t UpsamplingChain::GetFilterSectionCount() const {
  return mFilters->GetAudioEffectsList().GetAudioEffects().size();
}

std::shared_ptr<ProcessingBlock> UpsamplingChain::Process(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  // The upsampler writes a new block, which the filters then change in place.
  return mFilters->ProcessAudioData(mUpsampler->ProcessAudioData(std::move(block)));
}
