#include <core/projection/NearestNeighbourProjectionConverter.h>

#include "ProjectionTables.h"

#include <zqf/image/RawRgbImage.h>

#include <utility>

NearestNeighbourProjectionConverter::NearestNeighbourProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : ImageProjectionConverter(std::move(lens)) {}

NearestNeighbourProjectionConverter::~NearestNeighbourProjectionConverter() = default;

void NearestNeighbourProjectionConverter::Update() {
  const ImageGeometry& source = SourceGeometry();
  const ImageGeometry& destination = DestinationGeometry();
  const int32_t count = destination.width * destination.height;
  if (count != mCount) {
    // The count follows only a table that was sized: a failed allocation leaves it claiming
    // nothing new, and the next update sizes again.
    mOffsets.resize(static_cast<std::size_t>(count));
    mCount = count;
  }
  const float width = static_cast<float>(source.width);
  const float height = static_cast<float>(source.height);
  MapDestinationPixels([&](int32_t index, ZqPoint2<float> lens) {
    int32_t column = projection_tables::Round((lens.x + 1.0f) * width / 2.0f);
    if (column <= 0) column = 0;
    if (column >= source.width) column = source.width - 1;
    int32_t row = source.height - projection_tables::Round((height + lens.y * width) / 2.0f);
    if (row <= 0) row = 0;
    if (row >= source.height) row = source.height - 1;
    mOffsets[static_cast<std::size_t>(index)] = column * source.bytesPerPixel + row * source.bytesPerRow;
  });
}

void NearestNeighbourProjectionConverter::PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                                                   std::shared_ptr<RawRgbImage> destination) {
  const ImageGeometry& geometry = DestinationGeometry();
  const uint8_t* from = source->Data();
  uint8_t* to = destination->Data();
  const int32_t* offset = mOffsets.data();
  for (int32_t row = 0; row < geometry.height; ++row) {
    uint8_t* out = to + static_cast<std::ptrdiff_t>(row) * geometry.bytesPerRow;
    for (int32_t column = 0; column < geometry.width; ++column, ++offset, out += geometry.bytesPerPixel) {
      const uint8_t* pixel = from + *offset;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
    }
  }
}
