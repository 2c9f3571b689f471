/*
 * Lets a filter be replaced between blocks, with or without a crossfade, while one mutex
 * serialises the calls. The pending filter is the newest one and answers the queries; the active
 * filter is the one the sound is still coming from. When they differ, the next ApplyFilterInplace
 * runs both, blends from active to pending over that block and then makes them the same.
 */
#include <core/dsp/filter/ZqMutableFilter.h>

#include <stdexcept>
#include <string>

namespace {

void RequireFilter(const std::shared_ptr<ZqFilter>& filter, const char* operation) {
  if (!filter) {
    throw std::invalid_argument(std::string(operation) + ": filter != nullptr");
  }
}

}  // namespace

// Copies into the pending pointer and moves into the active one, so mPendingFilter must be
// declared first: members are initialised in declaration order. The check reads the member because
// the parameter has been moved from.
ZqMutableFilter::ZqMutableFilter(std::shared_ptr<ZqFilter> filter)
    : mPendingFilter(filter), mActiveFilter(std::move(filter)) {
  RequireFilter(mPendingFilter, "ZqMutableFilter::ZqMutableFilter(std::shared_ptr<ZqFilter>)");
}

void ZqMutableFilter::UpdateFilter(std::shared_ptr<ZqFilter> newFilter, bool crossfade) {
  std::lock_guard lock(mMutex);
  UpdateFilterInternal(std::move(newFilter), crossfade);
}

// Takes no lock, as its callers already hold mMutex. With crossfade the active filter stays; if
// several updates arrive before the next block, the fade goes straight to the last of them.
void ZqMutableFilter::UpdateFilterInternal(std::shared_ptr<ZqFilter> newFilter, bool crossfade) {
  RequireFilter(newFilter, "void ZqMutableFilter::UpdateFilterInternal(std::shared_ptr<ZqFilter>, bool)");
  mPendingFilter = std::move(newFilter);
  if (!crossfade) {
    mActiveFilter = mPendingFilter;
  }
}

void ZqMutableFilter::UpdateCascadingFactor(int k, bool crossfade) {
  std::lock_guard lock(mMutex);
  UpdateFilterInternal(mPendingFilter->CopyAndUpdateCascadingFactor(k), crossfade);
}

// Returns the filter in use, not a copy; mMutex covers only calls made through this class.
std::shared_ptr<ZqFilter> ZqMutableFilter::GetCurrentFilter() {
  std::lock_guard lock(mMutex);
  return mPendingFilter;
}

ZqVector<float> ZqMutableFilter::ApplyFilter(const ZqVector<float>& data) {
  ZqVector<float> result = data.Copy();
  ApplyFilterInplace(result);
  return result;
}

void ZqMutableFilter::ApplyFilterInplace(ZqVector<float>& data) {
  std::lock_guard lock(mMutex);
  // One shared filter must run once per block, as a second run would advance its histories twice.
  if (mPendingFilter == mActiveFilter) {
    mPendingFilter->ApplyFilterInplace(data);
    return;
  }
  // Copied before either filter runs, since both need the unfiltered input.
  ZqVector<float> old = data.Copy();
  mActiveFilter->ApplyFilterInplace(old);
  mPendingFilter->ApplyFilterInplace(data);
  const int n = data.Size();
  const float step = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
  for (int i = 0; i < n; ++i) {
    // The new filter's weight is i / n: for n = 4 it is 0, 0.25, 0.5, 0.75, and the next block is
    // entirely new.
    data[i] = old[i] + (data[i] - old[i]) * static_cast<float>(i) * step;
  }
  // Ends the fade after one block, even an empty one.
  mActiveFilter = mPendingFilter;
}

int ZqMutableFilter::GetOrder() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetOrder();
}

int ZqMutableFilter::GetEffectiveOrder() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetEffectiveOrder();
}

void ZqMutableFilter::ResetHistory() {
  std::lock_guard lock(mMutex);
  mPendingFilter->ResetHistory();
  if (mActiveFilter != mPendingFilter) {
    mActiveFilter->ResetHistory();
  }
}

int ZqMutableFilter::GetFilterType() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetFilterType();
}

// Copies the pending filter only, so a fade still waiting is not carried over.
std::unique_ptr<ZqFilter> ZqMutableFilter::CleanCopy() const {
  std::lock_guard lock(mMutex);
  return std::make_unique<ZqMutableFilter>(mPendingFilter->CleanCopy());
}

std::unique_ptr<ZqFilter> ZqMutableFilter::CopyAndUpdateCascadingFactor(int k) const {
  std::lock_guard lock(mMutex);
  return std::make_unique<ZqMutableFilter>(mPendingFilter->CopyAndUpdateCascadingFactor(k));
}

ZqVector<float> ZqMutableFilter::GetFeedforwardCoefficients() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetFeedforwardCoefficients();
}

ZqVector<float> ZqMutableFilter::GetFeedbackCoefficients() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetFeedbackCoefficients();
}

int ZqMutableFilter::GetCascadingFactor() const {
  std::lock_guard lock(mMutex);
  return mPendingFilter->GetCascadingFactor();
}

void ZqMutableFilter::CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const {
  std::lock_guard lock(mMutex);
  mPendingFilter->CalculateSpectrum(spectrum, frequencies);
}
