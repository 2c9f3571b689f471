#pragma once

#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <utility>

namespace ZqDsp {

// Where templateImage best matches inside the region of image (the region clipped to the
// image), by the normalised correlation coefficient: the rectangle of the template's size at
// the best place, in image coordinates, and the correlation coefficient there (-1 .. 1). When
// the clipped region is narrower or lower than the template, or the template is empty: the clipped region's origin (the
// image origin for a region wholly outside) with the template's size, and score 0. The
// matrices are read only; they are taken by reference to share their memory with the image
// library for the call.
std::pair<ZqRectangle2<int>, double> MatchTemplate(ZqMatrix<unsigned char>& image, ZqRectangle2<int> region,
                                                   ZqMatrix<unsigned char>& templateImage);

}  // namespace ZqDsp
