/*
 * Creates FIR and IIR filters behind the common interface, moving the coefficients into them; the
 * caller owns the filter it gets back.
 */
#include <core/dsp/filter/ZqFilter.h>

#include "ZqFilterFir.h"
#include "ZqFilterIir.h"

std::unique_ptr<ZqFilter> ZqFilter::CreateFirFilter(ZqVector<float> b, int cascadingFactor) {
  return std::make_unique<ZqFilterFir>(std::move(b), cascadingFactor);
}

std::unique_ptr<ZqFilter> ZqFilter::CreateIirFilter(ZqVector<float> b, ZqVector<float> a, int cascadingFactor) {
  return std::make_unique<ZqFilterIir>(std::move(b), std::move(a), cascadingFactor);
}
