#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <complex>
#include <memory>
#include <vector>

class ArrayGroup;

namespace ZqDsp {

// One row per point, one column per microphone of the group (the arrays in group order, each
// array's microphones in element order): exp(-i omega t) with omega = 2 pi frequencyHz and t
// the microphone's time delay for the point (CalculateTimeDelays, multiplexing delay
// included). Points are in the group frame; vectors hold one element vector per group element.
// The delays are single precision in both variants; the double variant forms the phase and its
// cosine and sine in double. Throws std::out_of_range "vector" for fewer vectors than group
// elements, std::invalid_argument "Element vectors does not match group size" for more, and
// std::invalid_argument for an empty group.
template <typename T>
ZqMatrix<std::complex<T>> CalculateSteeringMatrix(const ZqVector<ZqPoint3<float>>& points,
                                                  const std::vector<ArrayDescription::MicrophoneElementVector>& vectors,
                                                  std::shared_ptr<const ArrayGroup> group, float frequencyHz,
                                                  float soundSpeedMps, float arraySampleRateHz);

extern template ZqMatrix<std::complex<float>> CalculateSteeringMatrix<float>(
    const ZqVector<ZqPoint3<float>>&, const std::vector<ArrayDescription::MicrophoneElementVector>&,
    std::shared_ptr<const ArrayGroup>, float, float, float);
extern template ZqMatrix<std::complex<double>> CalculateSteeringMatrix<double>(
    const ZqVector<ZqPoint3<float>>&, const std::vector<ArrayDescription::MicrophoneElementVector>&,
    std::shared_ptr<const ArrayGroup>, float, float, float);

}  // namespace ZqDsp
