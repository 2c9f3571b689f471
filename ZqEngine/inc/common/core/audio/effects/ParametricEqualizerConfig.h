#pragma once

#include <core/audio/effects/EqFilter.h>

#include <memory>

// The settings of the parametric equaliser: its high-pass and low-pass filters.
class ParametricEqualizerConfig {
 public:
  ParametricEqualizerConfig();

  // Copies every setting of other into this configuration (the filter objects stay this one's).
  void Copy(std::shared_ptr<const ParametricEqualizerConfig> other);

  std::shared_ptr<EqFilter> GetHighpassFilter() const { return mHighpass; }
  std::shared_ptr<EqFilter> GetLowpassFilter() const { return mLowpass; }

 private:
  std::shared_ptr<EqFilter> mHighpass;
  std::shared_ptr<EqFilter> mLowpass;
};
