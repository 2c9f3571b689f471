#pragma once

#include <cstddef>
#include <memory>

class AudioUpsampler;
class CompoundEffect;
class ProcessingBlock;

// Raises one float audio side by a whole factor: an upsampler (each sample times the factor,
// followed by factor - 1 zeros) and then the anti-aliasing low-pass of that factor, the five
// IIR sections of ZqDsp::GenerateAntialiasingIirFilter in order, each a filter effect with its
// own history carried from block to block. Used by one pulling thread.
class UpsamplingChain {
 public:
  // Throws the unsupported-factor error of ZqDsp::GenerateAntialiasingIirFilter for a factor
  // without sections (anything but 2, 3, 4, 6 and 8).
  explicit UpsamplingChain(int factor);
  ~UpsamplingChain();

  UpsamplingChain(const UpsamplingChain&) = delete;
  UpsamplingChain& operator=(const UpsamplingChain&) = delete;

  int GetFactor() const { return mFactor; }
  std::size_t GetFilterSectionCount() const;

  // The block raised to factor times its rate and filtered; an empty pointer stays empty. The
  // block's own samples are not changed.
  std::shared_ptr<ProcessingBlock> Process(std::shared_ptr<ProcessingBlock> block);

 private:
  int mFactor;
  std::shared_ptr<AudioUpsampler> mUpsampler;
  std::shared_ptr<CompoundEffect> mFilters;
};
