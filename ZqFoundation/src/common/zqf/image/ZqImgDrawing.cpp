// The one source file that includes CImg.
#include <zqf/image/ZqImgDrawing.h>

#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

using cimg_library::CImg;

namespace {

using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x8 = uint8_t __attribute__((vector_size(8)));

U16x8 Load8(const unsigned char* bytes) {
  U8x8 value;
  std::memcpy(&value, bytes, sizeof value);
  return __builtin_convertvector(value, U16x8);
}

void Store8(unsigned char* bytes, U16x8 value) {
  const U8x8 narrow = __builtin_convertvector(value, U8x8);
  std::memcpy(bytes, &narrow, sizeof narrow);
}

// (m * s + d * (255 - m)) / 255 in eight lanes: the sum is at most 65025, and for every such x,
// x / 255 == (x + 1 + (x >> 8)) >> 8.
U16x8 Blend8(U16x8 sprite, U16x8 target, U16x8 mask) {
  const U16x8 sum = mask * sprite + target * (255 - mask);
  return (sum + 1 + (sum >> 8)) >> 8;
}

// One row of `count` pixels blended over `target` at full opacity through a 0-255 mask.
void BlendRow(unsigned char* target, const unsigned char* sprite, const unsigned char* mask, int count) {
  if (count < 8) {
    for (int x = 0; x < count; ++x) {
      const uint32_t m = mask[x];
      target[x] = static_cast<unsigned char>((m * sprite[x] + target[x] * (255u - m)) / 255u);
    }
    return;
  }
  // The last eight pixels from the target as it is, before the blocks below change part of them:
  // where they overlap, both give the same bytes.
  const int last = count - 8;
  const U16x8 tail = Blend8(Load8(sprite + last), Load8(target + last), Load8(mask + last));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    // Blocks of a transparent or an opaque mask, common in sprites and large letters, give the
    // target or the sprite as they are.
    uint64_t block;
    std::memcpy(&block, mask + x, sizeof block);
    if (block == 0) continue;
    if (block == ~uint64_t{0}) {
      std::memcpy(target + x, sprite + x, 8);
      continue;
    }
    Store8(target + x, Blend8(Load8(sprite + x), Load8(target + x), Load8(mask + x)));
  }
  if (x < count) Store8(target + last, tail);
}

}  // namespace

// CImg's masked drawing of 8-bit pixels, which every sprite with transparency and every letter of
// text goes through, with CImg's own arithmetic. At full opacity over a 0-255 mask the blend
// (m * s + d * (255 - m)) / 255 holds exact integers up to 65025 in float before the division,
// and the truncated float quotient by 255 is the integer quotient: BlendRow computes that in
// integers, with the same bytes as a result.
template <>
template <>
CImg<unsigned char>& CImg<unsigned char>::draw_image<unsigned char, unsigned char>(
    const int x0, const int y0, const int z0, const int c0, const CImg<unsigned char>& sprite,
    const CImg<unsigned char>& mask, const float opacity, const float mask_max_value) {
  if (is_empty() || !sprite || !mask) return *this;
  if (is_overlapped(sprite)) return draw_image(x0, y0, z0, c0, +sprite, mask, opacity, mask_max_value);
  if (is_overlapped(mask)) return draw_image(x0, y0, z0, c0, sprite, +mask, opacity, mask_max_value);
  if (mask._width != sprite._width || mask._height != sprite._height || mask._depth != sprite._depth) {
    throw cimg_library::CImgArgumentException(
        _cimg_instance "draw_image(): Sprite (%u,%u,%u,%u,%p) and mask (%u,%u,%u,%u,%p) have incompatible dimensions.",
        cimg_instance, sprite._width, sprite._height, sprite._depth, sprite._spectrum, sprite._data, mask._width,
        mask._height, mask._depth, mask._spectrum, mask._data);
  }
  const int dx0 = x0 < 0 ? 0 : x0, dy0 = y0 < 0 ? 0 : y0, dz0 = z0 < 0 ? 0 : z0, dc0 = c0 < 0 ? 0 : c0;
  const int sx0 = dx0 - x0, sy0 = dy0 - y0, sz0 = dz0 - z0, sc0 = dc0 - c0;
  const int lx = sprite.width() - sx0 - (x0 + sprite.width() > width() ? x0 + sprite.width() - width() : 0);
  const int ly = sprite.height() - sy0 - (y0 + sprite.height() > height() ? y0 + sprite.height() - height() : 0);
  const int lz = sprite.depth() - sz0 - (z0 + sprite.depth() > depth() ? z0 + sprite.depth() - depth() : 0);
  const int lc =
      sprite.spectrum() - sc0 - (c0 + sprite.spectrum() > spectrum() ? c0 + sprite.spectrum() - spectrum() : 0);
  if (lx <= 0 || ly <= 0 || lz <= 0 || lc <= 0) return *this;
  const cimg_ulong msize = mask.size();
  const bool whole = opacity == 1.0f && mask_max_value == 255.0f;
  for (int c = 0; c < lc; ++c) {
    for (int z = 0; z < lz; ++z) {
      // The mask's rows of one plane follow each other: the offset modulo its size wraps only
      // between channels.
      const unsigned char* const plane =
          mask._data + (static_cast<cimg_ulong>(mask.offset(sx0, sy0, sz0 + z, sc0 + c)) % msize);
      for (int y = 0; y < ly; ++y) {
        unsigned char* const ptrd = data(dx0, dy0 + y, dz0 + z, dc0 + c);
        const unsigned char* const ptrs = sprite.data(sx0, sy0 + y, sz0 + z, sc0 + c);
        const unsigned char* const ptrm = plane + static_cast<cimg_ulong>(y) * mask._width;
        if (whole) {
          BlendRow(ptrd, ptrs, ptrm, lx);
        } else {
          for (int x = 0; x < lx; ++x) {
            const float mopacity = static_cast<float>(ptrm[x] * opacity);
            const float nopacity = cimg_library::cimg::abs(mopacity);
            const float copacity = mask_max_value - std::max(mopacity, 0.f);
            ptrd[x] = static_cast<unsigned char>((nopacity * ptrs[x] + ptrd[x] * copacity) / mask_max_value);
          }
        }
      }
    }
  }
  return *this;
}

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

struct TextSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size of the text as CImg draws it, kept per font height: screens measure the same texts
// frame after frame. At most kKeptSizes texts of one height are kept; then they start again.
TextSize MeasureText(const std::string& text, FontHeight fontHeight) {
  constexpr size_t kKeptSizes = 4096;
  std::lock_guard<std::mutex> lock(FontCacheMutex());
  // Under the text lock; never destroyed, as that lock.
  static auto* const sizes = new std::map<FontHeight, std::map<std::string, TextSize, std::less<>>>;
  auto& kept = (*sizes)[fontHeight];
  if (const auto found = kept.find(text); found != kept.end()) return found->second;
  FenceTextStatics();
  const unsigned char white[3] = {255, 255, 255};
  CImg<unsigned char> image;
  image.draw_text(0, 0, "%s", white, 0, 1.0f, fontHeight, text.c_str());
  const TextSize size{static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height())};
  if (kept.size() >= kKeptSizes) kept.clear();
  kept.emplace(text, size);
  return size;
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

uint32_t MeasureWidth(const std::string& text, FontHeight fontHeight) { return MeasureText(text, fontHeight).width; }

uint32_t MeasureHeight(const std::string& text, FontHeight fontHeight) { return MeasureText(text, fontHeight).height; }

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
