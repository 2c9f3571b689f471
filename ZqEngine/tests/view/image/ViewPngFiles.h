/*
 * Turns an RGB or RGBA image into the bytes of a PNG file in memory and writes them out. EncodePng
 * lays the rows out behind one another, wraps them in a zlib stream and frames the header, the
 * data and the end mark as chunks, each with its length and checksum. The encoder needs no
 * library, at the price of files slightly larger than the pixels.
 */
#pragma once

// PNG files for the view tests: 8-bit RGB or RGBA, deflate's stored blocks (no compression).
#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace view_test {

// Returns the running value without the final inversion, which AppendChunk applies; the result can
// thus be passed back in as crc to go on over another buffer.
inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xffffffffu) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
  return crc;
}

inline void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, but the checksum covers the type as well, so the two are
// joined first. The type must have four characters.
inline void AppendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  AppendBigEndian(out, Crc32(typed.data(), typed.size()) ^ 0xffffffffu);
}

// The image as an 8-bit RGB or RGBA PNG (zlib stored blocks, no compression). With bottomUp the
// first row of the image becomes the last row of the file, so a GL read-back shows upright.
inline std::vector<uint8_t> EncodePng(const RawRgbImage& image, bool bottomUp) {
  const int width = image.size.width;
  const int height = image.size.height;
  const int channels = image.pixelSize;
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (width * channels + 1));
  for (int y = 0; y < height; ++y) {
    const int row = bottomUp ? height - 1 - y : y;
    const uint8_t* pixels = image.Data() + static_cast<size_t>(row) * image.rowStride;
    // Each row starts with its filter type, 0 for none. Padding after the pixels is left out.
    raw.push_back(0);
    raw.insert(raw.end(), pixels, pixels + width * channels);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // The two sums of Adler-32, taken over the uncompressed bytes, filter bytes included.
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  // A stored block holds at most 65535 bytes, its length followed by the complement. A 640 x 480
  // RGB image has 480 * 1921 = 922080 bytes: 14 full blocks and one of 4590. Empty data still gets
  // one final block.
  for (size_t offset = 0; offset < raw.size() || offset == 0;) {
    const size_t length = std::min<size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(length & 0xff));
    zlib.push_back(static_cast<uint8_t>(length >> 8));
    zlib.push_back(static_cast<uint8_t>(~length & 0xff));
    zlib.push_back(static_cast<uint8_t>((~length >> 8) & 0xff));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
    if (last) break;
  }
  AppendBigEndian(zlib, (b << 16) | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  AppendBigEndian(header, static_cast<uint32_t>(width));
  AppendBigEndian(header, static_cast<uint32_t>(height));
  header.push_back(8);
  // Colour type 6 is RGBA and 2 is RGB, so images need three or four channels.
  header.push_back(channels == 4 ? 6 : 2);
  header.push_back(0);
  header.push_back(0);
  header.push_back(0);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", zlib);
  AppendChunk(png, "IEND", {});
  return png;
}

inline void WritePngFile(const std::filesystem::path& path, const RawRgbImage& image, bool bottomUp = false) {
  const std::vector<uint8_t> png = EncodePng(image, bottomUp);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// A width x height image of one colour.
inline RawRgbImage SolidImage(int width, int height, int pixelSize, std::array<uint8_t, 4> rgba) {
  RawRgbImage image(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  // One index can walk all pixels because the rows have no padding. With three channels the fourth
  // value goes unused.
  for (int i = 0; i < width * height; ++i) {
    std::copy_n(rgba.begin(), pixelSize, image.Data() + static_cast<size_t>(i) * pixelSize);
  }
  return image;
}

}  // namespace view_test
