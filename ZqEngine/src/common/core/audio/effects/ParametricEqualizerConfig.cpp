#include <core/audio/effects/ParametricEqualizerConfig.h>

namespace {

void CopyFilter(EqFilter& to, const EqFilter& from) {
  to.SetFrequencyHz(from.GetFrequencyHz());
  to.SetEnabled(from.IsEnabled());
}

}  // namespace

ParametricEqualizerConfig::ParametricEqualizerConfig()
    : mHighpass(std::make_shared<EqFilter>(20.0)), mLowpass(std::make_shared<EqFilter>(20000.0)) {}

void ParametricEqualizerConfig::Copy(std::shared_ptr<const ParametricEqualizerConfig> other) {
  if (!other || other.get() == this) {
    return;
  }
  CopyFilter(*mHighpass, *other->mHighpass);
  CopyFilter(*mLowpass, *other->mLowpass);
}
