#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class ZqDataBlock;
class RawRgbImage;

// A planar 8-bit YUV frame (full-range BT.601 as JFIF uses it) with 4:2:0 or 4:2:2 chroma.
// Each plane is stored row after row without padding; plane sizes follow libjpeg-turbo's rules
// (widths rounded up to even, and heights too for 4:2:0). Immutable once built and always held
// by a shared pointer; it remembers its RGB rendering once made.
class YUVImage : public std::enable_shared_from_this<YUVImage> {
 public:
  enum ChromaSubsampling : int32_t { YUV_420 = 0, YUV_422 = 1 };

  // Plane dimensions; a width or height below 1 throws std::runtime_error (see the source for
  // the texts).
  static size_t GetLumaWidthForSubsampling(ChromaSubsampling subsampling, size_t width);
  static size_t GetLumaHeightForSubsampling(ChromaSubsampling subsampling, size_t height);
  static size_t GetChromaWidthForSubsampling(ChromaSubsampling subsampling, size_t width);
  static size_t GetChromaHeightForSubsampling(ChromaSubsampling subsampling, size_t height);

  // An image over the given planes (shared, not copied). Throws std::runtime_error for an
  // unsupported subsampling and std::invalid_argument when a plane is smaller than its
  // plane size.
  static std::shared_ptr<YUVImage> Create(std::shared_ptr<const ZqDataBlock> y, std::shared_ptr<const ZqDataBlock> u,
                                          std::shared_ptr<const ZqDataBlock> v, int width, int height,
                                          ChromaSubsampling subsampling);

  // Converts an RGB (pixel size 3) or RGBA (pixel size 4) image; the image itself becomes the
  // RGB rendering. Throws std::runtime_error for another pixel size or subsampling.
  YUVImage(std::shared_ptr<const RawRgbImage> rgb, ChromaSubsampling subsampling);
  static std::shared_ptr<YUVImage> CreateFromRgb(std::shared_ptr<const RawRgbImage> rgb, ChromaSubsampling subsampling);
  // The same for an image whose first row is its bottom row (an OpenGL read-back): the YUV image
  // is upright, the given image is neither changed nor kept (the RGB rendering is made anew).
  static std::shared_ptr<YUVImage> CreateFromBottomUpRgb(std::shared_ptr<const RawRgbImage> rgb,
                                                         ChromaSubsampling subsampling);

  YUVImage(const YUVImage&) = delete;
  YUVImage& operator=(const YUVImage&) = delete;
  ~YUVImage();

  // The RGB rendering (pixel size 3 unless the image was made from RGBA), made on first call.
  std::shared_ptr<const RawRgbImage> GetRgbImage() const;
  // Writes the RGB rendering's pixels of the rectangle (cut to the image) into the same pixels
  // of `target`, an image of this size with 3 bytes per pixel, and leaves its other pixels
  // alone; the rest of the image is neither converted nor kept. Each pixel takes its own luma
  // and its chroma sample with the arithmetic of GetRgbImage()'s conversion, so the pixels
  // equal its pixels. Throws std::invalid_argument for another target.
  void RenderRgbRegion(RawRgbImage& target, int column, int row, int width, int height) const;
  // The same pixels, cut to the image, into `into` with pixel (column, row) first and rows
  // `rowBytes` apart; column and row must be even (std::invalid_argument otherwise).
  void RenderRgbRegion(uint8_t* into, int rowBytes, int column, int row, int width, int height) const;
  // This image for its own subsampling; a new 4:2:0 image sharing the Y plane for a 4:2:2 one;
  // std::runtime_error otherwise.
  std::shared_ptr<const YUVImage> GetWithSubsampling(ChromaSubsampling subsampling) const;

  ChromaSubsampling GetSubsampling() const { return mSubsampling; }
  size_t GetWidth() const { return mWidth; }
  size_t GetHeight() const { return mHeight; }
  const std::shared_ptr<const ZqDataBlock>& GetY() const { return mY; }
  const std::shared_ptr<const ZqDataBlock>& GetU() const { return mU; }
  const std::shared_ptr<const ZqDataBlock>& GetV() const { return mV; }

 private:
  struct PlanesTag {};
  struct BottomUpTag {};

 public:
  // Use Create.
  YUVImage(PlanesTag, std::shared_ptr<const ZqDataBlock> y, std::shared_ptr<const ZqDataBlock> u,
           std::shared_ptr<const ZqDataBlock> v, size_t width, size_t height, ChromaSubsampling subsampling);
  // Use CreateFromBottomUpRgb.
  YUVImage(BottomUpTag, const std::shared_ptr<const RawRgbImage>& rgb, ChromaSubsampling subsampling);

 private:
  void Convert(const RawRgbImage* rgb, bool bottomRowFirst);

  ChromaSubsampling mSubsampling;
  size_t mWidth;
  size_t mHeight;
  std::shared_ptr<const ZqDataBlock> mY;
  std::shared_ptr<const ZqDataBlock> mU;
  std::shared_ptr<const ZqDataBlock> mV;
  mutable std::mutex mRgbLock;
  mutable std::shared_ptr<const RawRgbImage> mRgb;
};

// libjpeg-turbo's subsampling constant for ours; std::runtime_error for any other value.
int LocalToTjSubsampling(const YUVImage::ChromaSubsampling subsampling);
