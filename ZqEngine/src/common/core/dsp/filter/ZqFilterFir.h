#pragma once

#include "ZqFilterCommon.h"

// An FIR filter: each stage convolves its block with the feedforward coefficients.
class ZqFilterFir : public ZqFilterCommon {
 public:
  ZqFilterFir(ZqVector<float> b, int cascadingFactor);

  int GetFilterType() const override;
  std::unique_ptr<ZqFilter> CleanCopy() const override;
  std::unique_ptr<ZqFilter> CopyAndUpdateCascadingFactor(int k) const override;
  // Frequencies as fractions of the Nyquist frequency.
  void CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const override;
  void ApplyStageInplace(ZqVector<float>& data, int stage) override;
};
