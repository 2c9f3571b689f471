#pragma once

// Matrices and vectors of pixels: ZqMatrix<ZqRGBPixel>, ZqMatrix<ZqRGBAPixel> and their vectors,
// compiled once in this family.
#include <zqf/image/ZqPixel.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

extern template class ZqMatrix<ZqRGBPixel>;
extern template class ZqMatrix<ZqRGBAPixel>;
extern template class ZqVector<ZqRGBPixel>;
extern template class ZqVector<ZqRGBAPixel>;
