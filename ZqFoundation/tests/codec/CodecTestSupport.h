#pragma once

#include "support/ZqBlockBytes.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <memory>
#include <string>

namespace codec_test {

// Runs a tool and returns its exit code, with its standard output (and standard error when
// asked) in `output`.
inline int RunTool(const std::string& command, std::string* output = nullptr, bool withErrors = false) {
  const zqtest::CommandResult result = withErrors ? zqtest::Run(command) : zqtest::RunForOutput(command);
  if (output != nullptr) *output = result.output;
  return result.exitCode;
}

inline std::shared_ptr<const ZqDataBlock> BlockOf(const std::string& bytes) {
  return ZqHeapDataBlock::CreateFromString(bytes);
}

using zqtest::BytesOf;

// A smooth RGB picture that compresses well and survives chroma subsampling.
inline std::shared_ptr<RawRgbImage> Picture(int width, int height, int pixelSize = 3, int shift = 0) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->Data() + y * image->rowStride + x * pixelSize;
      p[0] = static_cast<uint8_t>(((x + shift) * 255) / (width + shift));
      p[1] = static_cast<uint8_t>((y * 255) / height);
      p[2] = static_cast<uint8_t>(((x + y) * 127) / (width + height) + 64);
      if (pixelSize == 4) p[3] = 255;
    }
  }
  return image;
}

// A binary PPM of an RGB image with pixel size 3.
inline std::string Ppm(const RawRgbImage& image) {
  std::string text = "P6\n" + std::to_string(image.size.width) + " " + std::to_string(image.size.height) + "\n255\n";
  for (int y = 0; y < image.size.height; ++y) {
    text.append(reinterpret_cast<const char*>(image.Data() + y * image.rowStride), image.size.width * 3);
  }
  return text;
}

// The Python with Pillow from Debian (not one of another installation on PATH).
inline const char* kPython = "/usr/bin/python3";

}  // namespace codec_test
