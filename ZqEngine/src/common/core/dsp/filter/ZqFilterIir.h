#pragma once

#include "ZqFilterCommon.h"

// An IIR filter in direct form I. Both coefficient sets are divided by a[0] at construction, so
// filtering, the spectrum and GetFeedbackCoefficients all describe the normalised filter
// (a[0] = 1). Construction also refuses sets of unequal length and a[0] == 0.
class ZqFilterIir : public ZqFilterCommon {
 public:
  ZqFilterIir(ZqVector<float> b, ZqVector<float> a, int cascadingFactor);

  // Second-order sets (biquads, the equaliser's sections) run in a loop of their own that keeps
  // the histories in registers; the arithmetic is that of the general loop, step by step, so the
  // results are the same bits.
  void ApplyFilterInplace(ZqVector<float>& data) override;

  void ResetHistory() override;
  ZqVector<float> GetFeedbackCoefficients() const override;
  int GetFilterType() const override;
  std::unique_ptr<ZqFilter> CleanCopy() const override;
  std::unique_ptr<ZqFilter> CopyAndUpdateCascadingFactor(int k) const override;
  // Frequencies as fractions of the sample rate.
  void CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const override;
  void PrepareBuffers(int n) override;
  void ApplyStageInplace(ZqVector<float>& data, int stage) override;

 private:
  ZqVector<float> mCoeffsA;
  ZqVector<float> mFeedbackBuffer;
  std::vector<ZqVector<float>> mOutputHistories;
};
