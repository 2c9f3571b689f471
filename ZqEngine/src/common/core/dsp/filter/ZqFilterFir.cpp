/*
 * Supplies the convolution step of the FIR filter, its spectrum and its copies; when a stage runs
 * here, its input history already stands in front of the processing buffer.
 */
#include "ZqFilterFir.h"

#include <core/dsp/filter/ZqFilterApplication.h>

ZqFilterFir::ZqFilterFir(ZqVector<float> b, int cascadingFactor) : ZqFilterCommon(std::move(b), cascadingFactor) {}

int ZqFilterFir::GetFilterType() const { return 0; }

std::unique_ptr<ZqFilter> ZqFilterFir::CleanCopy() const { return CopyAndUpdateCascadingFactor(mCascadingFactor); }

// Goes through the constructor, so k below 1 is refused there and no history is passed on.
std::unique_ptr<ZqFilter> ZqFilterFir::CopyAndUpdateCascadingFactor(int k) const {
  return std::make_unique<ZqFilterFir>(mCoeffsB.Copy(), k);
}

void ZqFilterFir::CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const {
  ZqDsp::CalculateFirSpectrum(spectrum, frequencies, mCoeffsB, mCascadingFactor);
}

void ZqFilterFir::ApplyStageInplace(ZqVector<float>& data, int) {
  ZqDsp::ApplyFirInplace(data, mCoeffsB, mProcessingBuffer);
}
