#pragma once

// JPEG pictures for the network camera tests, drawn like the demo simulation's camera picture:
// a grey background with a few bright discs, one picture per index, the discs moving.

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <memory>
#include <string>

inline std::string ZqDemoJpegFrame(int index, unsigned width = 320, unsigned height = 180) {
  auto image = std::make_shared<RawRgbImage>(
      RawRgbImage::Size{static_cast<int32_t>(width), static_cast<int32_t>(height)}, 3, static_cast<int>(width * 3));
  auto* pixels = image->Data();
  const int discs[3][3] = {{80, 50, 255}, {160 + (index * 7) % 120, 90, 180}, {250, 140, 120}};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      uint8_t* pixel = pixels + y * width * 3 + x * 3;
      pixel[0] = pixel[1] = pixel[2] = 40;
      for (const auto& disc : discs) {
        const int dx = static_cast<int>(x) - disc[0];
        const int dy = static_cast<int>(y) - disc[1];
        if (dx * dx + dy * dy < 400) {
          pixel[0] = static_cast<uint8_t>(disc[2]);
          pixel[1] = 200;
          pixel[2] = 60;
        }
      }
    }
  }
  const auto jpeg = JpegCodec::EncodeRawToJpeg(image, 0.8f);
  return std::string(static_cast<const char*>(jpeg->Data()), jpeg->Size());
}
