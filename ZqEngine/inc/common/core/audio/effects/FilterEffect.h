#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>

class ZqFilter;

// Runs one fixed FIR or IIR filter over every float block it is given, in place, carrying the
// filter's history from block to block; a block whose stream event is PlaybackStarted (0)
// clears the history first. The enabled flag is not consulted. Not thread-safe: one chain runs
// it at a time.
class FilterEffect : public AudioEffect {
 public:
  // Throws std::invalid_argument for an empty filter.
  explicit FilterEffect(std::shared_ptr<ZqFilter> filter);

  // The same block, its samples filtered; an empty pointer is handed back as it is.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // A filter effect over a clean copy of the filter (same coefficients, no history).
  std::shared_ptr<AudioEffect> Clone() const override;

  const ZqFilter& GetFilter() const { return *mFilter; }

 private:
  std::shared_ptr<ZqFilter> mFilter;
};
