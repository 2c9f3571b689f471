#pragma once

#include <zqf/geometry/ZqSize2.h>

class RawRgbImage;
template <typename T>
class ZqMatrix;

// Colour conversions, remapping, resizing and the half turn of 8-bit interleaved images, each
// one OpenCV operation. OpenCV works on matrices laid over the images' own bytes (the source's
// pixel size and row stride); every result is a new image with rows of width x pixel size bytes
// unless said otherwise, written in place by OpenCV. A source OpenCV cannot take (a pixel size
// the conversion does not accept) throws OpenCV's cv::Exception (a std::exception). Stateless;
// any number of calls may run at once.
//
// The names only choose the conversion: the bytes are taken in the order their producer wrote
// them, so RgbToGray of a BGR image weighs its channels as if it were RGB.
class ZqOpenCVUtils {
 public:
  // One channel: BGR to grey for 3 bytes per pixel, BGRA to grey for any other pixel size.
  static RawRgbImage BgrToGray(const RawRgbImage& image);
  static RawRgbImage BgraToGray(const RawRgbImage& image);
  // One channel: RGB to grey for 3 bytes per pixel, RGBA to grey for any other pixel size.
  static RawRgbImage RgbToGray(const RawRgbImage& image);
  static RawRgbImage RgbaToGray(const RawRgbImage& image);
  // Four channels from three, the fourth 255.
  static RawRgbImage RgbToRgba(const RawRgbImage& image);
  static RawRgbImage BgrToBgra(const RawRgbImage& image);
  // The first and third channel exchanged; a fourth channel is kept.
  static RawRgbImage RgbToBgr(const RawRgbImage& image);
  static RawRgbImage BgrToRgb(const RawRgbImage& image);
  // Three channels from four, the fourth dropped.
  static RawRgbImage RgbaToRgb(const RawRgbImage& image);
  static RawRgbImage BgraToBgr(const RawRgbImage& image);
  // The same into target, an image of the source's size with 3 bytes per pixel (any row stride
  // of at least width x 3), without a new image.
  static void RgbaToRgbInto(const RawRgbImage& image, RawRgbImage& target);

  // Pixel (x, y) of the result is the source sampled bilinearly at column mapX(y, x) and row
  // mapY(y, x); samples outside the source are 0 in every channel. The result has the source's
  // size, pixel size and row stride; the image is read as 3 channels when it has 3 and as 4
  // otherwise. Maps of another size than the image leave the result at its fill: 255 in the
  // first channel, 0 in the others.
  static RawRgbImage Remap(const RawRgbImage& image, const ZqMatrix<float>& mapX, const ZqMatrix<float>& mapY);
  // Bilinear, to size.width x size.height with the source's pixel size.
  static RawRgbImage Resize(const RawRgbImage& image, ZqSize2<int> size);
  // Turned by 180 degrees; the source's size, pixel size and row stride.
  static RawRgbImage Rotate180(const RawRgbImage& image);
};
