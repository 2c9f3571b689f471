#pragma once

#include <core/dsp/filter/ZqFilter.h>

#include <memory>
#include <mutex>

// A filter whose underlying filter can be replaced from a control thread while an audio thread
// keeps filtering through it. A replacement takes effect at the next block boundary, either at
// once or with a linear crossfade over that block from the filter that processed the previous
// block to the new one; both advance their histories over that block. Several replacements
// before a block keep only the last.
//
// One mutex serialises every operation (the whole of ApplyFilterInplace included), so this
// object may be shared between threads. The getters describe the filter that will process the
// next block (the pending one), even while a crossfade is waiting. Errors of the underlying
// filters propagate; the lock is released on every path.
class ZqMutableFilter : public ZqFilter {
 public:
  // Refuses a null filter with std::invalid_argument (so do the update operations).
  explicit ZqMutableFilter(std::shared_ptr<ZqFilter> filter);

  // The next block uses newFilter (with the state it has); with crossfade it fades in over that
  // block, else the previous filter is dropped at once.
  void UpdateFilter(std::shared_ptr<ZqFilter> newFilter, bool crossfade);
  // UpdateFilter for a caller that already holds this object's lock.
  void UpdateFilterInternal(std::shared_ptr<ZqFilter> newFilter, bool crossfade);
  // Replaces the pending filter by a copy of it with cascading factor k and zero histories.
  void UpdateCascadingFactor(int k, bool crossfade);
  // The pending filter.
  std::shared_ptr<ZqFilter> GetCurrentFilter();

  ZqVector<float> ApplyFilter(const ZqVector<float>& data) override;
  void ApplyFilterInplace(ZqVector<float>& data) override;
  int GetOrder() const override;
  int GetEffectiveOrder() const override;
  void ResetHistory() override;
  int GetFilterType() const override;
  // A new settled ZqMutableFilter over a clean copy of the pending filter.
  std::unique_ptr<ZqFilter> CleanCopy() const override;
  std::unique_ptr<ZqFilter> CopyAndUpdateCascadingFactor(int k) const override;
  ZqVector<float> GetFeedforwardCoefficients() const override;
  ZqVector<float> GetFeedbackCoefficients() const override;
  int GetCascadingFactor() const override;
  void CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const override;

 private:
  std::shared_ptr<ZqFilter> mPendingFilter;
  std::shared_ptr<ZqFilter> mActiveFilter;
  mutable std::mutex mMutex;
};
