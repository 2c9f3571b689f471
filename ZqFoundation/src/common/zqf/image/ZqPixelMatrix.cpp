#include <zqf/image/ZqPixelMatrix.h>

#include "zqf/math/linear/internal/ZqMatrixDefinitions.h"
#include "zqf/math/linear/internal/ZqVectorDefinitions.h"

template class ZqMatrix<ZqRGBPixel>;
template class ZqMatrix<ZqRGBAPixel>;
template class ZqVector<ZqRGBPixel>;
template class ZqVector<ZqRGBAPixel>;
