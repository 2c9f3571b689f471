/*
 * Supplies the parts shared by audio effects: access to a block's samples and an enabled flag that
 * can be read and set by key or as a list.
 */
#include <core/audio/effects/AudioEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kEnabledKey = "enabled";

}  // namespace

// The span is a view that owns nothing, so it is usable just as long as the block keeps its data
// alive. A block without data gives an empty span.
std::span<float> AudioEffect::FloatSamples(ProcessingBlock& block) {
  const std::shared_ptr<ZqDataBlock> data = block.GetData();
  if (!data) {
    return {};
  }
  return {static_cast<float*>(data->Data()), static_cast<size_t>(data->SizeAs<float>())};
}

// Leaves the values as they are, so an effect that keeps this default adds nothing to the response
// curve.
void AudioEffect::CalculateOutputSpectrum(float*, float*, int) {}

ZqKeyValueList AudioEffect::AsList() const {
  ZqKeyValueList list;
  list.AddOrOverwrite(ZqKeyValuePair(kEnabledKey, ZqValue(IsEnabled())));
  return list;
}

void AudioEffect::UpdateWithList(ZqKeyValueList list) {
  for (const ZqKeyValuePair& pair : list) {
    if (pair.Key() == kEnabledKey) {
      // The flag itself: an effect's own SetEnabled (a delay's reset) is not involved.
      mEnabled = pair.Value().Get<bool>();
    } else {
      SetValueForKey(pair.Key(), pair.Value());
    }
  }
}

void AudioEffect::SetValueForKey(std::string key, ZqValue value) {
  if (key != kEnabledKey) {
    throw std::invalid_argument("AudioEffect::SetValueForKey: unknown key " + key);
  }
  // Goes through SetEnabled, unlike UpdateWithList, so whatever an effect does on switching
  // happens here.
  SetEnabled(value.Get<bool>());
}

ZqValue AudioEffect::GetValueForKey(std::string key) const {
  if (key != kEnabledKey) {
    throw std::invalid_argument("AudioEffect::GetValueForKey: unknown key " + key);
  }
  return ZqValue(IsEnabled());
}
