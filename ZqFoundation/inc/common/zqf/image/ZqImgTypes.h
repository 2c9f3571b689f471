#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

// Planar 8-bit images: c planes of width x height bytes one after another, each row after row;
// byte (x, y) of channel k lies at k * width * height + y * width + x.
namespace ZqImg {

enum class ColorChannels : uint32_t { RGB = 3, RGBA = 4 };

struct Dimensions {
  uint32_t width = 0;
  uint32_t height = 0;
  ColorChannels channels = ColorChannels::RGB;

  std::size_t ChannelCount() const { return static_cast<std::size_t>(channels); }
  std::size_t ByteCount() const { return std::size_t(width) * height * ChannelCount(); }
  bool operator==(const Dimensions&) const = default;
};

// Planar pixels of someone else: unsigned char for drawing targets, const unsigned char for
// sources.
template <typename T>
struct BasicImageView {
  BasicImageView() = default;
  BasicImageView(Dimensions viewDimensions, std::span<T> viewPixels) : dimensions(viewDimensions), pixels(viewPixels) {}
  // A drawing target can serve as a source.
  template <typename U>
  requires std::is_convertible_v<U (*)[], T (*)[]> BasicImageView(const BasicImageView<U>& other)
      : dimensions(other.dimensions), pixels(other.pixels) {}

  Dimensions dimensions;
  std::span<T> pixels;
};

// An image of run-time dimensions owning width * height * channels bytes.
struct DynamicImage {
  Dimensions dimensions;
  std::vector<unsigned char> pixels;

  BasicImageView<unsigned char> View() { return {dimensions, pixels}; }
  BasicImageView<const unsigned char> View() const { return {dimensions, pixels}; }
};

// An image whose dimensions are fixed at compile time, owning its pixels.
template <uint32_t Width, uint32_t Height, ColorChannels Channels>
struct Image {
  static constexpr Dimensions kDimensions{Width, Height, Channels};
  std::array<unsigned char, std::size_t(Width) * Height* static_cast<std::size_t>(Channels)> pixels{};

  BasicImageView<unsigned char> View() { return {kDimensions, pixels}; }
  BasicImageView<const unsigned char> View() const { return {kDimensions, pixels}; }
};

struct Color {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
};

struct Position {
  int32_t x = 0;
  int32_t y = 0;
};

struct Endpoints {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};

using Radius = int32_t;
using FontHeight = uint32_t;
// 0 transparent to 1 opaque.
using Opacity = float;

enum Interpolation : int32_t { NearestNeighbour = 0, Cubic = 1 };

}  // namespace ZqImg
