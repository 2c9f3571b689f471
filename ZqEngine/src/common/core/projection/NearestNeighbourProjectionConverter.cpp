#include <core/projection/NearestNeighbourProjectionConverter.h>

#include "ProjectionTables.h"

#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

NearestNeighbourProjectionConverter::NearestNeighbourProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : ImageProjectionConverter(std::move(lens)) {}

NearestNeighbourProjectionConverter::~NearestNeighbourProjectionConverter() = default;

std::optional<NearestNeighbourProjectionConverter::SourceRegion> NearestNeighbourProjectionConverter::GetSourceRegion()
    const {
  return mSourceRegion;
}

void NearestNeighbourProjectionConverter::Update() {
  const ImageGeometry& source = SourceGeometry();
  const ImageGeometry& destination = DestinationGeometry();
  const int32_t count = destination.width * destination.height;
  mSourceRegion.reset();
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
  // The source pixels the table reads.
  if (count > 0) {
    int32_t left = source.width, top = source.height, right = -1, bottom = -1;
    for (const int32_t offset : mOffsets) {
      const int32_t row = offset / source.bytesPerRow;
      const int32_t column = (offset - row * source.bytesPerRow) / source.bytesPerPixel;
      left = std::min(left, column);
      right = std::max(right, column);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
    mSourceRegion = SourceRegion{left, top, right - left + 1, bottom - top + 1};
  } else {
    mSourceRegion = SourceRegion{};
  }
  // A view whose every row reads one source row, the same columns in each (a lens without
  // distortion, looked through straight): two short tables say the same as the long one.
  mSeparable = false;
  if (count > 0) {
    mRowOffsets.resize(static_cast<std::size_t>(destination.height));
    mColumnOffsets.resize(static_cast<std::size_t>(destination.width));
    for (int32_t column = 0; column < destination.width; ++column) {
      mColumnOffsets[static_cast<std::size_t>(column)] = mOffsets[static_cast<std::size_t>(column)] - mOffsets[0];
    }
    bool separable = true;
    for (int32_t row = 0; row < destination.height && separable; ++row) {
      const int32_t* offsets = mOffsets.data() + static_cast<std::ptrdiff_t>(row) * destination.width;
      mRowOffsets[static_cast<std::size_t>(row)] = offsets[0];
      for (int32_t column = 0; column < destination.width; ++column) {
        if (offsets[column] != offsets[0] + mColumnOffsets[static_cast<std::size_t>(column)]) {
          separable = false;
          break;
        }
      }
    }
    mSeparable = separable;
  }
  // Of three-byte pixels on both sides, the columns that read neighbouring source pixels are
  // copied as one run.
  mColumnRuns.clear();
  if (mSeparable && source.bytesPerPixel == 3 && destination.bytesPerPixel == 3) {
    for (int32_t column = 0; column < destination.width; ++column) {
      const int32_t offset = mColumnOffsets[static_cast<std::size_t>(column)];
      if (!mColumnRuns.empty() && mColumnRuns.back().offset + 3 * mColumnRuns.back().count == offset) {
        ++mColumnRuns.back().count;
      } else {
        mColumnRuns.push_back(ColumnRun{column, 1, offset});
      }
    }
  }
}

namespace {

// Copies the three bytes of each pixel; with three bytes per destination pixel, four at a time
// where the source holds them (see below).
struct PixelCopy {
  const uint8_t* from;
  int64_t lastWide;  // the last source offset from which four bytes can be read

  // One destination row of `width` pixels of three bytes: the fourth byte copied lands on the
  // next pixel's first byte, which that pixel writes next (one load and one store instead of
  // three each); the row's last pixel takes three.
  template <typename Offset>
  void Row3(uint8_t* out, int32_t width, Offset offset) const {
    for (int32_t column = 0; column + 1 < width; ++column, out += 3) {
      const int64_t at = offset(column);
      if (at <= lastWide) {
        uint32_t bytes;
        std::memcpy(&bytes, from + at, sizeof bytes);
        std::memcpy(out, &bytes, sizeof bytes);
      } else {
        std::memcpy(out, from + at, 3);
      }
    }
    if (width > 0) std::memcpy(out, from + offset(width - 1), 3);
  }
  template <typename Offset>
  void Row(uint8_t* out, int32_t width, int32_t bytesPerPixel, Offset offset) const {
    for (int32_t column = 0; column < width; ++column, out += bytesPerPixel) {
      std::memcpy(out, from + offset(column), 3);
    }
  }
};

}  // namespace

void NearestNeighbourProjectionConverter::CopyRuns(const uint8_t* in, const uint8_t* inEnd, uint8_t* out,
                                                   int32_t width) const {
  // A run is copied in blocks of 16 bytes where the last block stays in the row's pixels and the
  // source: what it writes past the run belongs to the runs after it, which write later.
  const uint8_t* const rowEnd = out + static_cast<std::ptrdiff_t>(width) * 3;
  for (const ColumnRun& run : mColumnRuns) {
    uint8_t* const into = out + static_cast<std::ptrdiff_t>(run.column) * 3;
    const uint8_t* const from = in + run.offset;
    const auto bytes = static_cast<std::size_t>(run.count) * 3;
    const std::size_t blocks = (bytes + 15) / 16 * 16;
    if (into + blocks <= rowEnd && from + blocks <= inEnd) {
      for (std::size_t at = 0; at < blocks; at += 16) std::memcpy(into + at, from + at, 16);
    } else {
      std::memcpy(into, from, bytes);
    }
  }
}

int32_t NearestNeighbourProjectionConverter::SourceRowOf(int32_t row) const {
  if (mColumnRuns.empty() || row < 0 || row >= DestinationGeometry().height) {
    throw std::invalid_argument("NearestNeighbourProjectionConverter::SourceRowOf: no such row of whole rows");
  }
  return mRowOffsets[static_cast<std::size_t>(row)] / SourceGeometry().bytesPerRow;
}

bool NearestNeighbourProjectionConverter::RepeatsRowAbove(int32_t row) const {
  SourceRowOf(row);
  return row > 0 && mRowOffsets[static_cast<std::size_t>(row)] == mRowOffsets[static_cast<std::size_t>(row) - 1];
}

void NearestNeighbourProjectionConverter::ReprojectRow(int32_t row, const uint8_t* rows, const uint8_t* end,
                                                       int32_t firstRow, int32_t firstColumn, int32_t rowBytes,
                                                       RawRgbImage& destination) const {
  const ImageGeometry& geometry = DestinationGeometry();
  if (destination.size.width != geometry.width || destination.size.height != geometry.height ||
      destination.pixelSize != geometry.bytesPerPixel || destination.rowStride != geometry.bytesPerRow) {
    throw std::invalid_argument("NearestNeighbourProjectionConverter::ReprojectRow: another destination geometry");
  }
  const int32_t sourceRow = SourceRowOf(row);
  const ImageGeometry& source = SourceGeometry();
  const int32_t offset = mRowOffsets[static_cast<std::size_t>(row)];
  const int32_t column = (offset - sourceRow * source.bytesPerRow) / 3;
  const uint8_t* in = rows + static_cast<std::ptrdiff_t>(sourceRow - firstRow) * rowBytes +
                      static_cast<std::ptrdiff_t>(column - firstColumn) * 3;
  CopyRuns(in, end, destination.Data() + static_cast<std::ptrdiff_t>(row) * geometry.bytesPerRow, geometry.width);
}

void NearestNeighbourProjectionConverter::PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                                                   std::shared_ptr<RawRgbImage> destination) {
  const ImageGeometry& geometry = DestinationGeometry();
  const ImageGeometry& input = SourceGeometry();
  const PixelCopy copy{source->Data(), static_cast<int64_t>(input.bytesPerRow) * input.height - 4};
  const uint8_t* const sourceEnd = source->Data() + static_cast<std::ptrdiff_t>(input.bytesPerRow) * input.height;
  uint8_t* to = destination->Data();
  for (int32_t row = 0; row < geometry.height; ++row) {
    uint8_t* out = to + static_cast<std::ptrdiff_t>(row) * geometry.bytesPerRow;
    if (!mColumnRuns.empty()) {
      if (row > 0 && mRowOffsets[static_cast<std::size_t>(row)] == mRowOffsets[static_cast<std::size_t>(row) - 1]) {
        std::memcpy(out, out - geometry.bytesPerRow, static_cast<std::size_t>(geometry.width) * 3);
      } else {
        CopyRuns(source->Data() + mRowOffsets[static_cast<std::size_t>(row)], sourceEnd, out, geometry.width);
      }
      continue;
    }
    if (mSeparable) {
      // The row's source row and the columns' offsets in it, from tables that stay in the cache.
      const int64_t base = mRowOffsets[static_cast<std::size_t>(row)];
      const int32_t* columns = mColumnOffsets.data();
      const auto offset = [base, columns](int32_t column) { return base + columns[column]; };
      if (geometry.bytesPerPixel == 3) {
        copy.Row3(out, geometry.width, offset);
      } else {
        copy.Row(out, geometry.width, geometry.bytesPerPixel, offset);
      }
      continue;
    }
    const int32_t* offsets = mOffsets.data() + static_cast<std::ptrdiff_t>(row) * geometry.width;
    const auto offset = [offsets](int32_t column) { return static_cast<int64_t>(offsets[column]); };
    if (geometry.bytesPerPixel == 3) {
      copy.Row3(out, geometry.width, offset);
    } else {
      copy.Row(out, geometry.width, geometry.bytesPerPixel, offset);
    }
  }
}
