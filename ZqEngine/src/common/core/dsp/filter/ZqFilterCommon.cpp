/*
 * Runs a cascade of equal filter stages over successive blocks, keeping each stage's last inputs
 * so that a signal cut into blocks is filtered as one. ApplyFilterInplace puts a stage's history
 * into the shared processing buffer, leaves the filtering to ApplyStageInplace and saves the new
 * history.
 */
#include "ZqFilterCommon.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr const char kConstructor[] = "ZqFilterCommon::ZqFilterCommon(ZqVector<float>, int)";

void Require(bool condition, const char* conditionText) {
  if (!condition) {
    throw std::invalid_argument(std::string(kConstructor) + ": " + conditionText);
  }
}

}  // namespace

ZqFilterCommon::ZqFilterCommon(ZqVector<float> b, int cascadingFactor)
    : mCoeffsB(std::move(b)), mCascadingFactor(cascadingFactor) {
  Require(mCoeffsB.Size() > 0, "mCoeffsB.Size() > 0");
  Require(mCascadingFactor > 0, "mCascadingFactor > 0");
  // Made after the checks, as a negative factor would become a huge count of histories.
  mInputHistories = ZeroHistories();
}

std::vector<ZqVector<float>> ZqFilterCommon::ZeroHistories() const {
  return std::vector<ZqVector<float>>(static_cast<size_t>(mCascadingFactor), ZqVector<float>(GetOrder(), 0.0f));
}

// Advances the histories just as the in-place version does, though the caller's data stays
// unchanged.
ZqVector<float> ZqFilterCommon::ApplyFilter(const ZqVector<float>& data) {
  ZqVector<float> result = data.Copy();
  ApplyFilterInplace(result);
  return result;
}

void ZqFilterCommon::ApplyFilterInplace(ZqVector<float>& data) {
  const int n = data.Size();
  if (n == 0) {
    return;
  }
  const int p = GetOrder();
  PrepareBuffers(n);
  for (int stage = 0; stage < mCascadingFactor; ++stage) {
    ZqVector<float>& history = mInputHistories[static_cast<size_t>(stage)];
    std::copy(history.Begin(), history.End(), mProcessingBuffer.Begin());
    ApplyStageInplace(data, stage);
    // Taken from the processing buffer because data now holds outputs. Blocks shorter than the
    // order work too: with p = 3 and n = 2, positions 2 to 4 keep one older sample and both new
    // ones.
    std::copy(mProcessingBuffer.Begin() + n, mProcessingBuffer.Begin() + n + p, history.Begin());
  }
}

int ZqFilterCommon::GetOrder() const { return mCoeffsB.Size() - 1; }

int ZqFilterCommon::GetEffectiveOrder() const { return GetOrder() * mCascadingFactor; }

void ZqFilterCommon::ResetHistory() { mInputHistories = ZeroHistories(); }

ZqVector<float> ZqFilterCommon::GetFeedforwardCoefficients() const { return mCoeffsB.Copy(); }

// Describes a filter without feedback: 1 followed by zeros, as long as the feedforward
// coefficients.
ZqVector<float> ZqFilterCommon::GetFeedbackCoefficients() const {
  ZqVector<float> a(mCoeffsB.Size(), 0.0f);
  a[0] = 1.0f;
  return a;
}

int ZqFilterCommon::GetCascadingFactor() const { return mCascadingFactor; }

void ZqFilterCommon::PrepareBuffers(int n) {
  const int size = GetOrder() + n;
  if (mProcessingBuffer.Size() != size) {
    mProcessingBuffer = ZqVector<float>(size, 0.0f);
  }
}
