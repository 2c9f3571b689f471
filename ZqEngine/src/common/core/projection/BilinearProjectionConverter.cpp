/*
 * Resamples a source image through a lens by blending, for each destination pixel, the four source
 * pixels around its position. Update turns the positions handed out by MapDestinationPixels into
 * four parallel tables (left column, upper row and two weights) with one entry per destination
 * pixel, row by row. PerformImageReprojection walks them in the same order and only blends, so the
 * tables have to match the recorded geometries; the base class runs Update first whenever those
 * change.
 */
#include <core/projection/BilinearProjectionConverter.h>

#include "ProjectionTables.h"

#include <zqf/image/RawRgbImage.h>

#include <cmath>
#include <utility>

namespace {

// The first of the two neighbours that blend a position along an axis of `size` pixels, and the
// second's weight: positions before the first pixel take it, positions at or after the last
// pixel take that.
void LeftOrUpper(float position, int32_t size, int32_t& first, float& weight) {
  const int32_t whole = projection_tables::Floor(position);
  first = whole > 0 ? whole : 0;
  weight = whole >= 0 ? position - std::floor(position) : 0.0f;
  // The last pixel has no second neighbour, so the pair moves back by one and the second gets the
  // full weight: with size 4, position 3.2 gives first 2 and weight 1, while 2.25 gives 2 and
  // 0.25. A size below 2 would make first negative.
  if (first >= size - 1) {
    first = size - 2;
    weight = 1.0f;
  }
}

}  // namespace

BilinearProjectionConverter::BilinearProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : ImageProjectionConverter(std::move(lens)) {
  // Every pixel reads its right and lower neighbours.
  SetMinimumSourceSize(2, 2);
}

BilinearProjectionConverter::~BilinearProjectionConverter() = default;

void BilinearProjectionConverter::Update() {
  const ImageGeometry& source = SourceGeometry();
  const ImageGeometry& destination = DestinationGeometry();
  const int32_t count = destination.width * destination.height;
  if (count != mCount) {
    // The count follows only tables that were all sized.
    const auto size = static_cast<std::size_t>(count);
    mLeftColumns.resize(size);
    mUpperRows.resize(size);
    mHorizontalWeights.resize(size);
    mVerticalWeights.resize(size);
    mCount = count;
  }
  const float width = static_cast<float>(source.width);
  const float height = static_cast<float>(source.height);
  MapDestinationPixels([&](int32_t index, ZqPoint2<float> lens) {
    const auto i = static_cast<std::size_t>(index);
    const float px = (lens.x + 1.0f) * width / 2.0f;
    // Lens y points up and is scaled by the width, as x is. For 640 x 480, lens (0, 0.75) gives px
    // 320 and py 480 - (480 + 480) / 2 = 0, the top row.
    const float py = height - (lens.y * width + height) / 2.0f;
    int32_t x0 = 0;
    int32_t y0 = 0;
    float fx = 0.0f;
    float fy = 0.0f;
    LeftOrUpper(px, source.width, x0, fx);
    LeftOrUpper(py, source.height, y0, fy);
    mLeftColumns[i] = x0;
    mUpperRows[i] = y0;
    mHorizontalWeights[i] = fx;
    mVerticalWeights[i] = fy;
  });
}

void BilinearProjectionConverter::PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                                           std::shared_ptr<RawRgbImage> destination) {
  const ImageGeometry& from = SourceGeometry();
  const ImageGeometry& to = DestinationGeometry();
  const uint8_t* pixels = source->Data();
  uint8_t* out = destination->Data();
  const std::ptrdiff_t sourceRow = from.bytesPerRow;
  const std::ptrdiff_t sourcePixel = from.bytesPerPixel;
  const int32_t* leftColumns = mLeftColumns.data();
  const int32_t* upperRows = mUpperRows.data();
  const float* horizontalWeights = mHorizontalWeights.data();
  const float* verticalWeights = mVerticalWeights.data();
  std::size_t i = 0;
  for (int32_t row = 0; row < to.height; ++row) {
    uint8_t* pixel = out + static_cast<std::ptrdiff_t>(row) * to.bytesPerRow;
    for (int32_t column = 0; column < to.width; ++column, ++i, pixel += to.bytesPerPixel) {
      const uint8_t* upper = pixels + upperRows[i] * sourceRow + leftColumns[i] * sourcePixel;
      // LeftOrUpper keeps first at size - 2 or less, so this row and the pixel to the right lie
      // inside the image without a check here.
      const uint8_t* lower = upper + sourceRow;
      const float fx = horizontalWeights[i];
      const float fy = verticalWeights[i];
      const float gx = 1.0f - fx;
      const float gy = 1.0f - fy;
      const float top0 = upper[0] * gx + upper[sourcePixel] * fx;
      const float top1 = upper[1] * gx + upper[sourcePixel + 1] * fx;
      const float top2 = upper[2] * gx + upper[sourcePixel + 2] * fx;
      const float bottom0 = lower[0] * gx + lower[sourcePixel] * fx;
      const float bottom1 = lower[1] * gx + lower[sourcePixel + 1] * fx;
      const float bottom2 = lower[2] * gx + lower[sourcePixel + 2] * fx;
      // Both weights lie between 0 and 1, so the blend stays in the range of a byte. The cast
      // drops the fraction: 10 and 20 at weight 0.25 give 12.5, stored as 12.
      pixel[0] = static_cast<uint8_t>(top0 * gy + bottom0 * fy);
      pixel[1] = static_cast<uint8_t>(top1 * gy + bottom1 * fy);
      pixel[2] = static_cast<uint8_t>(top2 * gy + bottom2 * fy);
    }
  }
}
