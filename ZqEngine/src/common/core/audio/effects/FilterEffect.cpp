#include <core/audio/effects/FilterEffect.h>

#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/ProcessingBlock.h>

#include <zqf/math/ZqVector.h>
#include <zqf/memory/ZqDataBlock.h>

#include <stdexcept>
#include <utility>

FilterEffect::FilterEffect(std::shared_ptr<ZqFilter> filter) : AudioEffect(true), mFilter(std::move(filter)) {
  if (!mFilter) {
    throw std::invalid_argument("FilterEffect::FilterEffect(std::shared_ptr<ZqFilter>): filter is empty");
  }
}

std::shared_ptr<ProcessingBlock> FilterEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  if (block->GetStreamEvent().code == StreamEvent::PlaybackStarted) {
    mFilter->ResetHistory();
  }
  std::shared_ptr<ZqDataBlock> data = block->GetData();
  if (!data || data->Size() < sizeof(float)) {
    return block;
  }
  // A view over the block's own samples, so that the filter writes into the block.
  ZqVector<float> samples(static_cast<int>(data->Size() / sizeof(float)), data);
  mFilter->ApplyFilterInplace(samples);
  return block;
}

std::shared_ptr<AudioEffect> FilterEffect::Clone() const {
  return std::make_shared<FilterEffect>(std::shared_ptr<ZqFilter>(mFilter->CleanCopy()));
}
