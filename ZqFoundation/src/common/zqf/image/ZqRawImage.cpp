#include <zqf/image/ZqRawImage.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <stdexcept>

namespace {

void UnpackRaw10(const uint8_t* packed, uint64_t pixelCount, uint16_t* samples) {
  const uint64_t packedBytes = pixelCount * 10 / 8;
  for (uint64_t offset = 0, sample = 0; offset < packedBytes; offset += 5, sample += 4) {
    const uint8_t* group = packed + offset;
    const unsigned low = group[4];
    samples[sample + 0] = static_cast<uint16_t>((group[0] << 2) | (low & 3));
    samples[sample + 1] = static_cast<uint16_t>((group[1] << 2) | ((low >> 2) & 3));
    samples[sample + 2] = static_cast<uint16_t>((group[2] << 2) | ((low >> 4) & 3));
    samples[sample + 3] = static_cast<uint16_t>((group[3] << 2) | ((low >> 6) & 3));
  }
}

inline uint8_t Clamp8(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// One output pixel from its 5 x 5 neighbourhood; at(dx, dy) reads the sample at that offset.
template <bool OddRow, bool OddColumn, typename Sample>
inline void DemosaicPixel(const Sample& at, uint8_t* rgb) {
  const int c = at(0, 0);
  const uint8_t own = Clamp8(c >> 2);
  if constexpr (OddRow == OddColumn) {
    // Green pixel: horizontal neighbours are red on even rows, blue on odd rows.
    const int n1 = at(0, -1), s1 = at(0, 1), w1 = at(-1, 0), e1 = at(1, 0);
    const int n2 = at(0, -2), s2 = at(0, 2), w2 = at(-2, 0), e2 = at(2, 0);
    const int d = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
    const uint8_t horizontal = Clamp8((10 * c + 8 * (w1 + e1) + n2 + s2 - 2 * d - 2 * (w2 + e2)) >> 6);
    const uint8_t vertical = Clamp8((10 * c + 8 * (n1 + s1) + w2 + e2 - 2 * d - 2 * (n2 + s2)) >> 6);
    rgb[0] = OddRow ? vertical : horizontal;
    rgb[1] = own;
    rgb[2] = OddRow ? horizontal : vertical;
  } else {
    // Red (even row) or blue (odd row) pixel.
    const int cross = at(0, -1) + at(0, 1) + at(-1, 0) + at(1, 0);
    const int r2 = at(0, -2) + at(0, 2) + at(-2, 0) + at(2, 0);
    const int d = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
    const uint8_t green = Clamp8((4 * c + 2 * cross - r2) >> 5);
    const uint8_t opposite = Clamp8((12 * c + 4 * d - 3 * r2) >> 6);
    rgb[0] = OddRow ? opposite : own;
    rgb[1] = green;
    rgb[2] = OddRow ? own : opposite;
  }
}

template <typename Sample>
inline void DemosaicAnyPixel(bool oddRow, bool oddColumn, const Sample& at, uint8_t* rgb) {
  if (oddRow) {
    oddColumn ? DemosaicPixel<true, true>(at, rgb) : DemosaicPixel<true, false>(at, rgb);
  } else {
    oddColumn ? DemosaicPixel<false, true>(at, rgb) : DemosaicPixel<false, false>(at, rgb);
  }
}

// Columns 2 to width - 3 of one row, where every neighbour lies inside the frame.
template <bool OddRow>
void DemosaicInteriorRow(const uint16_t* row, long width, uint8_t* outRow) {
  long x = 2;
  const auto at = [width](const uint16_t* centre) {
    return [centre, width](int dx, int dy) -> int { return centre[dy * width + dx]; };
  };
  for (; x + 1 < width - 2; x += 2) {
    DemosaicPixel<OddRow, false>(at(row + x), outRow + x * 3);
    DemosaicPixel<OddRow, true>(at(row + x + 1), outRow + (x + 1) * 3);
  }
  for (; x < width - 2; ++x) {
    DemosaicAnyPixel(OddRow, (x & 1) != 0, at(row + x), outRow + x * 3);
  }
}

void Demosaic(const uint16_t* samples, long width, long height, uint8_t* out) {
  // Border pixels: a neighbour outside the frame is read at the opposite offset.
  const auto border = [&](long x, long y) {
    const auto sample = [&](int dx, int dy) -> int {
      long sx = x + dx;
      long sy = y + dy;
      if (sx < 0 || sx >= width) sx = x - dx;
      if (sy < 0 || sy >= height) sy = y - dy;
      return samples[sy * width + sx];
    };
    DemosaicAnyPixel((y & 1) != 0, (x & 1) != 0, sample, out + (y * width + x) * 3);
  };
  for (long y = 0; y < height; ++y) {
    if (y < 2 || y >= height - 2) {
      for (long x = 0; x < width; ++x) border(x, y);
      continue;
    }
    border(0, y);
    border(1, y);
    if ((y & 1) != 0) {
      DemosaicInteriorRow<true>(samples + y * width, width, out + y * width * 3);
    } else {
      DemosaicInteriorRow<false>(samples + y * width, width, out + y * width * 3);
    }
    border(width - 2, y);
    border(width - 1, y);
  }
}

}  // namespace

ZqRawImage::ZqRawImage(Format format, unsigned long width, unsigned long height, std::shared_ptr<ZqDataBlock> data)
    : mFormat(format), mWidth(width), mHeight(height), mData(std::move(data)) {}

std::unique_ptr<RawRgbImage> ZqRawImage::GetAsRawRgbImage() const {
  if (mFormat != Raw10) {
    throw ZqException(ZqErrorKind::Unsupported, "Unknown format");
  }
  const uint64_t pixelCount = static_cast<uint64_t>(mWidth) * mHeight;
  ZqHeapDataBlock samples(pixelCount * sizeof(uint16_t), std::nullopt);
  auto* unpacked = static_cast<uint16_t*>(samples.Data());
  if (pixelCount > 0) {
    UnpackRaw10(static_cast<const uint8_t*>(mData->Data()), pixelCount, unpacked);
  }
  const int width = static_cast<int>(mWidth);
  const int height = static_cast<int>(mHeight);
  auto image = std::make_unique<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  Demosaic(unpacked, width, height, image->Data());
  return image;
}
