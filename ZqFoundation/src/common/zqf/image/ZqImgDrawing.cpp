// The one source file that includes CImg.
#include <zqf/image/ZqImgDrawing.h>

#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

using cimg_library::CImg;

namespace ZqImg {
namespace {

bool IsEmpty(const Dimensions& dimensions, std::size_t byteCount) {
  return byteCount == 0 || dimensions.width == 0 || dimensions.height == 0 || dimensions.ChannelCount() == 0;
}

// A CImg over the caller's pixels (not copied), or an empty one when there is nothing to use.
template <typename Pixel>
CImg<unsigned char> SharedImage(BasicImageView<Pixel> view) {
  if (IsEmpty(view.dimensions, view.pixels.size()) || view.pixels.size() < view.dimensions.ByteCount()) {
    return CImg<unsigned char>();
  }
  return CImg<unsigned char>(view.pixels.data(), view.dimensions.width, view.dimensions.height, 1,
                             static_cast<unsigned int>(view.dimensions.ChannelCount()), true);
}

DynamicImage FromCImg(const CImg<unsigned char>& image, ColorChannels channels) {
  DynamicImage result;
  result.dimensions = Dimensions{image.width() < 0 ? 0u : static_cast<uint32_t>(image.width()),
                                 static_cast<uint32_t>(image.height()), channels};
  result.pixels.assign(image.data(), image.data() + image.size());
  return result;
}

// CImg keeps its rendered fonts, and the empty image its text drawing rewrites, in function-local
// statics without a lock of their own (built without its threads): every text drawing holds this
// one. Never destroyed: at exit the fence below keeps it.
std::mutex& FontCacheMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

// Made right after CImg's text statics, so destroyed before them at exit, while the pools' threads
// that draw are still alive (they are joined later): it takes the text lock for good, so those
// statics go after every text drawing and no drawing comes after them.
struct TextStaticsFence {
  TextStaticsFence() {
    (void)CImg<unsigned char>::empty();
    (void)cimg_library::CImgList<unsigned char>::font(13, false);
  }
  ~TextStaticsFence() { FontCacheMutex().lock(); }
};

// Under the text lock, before CImg draws text.
void FenceTextStatics() { static const TextStaticsFence fence; }

CImg<unsigned char> RenderText(const std::string& text, FontHeight fontHeight) {
  const unsigned char white[3] = {255, 255, 255};
  CImg<unsigned char> image;
  std::lock_guard<std::mutex> lock(FontCacheMutex());
  FenceTextStatics();
  image.draw_text(0, 0, "%s", white, 0, 1.0f, fontHeight, text.c_str());
  return image;
}

}  // namespace

void DrawLine(BasicImageView<unsigned char> view, Endpoints line, Color color) {
  auto target = SharedImage(view);
  if (target.is_empty()) return;
  const unsigned char rgb[3] = {color.red, color.green, color.blue};
  target.draw_line(line.x0, line.y0, line.x1, line.y1, rgb, 1.0f, ~0U, true);
}

void DrawRectangle(BasicImageView<unsigned char> view, Endpoints corners, Color color, Opacity opacity) {
  auto target = SharedImage(view);
  if (target.is_empty()) return;
  const unsigned char rgb[3] = {color.red, color.green, color.blue};
  for (int channel = 0; channel < target.spectrum() && channel < 3; ++channel) {
    target.get_shared_channel(channel).draw_rectangle(corners.x0, corners.y0, corners.x1, corners.y1, &rgb[channel],
                                                      opacity);
  }
}

void DrawRectangleOutline(BasicImageView<unsigned char> view, Endpoints corners, Color color, Opacity opacity) {
  auto target = SharedImage(view);
  if (target.is_empty()) return;
  const unsigned char rgb[3] = {color.red, color.green, color.blue};
  target.draw_rectangle(corners.x0, corners.y0, corners.x1, corners.y1, rgb, opacity, ~0U);
}

void DrawCircle(BasicImageView<unsigned char> view, Position centre, Radius radius, Color color) {
  auto target = SharedImage(view);
  if (target.is_empty()) return;
  const unsigned char rgb[3] = {color.red, color.green, color.blue};
  target.draw_circle(centre.x, centre.y, radius, rgb, 1.0f);
}

void DrawText(BasicImageView<unsigned char> view, Position topLeft, const std::string& text, Color color,
              FontHeight fontHeight, Opacity opacity) {
  auto target = SharedImage(view);
  if (target.is_empty()) return;
  if (topLeft.x < 0 || topLeft.y < 0 || topLeft.x > target.width() || topLeft.y > target.height()) return;
  const unsigned char rgb[3] = {color.red, color.green, color.blue};
  std::lock_guard<std::mutex> lock(FontCacheMutex());
  FenceTextStatics();
  target.draw_text(topLeft.x, topLeft.y, "%s", rgb, 0, opacity, fontHeight, text.c_str());
}

void DrawImage(BasicImageView<unsigned char> view, Position topLeft, BasicImageView<const unsigned char> sprite,
               Opacity opacity) {
  const std::size_t channels = sprite.dimensions.ChannelCount();
  if (channels != 3 && channels != 4) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "ZqImg::DrawImage: unsupported number of channels for sprite: " + std::to_string(channels));
  }
  auto target = SharedImage(view);
  const auto source = SharedImage(sprite);
  if (target.is_empty() || source.is_empty()) return;
  if (channels == 3) {
    target.draw_image(topLeft.x, topLeft.y, 0, 0, source, opacity);
  } else {
    target.draw_image(topLeft.x, topLeft.y, 0, 0, source.get_shared_channels(0, 2), source.get_shared_channel(3),
                      opacity, 255.0f);
  }
}

uint32_t MeasureWidth(const std::string& text, FontHeight fontHeight) {
  return static_cast<uint32_t>(RenderText(text, fontHeight).width());
}

uint32_t MeasureHeight(const std::string& text, FontHeight fontHeight) {
  return static_cast<uint32_t>(RenderText(text, fontHeight).height());
}

DynamicImage Copy(BasicImageView<const unsigned char> view) {
  DynamicImage result;
  result.dimensions = view.dimensions;
  result.pixels.assign(view.dimensions.ByteCount(), 0);
  std::memcpy(result.pixels.data(), view.pixels.data(), std::min(view.pixels.size(), result.pixels.size()));
  return result;
}

DynamicImage Resize(BasicImageView<const unsigned char> view, Dimensions target, Interpolation interpolation) {
  int type = 0;
  switch (interpolation) {
    case NearestNeighbour:
      type = 1;
      break;
    case Cubic:
      type = 5;
      break;
    default:
      throw ZqException(ZqErrorKind::Unsupported, "ZqImg::Resize: unsupported interpolation");
  }
  const auto source = SharedImage(view);
  const auto resized =
      source.get_resize(static_cast<int>(target.width), static_cast<int>(target.height), 1,
                        static_cast<int>(view.dimensions.ChannelCount()), type, 0, 0.0f, 0.0f, 0.0f, 0.0f);
  return FromCImg(resized, view.dimensions.channels);
}

DynamicImage Create(const RawRgbImage& image) {
  if (image.pixelSize != 3 && image.pixelSize != 4) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "ZqImg::Create: unsupported number of channels: " + std::to_string(image.pixelSize));
  }
  DynamicImage result;
  const auto width = static_cast<std::size_t>(image.size.width);
  const auto height = static_cast<std::size_t>(image.size.height);
  const auto channels = static_cast<std::size_t>(image.pixelSize);
  result.dimensions = Dimensions{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                 static_cast<ColorChannels>(image.pixelSize)};
  result.pixels.resize(width * height * channels);
  const std::size_t plane = width * height;
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned char* row = image.Data() + y * static_cast<std::size_t>(image.rowStride);
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < channels; ++k) {
        result.pixels[k * plane + y * width + x] = row[x * channels + k];
      }
    }
  }
  return result;
}

RawRgbImage ToRawRgbImage(BasicImageView<const unsigned char> view) {
  const auto width = static_cast<int>(view.dimensions.width);
  const auto height = static_cast<int>(view.dimensions.height);
  const auto channels = static_cast<int>(view.dimensions.ChannelCount());
  RawRgbImage image(RawRgbImage::Size{width, height}, channels, width * channels);
  const std::size_t plane = std::size_t(width) * std::size_t(height);
  if (view.pixels.size() < plane * std::size_t(channels)) {
    throw std::invalid_argument("ZqImg::ToRawRgbImage: view holds fewer bytes than its dimensions");
  }
  // The planes interleaved, written in one sequential pass.
  uint8_t* out = image.Data();
  const unsigned char* const in = view.pixels.data();
  if (channels == 3) {
    const unsigned char* const red = in;
    const unsigned char* const green = in + plane;
    const unsigned char* const blue = in + 2 * plane;
    for (std::size_t i = 0; i < plane; ++i, out += 3) {
      out[0] = red[i];
      out[1] = green[i];
      out[2] = blue[i];
    }
  } else {
    for (std::size_t i = 0; i < plane; ++i) {
      for (std::size_t k = 0; k < std::size_t(channels); ++k) *out++ = in[k * plane + i];
    }
  }
  return image;
}

}  // namespace ZqImg
