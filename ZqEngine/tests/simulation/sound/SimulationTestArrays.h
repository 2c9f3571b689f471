/*
 * Thin inline helpers for simulation tests: one hands positions, sample rate and block size on to
 * MakeArray unchanged, the other returns a transform to which no step has been added.
 */
#pragma once

#include "array/PositionedArray.h"

#include <core/array/ArrayConfiguration.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <string>
#include <vector>

// An array configuration whose microphones "M0", "M1", ... lie at the positions (metres).
inline std::shared_ptr<const ArrayConfiguration> MakeSimulationArray(const std::vector<ZqPoint3<float>>& positions,
                                                                     double rateHz, int blockSize) {
  return MakeArray(positions, rateHz, blockSize);
}

inline ZqAffineTransform<float> IdentityTransform() {
  return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend);
}
