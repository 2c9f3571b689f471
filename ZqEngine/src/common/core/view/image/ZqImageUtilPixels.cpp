#include <core/view/image/ZqImageUtil.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An OpenCV matrix over the image's own bytes, rows `rowStride` bytes apart.
cv::Mat MatOver(const RawRgbImage& image, int channels, size_t rowStride) {
  return cv::Mat(image.size.height, image.size.width, CV_8UC(channels), image.Data(), rowStride);
}

cv::Mat MatOver(const RawRgbImage& image) {
  return MatOver(image, image.pixelSize, static_cast<size_t>(image.rowStride));
}

std::shared_ptr<RawRgbImage> NewPackedImage(int width, int height, int pixelSize) {
  return std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
}

// A 32-bit word read from any byte address of a pixel buffer.
typedef uint32_t __attribute__((may_alias, aligned(1))) PixelWord;

// The truncated means of the 2 x 2 blocks of rows 2i and 2i + 1, first three channels.
void HalveRow(const uint8_t* top, const uint8_t* bottom, size_t pixel, int width, uint8_t* out, uint32_t* means) {
  if (pixel == 4) {
    // The usual case, a pixel per 32-bit word: the even and the odd bytes are summed in 16-bit
    // lanes (four bytes sum to at most 1020), in a loop the compiler vectorises; then OpenCV
    // drops the fourth channel.
    constexpr uint32_t kLanes = 0x00FF00FFu;
    const PixelWord* __restrict a = reinterpret_cast<const PixelWord*>(top);
    const PixelWord* __restrict b = reinterpret_cast<const PixelWord*>(bottom);
    uint32_t* __restrict sums = means;
    for (int j = 0; j < width; ++j) {
      const uint32_t p0 = a[2 * j];
      const uint32_t p1 = a[2 * j + 1];
      const uint32_t p2 = b[2 * j];
      const uint32_t p3 = b[2 * j + 1];
      const uint32_t even = (p0 & kLanes) + (p1 & kLanes) + (p2 & kLanes) + (p3 & kLanes);
      const uint32_t odd = ((p0 >> 8) & kLanes) + ((p1 >> 8) & kLanes) + ((p2 >> 8) & kLanes) + ((p3 >> 8) & kLanes);
      sums[j] = ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
    }
    cv::Mat packed(1, width, CV_8UC3, out);
    cv::cvtColor(cv::Mat(1, width, CV_8UC4, means), packed, cv::COLOR_RGBA2RGB);
    return;
  }
  for (int j = 0; j < width; ++j) {
    const uint8_t* a = top + 2 * pixel * static_cast<size_t>(j);
    const uint8_t* b = bottom + 2 * pixel * static_cast<size_t>(j);
    for (int c = 0; c < 3; ++c) {
      out[3 * j + c] = static_cast<uint8_t>((unsigned(a[c]) + a[pixel + c] + b[c] + b[pixel + c]) >> 2);
    }
  }
}

// A parallel loop of OpenCV whose stripes order themselves after what the caller did before the
// loop and before what it does after (Joined). The workers are oneTBB's, whose hand-over the thread
// sanitizer cannot see: without this the caller freeing a level the stripes read, or a next loop
// reading what they wrote, looks unordered with them. OpenCV's overload for a lambda would free
// its copy of the lambda before the caller could join.
template <typename Body>
class OrderedStripes final : public cv::ParallelLoopBody {
 public:
  explicit OrderedStripes(const Body& body) : mBody(body) { mOrder.store(0, std::memory_order_release); }

  void operator()(const cv::Range& rows) const override {
    mOrder.load(std::memory_order_acquire);
    mBody(rows);
    mOrder.fetch_add(1, std::memory_order_release);
  }

  void Joined() const { mOrder.load(std::memory_order_acquire); }

 private:
  const Body& mBody;
  mutable std::atomic<int> mOrder{0};
};

// Runs body over stripes of the rows [0, rows) on OpenCV's worker threads and returns when all
// are done.
template <typename Body>
void ForRowStripes(int rows, const Body& body) {
  const OrderedStripes<Body> stripes(body);
  cv::parallel_for_(cv::Range(0, rows), stripes);
  stripes.Joined();
}

// One halving: a new 3-channel image of the truncated means of each 2 x 2 block. Rows are
// halved in stripes on OpenCV's worker threads, as OpenCV's own resizing is.
std::shared_ptr<RawRgbImage> HalvedImage(const RawRgbImage& source) {
  const int width = source.size.width / 2;
  const int height = source.size.height / 2;
  auto result = NewPackedImage(width, height, 3);
  if (width == 0 || height == 0) {
    return result;
  }
  const size_t sourceStride = static_cast<size_t>(source.rowStride);
  const size_t pixel = static_cast<size_t>(source.pixelSize);
  const size_t resultStride = static_cast<size_t>(result->rowStride);
  ForRowStripes(height, [&](const cv::Range& rows) {
    std::vector<uint32_t> means(static_cast<size_t>(width));
    for (int i = rows.start; i < rows.end; ++i) {
      const uint8_t* top = source.Data() + 2 * static_cast<size_t>(i) * sourceStride;
      HalveRow(top, top + sourceStride, pixel, width, result->Data() + static_cast<size_t>(i) * resultStride,
               means.data());
    }
  });
  return result;
}

}  // namespace

std::shared_ptr<RawRgbImage> ZqImageUtil::RGBA2RGB(const std::shared_ptr<const RawRgbImage>& image) {
  auto result = NewPackedImage(image->size.width, image->size.height, 3);
  cv::Mat target = MatOver(*result);
  cv::cvtColor(MatOver(*image, 4, static_cast<size_t>(image->size.width) * 4), target, cv::COLOR_RGBA2RGB);
  return result;
}

std::unique_ptr<RawRgbImage> ZqImageUtil::ResizeBilinear(RawRgbImage& image, uint64_t width, uint64_t height,
                                                         bool keepAspectRatio) {
  if (image.pixelSize != 3 && image.pixelSize != 4) {
    throw std::runtime_error("ZqImageUtil::ResizeBilinear: Unsupported number of channels in source image: " +
                             std::to_string(image.pixelSize));
  }
  const int targetWidth = static_cast<int>(width);
  const int targetHeight = static_cast<int>(height);
  auto result = std::make_unique<RawRgbImage>(RawRgbImage::Size{targetWidth, targetHeight}, image.pixelSize,
                                              targetWidth * image.pixelSize);
  cv::Mat target = MatOver(*result);
  const cv::Mat source = MatOver(image);
  if (!keepAspectRatio) {
    cv::resize(source, target, cv::Size(targetWidth, targetHeight), 0, 0, cv::INTER_LINEAR);
    return result;
  }
  const double scaleX = static_cast<double>(width) / image.size.width;
  const double scaleY = static_cast<double>(height) / image.size.height;
  cv::Rect picture;
  if (scaleX >= scaleY) {
    const int scaledWidth = static_cast<int>(std::round(scaleY * image.size.width));
    picture = cv::Rect((targetWidth - scaledWidth) / 2, 0, scaledWidth, targetHeight);
  } else {
    const int scaledHeight = static_cast<int>(std::round(scaleX * image.size.height));
    picture = cv::Rect(0, (targetHeight - scaledHeight) / 2, targetWidth, scaledHeight);
  }
  // The bars are 0 in every byte; the rectangle is written whole by the resize.
  const size_t stride = static_cast<size_t>(result->rowStride);
  const size_t pixel = static_cast<size_t>(result->pixelSize);
  for (int y = 0; y < targetHeight; ++y) {
    uint8_t* row = result->Data() + static_cast<size_t>(y) * stride;
    if (y < picture.y || y >= picture.y + picture.height) {
      std::memset(row, 0, stride);
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(picture.x) * pixel);
    const size_t right = static_cast<size_t>(picture.x + picture.width) * pixel;
    std::memset(row + right, 0, stride - right);
  }
  cv::Mat inside = target(picture);
  cv::resize(source, inside, picture.size(), 1, 0, cv::INTER_LINEAR);
  return result;
}

std::shared_ptr<const RawRgbImage> ZqImageUtil::GenerateMipMapLevel(const std::shared_ptr<const RawRgbImage>& image,
                                                                    int levels) {
  if (levels <= 0) {
    return image;
  }
  std::shared_ptr<RawRgbImage> level = HalvedImage(*image);
  for (int i = 1; i < levels; ++i) {
    level = HalvedImage(*level);
  }
  return level;
}

std::shared_ptr<RawRgbImage> ZqImageUtil::GenerateMipMapLevel(const std::shared_ptr<RawRgbImage>& image, int levels) {
  if (levels <= 0) {
    return image;
  }
  return std::const_pointer_cast<RawRgbImage>(GenerateMipMapLevel(std::shared_ptr<const RawRgbImage>(image), levels));
}

void ZqImageUtil::FlipYAxis(RawRgbImage& image) {
  const size_t stride = static_cast<size_t>(image.rowStride);
  std::vector<uint8_t> row(stride);
  const int height = image.size.height;
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* upper = image.Data() + static_cast<size_t>(i) * stride;
    uint8_t* lower = image.Data() + static_cast<size_t>(height - 1 - i) * stride;
    std::memcpy(row.data(), upper, stride);
    std::memcpy(upper, lower, stride);
    std::memcpy(lower, row.data(), stride);
  }
}

std::shared_ptr<JpegImage> ZqImageUtil::EncodeRawDataToJpeg(const std::shared_ptr<const RawRgbImage>& image,
                                                            float quality) {
  auto jpeg = std::make_shared<JpegImage>();
  jpeg->data = JpegCodec::EncodeRawToJpeg(image, quality);
  return jpeg;
}

std::shared_ptr<const RawRgbImage> ZqImageUtil::DecodeJpegDataToRaw(const unsigned char* bytes, unsigned long length) {
  const auto block = ZqWrappedDataBlock::Create(const_cast<unsigned char*>(bytes), length, {});
  return JpegCodec::DecodeJpegToRaw(block);
}

std::shared_ptr<RawRgbImage> ZqImageUtil::CreateScaledImage(const RawRgbImage& image, double scale, bool flip) {
  if (image.size.width <= 0 || image.size.height <= 0 || image.pixelSize <= 0 || !(scale > 0.0)) return nullptr;
  const int width = std::max(1, static_cast<int>(std::lround(image.size.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(image.size.height * scale)));
  const int type = CV_8UC(image.pixelSize);
  const cv::Mat source(image.size.height, image.size.width, type, image.Data(), static_cast<size_t>(image.rowStride));
  auto scaled =
      std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, image.pixelSize, width * image.pixelSize);
  cv::Mat target(height, width, type, scaled->Data(), static_cast<size_t>(scaled->rowStride));
  cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
  if (flip) FlipYAxis(*scaled);
  return scaled;
}
