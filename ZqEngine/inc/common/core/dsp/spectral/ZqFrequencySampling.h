#pragma once

#include <zqf/math/linear/ZqVector.h>
#include <zqf/numeric/FrequencyRange.h>

#include <cstddef>
#include <vector>

// FIR design by frequency sampling. FloatType is float or double.
namespace ZqDsp {

// The linear-phase FIR filter of numTaps taps whose gain follows the piecewise-linear curve
// (freq, gain), frequencies in hertz from 0 to samplingRate / 2 or beyond: the curve sampled at
// M + 1 points from 0 to the Nyquist frequency (M the smallest power of two >= numTaps), delayed
// by (numTaps - 1) / 2 samples, transformed back with a real FFT of length 2M, cut to numTaps
// taps and weighted by a symmetric Hamming window. Symmetric (type I and II) filters only; the
// frequencies are expected in ascending order.
// Throws std::invalid_argument "...: Function need at least two freq values. ..." for fewer than
// two frequencies, a first one above 0 or a last one below samplingRate / 2, "...: `freq` and
// `gain` must have the same size." after that, and the transform's length error for fewer than
// 9 taps.
template <typename FloatType>
ZqVector<FloatType> Firwin2(const size_t numTaps, const std::vector<FrequencyType<FloatType>> freq,
                            const std::vector<FloatType> gain, const FrequencyType<FloatType> samplingRate);

// Linear interpolation of the knots (xp, yp) at the points x, constant beyond both ends: points
// up to xp[0] get yp[0], points beyond the last knot yp[last]. xp is expected ascending, and so is
// x: the segment only moves forward, so a point below its predecessor is read off the
// predecessor's segment. Equal knots (a step) are never divided by. Throws std::invalid_argument
// "...: `xp` and `yp` must have equal size." and std::out_of_range for empty knots with points.
template <typename FloatType>
std::vector<FloatType> Interp(std::vector<FloatType> x, std::vector<FloatType> xp, std::vector<FloatType> yp);

extern template ZqVector<float> Firwin2<float>(const size_t, const std::vector<float>, const std::vector<float>,
                                               const float);
extern template ZqVector<double> Firwin2<double>(const size_t, const std::vector<double>, const std::vector<double>,
                                                 const double);
extern template std::vector<float> Interp<float>(std::vector<float>, std::vector<float>, std::vector<float>);
extern template std::vector<double> Interp<double>(std::vector<double>, std::vector<double>, std::vector<double>);

}  // namespace ZqDsp
