/*
 * Runs a cascade of IIR stages over a block, where a stage takes the output of the one before it
 * and remembers its last p inputs and outputs between calls. Order 2 has its own scalar loop here;
 * other orders go through the base class, with ApplyStageInplace loading and saving the output
 * history around the general routine.
 */
#include "ZqFilterIir.h"

#include <core/dsp/filter/ZqFilterApplication.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr const char kIirConstructor[] = "ZqFilterIir::ZqFilterIir(ZqVector<float>, ZqVector<float>, int)";

void RequireIir(bool condition, const char* conditionText) {
  if (!condition) {
    throw std::invalid_argument(std::string(kIirConstructor) + ": " + conditionText);
  }
}

}  // namespace

ZqFilterIir::ZqFilterIir(ZqVector<float> b, ZqVector<float> a, int cascadingFactor)
    : ZqFilterCommon(std::move(b), cascadingFactor), mCoeffsA(std::move(a)) {
  // Must come before a[0] is read: the base has already refused an empty b, so equal sizes mean
  // that a[0] exists.
  RequireIir(mCoeffsB.Size() == mCoeffsA.Size(), "mCoeffsB.Size() == mCoeffsA.Size()");
  RequireIir(mCoeffsA[0] != 0.0f, "mCoeffsA[0] != 0");
  // Copied first, because the loop over mCoeffsA overwrites a[0] with 1 in its first step and
  // would then divide the rest by 1. For example, b = {2, 4} and a = {2, 1} become {1, 2} and {1,
  // 0.5}.
  const float a0 = mCoeffsA[0];
  if (a0 != 1.0f) {
    for (float& v : mCoeffsB) v /= a0;
    for (float& v : mCoeffsA) v /= a0;
    mCoeffsA[0] = 1.0f;
  }
  mOutputHistories = ZeroHistories();
}

void ZqFilterIir::ApplyFilterInplace(ZqVector<float>& data) {
  if (GetOrder() != 2) {
    ZqFilterCommon::ApplyFilterInplace(data);
    return;
  }
  const int n = data.Size();
  const float b0 = mCoeffsB[0];
  const float b1 = mCoeffsB[1];
  const float b2 = mCoeffsB[2];
  const float a1 = mCoeffsA[1];
  const float a2 = mCoeffsA[2];
  float* samples = data.Data();
  for (int stage = 0; stage < mCascadingFactor; ++stage) {
    // Oldest first, as in the general loop's buffers.
    ZqVector<float>& inputs = mInputHistories[static_cast<size_t>(stage)];
    ZqVector<float>& outputs = mOutputHistories[static_cast<size_t>(stage)];
    float x2 = inputs[0];
    float x1 = inputs[1];
    float y2 = outputs[0];
    float y1 = outputs[1];
    for (int k = 0; k < n; ++k) {
      const float x = samples[k];
      // a[0] is 1 after the normalisation: b0 x + (b1 x1 - a1 y1) + (b2 x2 - a2 y2), in that order.
      float v = b0 * x;
      v += b1 * x1 - a1 * y1;
      v += b2 * x2 - a2 * y2;
      // The older value moves first; storing x into x1 before this would lose the sample that x2
      // needs.
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = v;
      // Overwriting the sample hands this stage's output to the next stage as its input.
      samples[k] = v;
    }
    inputs[0] = x2;
    inputs[1] = x1;
    outputs[0] = y2;
    outputs[1] = y1;
  }
}

void ZqFilterIir::ResetHistory() {
  ZqFilterCommon::ResetHistory();
  mOutputHistories = ZeroHistories();
}

ZqVector<float> ZqFilterIir::GetFeedbackCoefficients() const { return mCoeffsA.Copy(); }

int ZqFilterIir::GetFilterType() const { return 1; }

std::unique_ptr<ZqFilter> ZqFilterIir::CleanCopy() const { return CopyAndUpdateCascadingFactor(mCascadingFactor); }

std::unique_ptr<ZqFilter> ZqFilterIir::CopyAndUpdateCascadingFactor(int k) const {
  return std::make_unique<ZqFilterIir>(mCoeffsB.Copy(), mCoeffsA.Copy(), k);
}

void ZqFilterIir::CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const {
  ZqDsp::CalculateIirSpectrum(spectrum, frequencies, mCoeffsB, mCoeffsA, mCascadingFactor);
}

void ZqFilterIir::PrepareBuffers(int n) {
  ZqFilterCommon::PrepareBuffers(n);
  // Room for p past outputs followed by the block: order 4 and 256 samples give 260 floats.
  const int size = GetOrder() + n;
  if (mFeedbackBuffer.Size() != size) {
    mFeedbackBuffer = ZqVector<float>(size, 0.0f);
  }
}

void ZqFilterIir::ApplyStageInplace(ZqVector<float>& data, int stage) {
  const int n = data.Size();
  const int p = GetOrder();
  ZqVector<float>& history = mOutputHistories[static_cast<size_t>(stage)];
  std::copy(history.Begin(), history.End(), mFeedbackBuffer.Begin());
  ZqDsp::ApplyIirInplace(data, mCoeffsA, mCoeffsB, mProcessingBuffer, mFeedbackBuffer);
  // Saves the last p of the p + n outputs. With p = 4 and n = 3 that is indices 3 to 6, one old
  // output and three new ones, so blocks shorter than the order also carry over correctly.
  std::copy(mFeedbackBuffer.Begin() + n, mFeedbackBuffer.Begin() + n + p, history.Begin());
}
