#pragma once

#include <zqf/geometry/ZqSize2.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <cstdint>

namespace ZqDsp {

// How Interpolate fills the new samples.
enum class Interpolation : int32_t {
  Linear = 0,
  Cubic = 1,
  Nearest = 2,
  // Lanczos over 8 x 8 neighbours.
  Lanczos4 = 3,
};

// The source resampled to a new size: a copy when the source already has size (width columns,
// height rows); else, when both factors are positive, (int)(rows x verticalFactor) rows and
// (int)(columns x horizontalFactor) columns; else size itself. Throws std::runtime_error "Either
// size need to be non-zero, or the interpolation needs to be non-zero" when neither gives a
// size, and lets the image library's exception through for a size it refuses (a factor that
// truncates to zero rows).
ZqMatrix<float> Interpolate(const ZqMatrix<float>& source, ZqSize2<int> size, double horizontalFactor,
                            double verticalFactor, Interpolation method);

// Fills target (already sized) with the source resampled to the target's size. Padded rows of
// either matrix are respected. Throws std::runtime_error "Invalid interpolation method" for a
// method outside the enumeration.
void Interpolate(const ZqMatrix<float>& source, ZqMatrix<float>& target, Interpolation method);

}  // namespace ZqDsp
