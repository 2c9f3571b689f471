#pragma once

#include <zqf/image/RawRgbImage.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// python3-opencv as the reference of the image helpers (opencv_reference.py beside the
// fixtures), run by Debian's python3.
namespace zqtest {

// The image's pixels without row padding.
inline std::string PackedPixels(const RawRgbImage& image) {
  const size_t row = static_cast<size_t>(image.size.width) * static_cast<size_t>(image.pixelSize);
  std::string bytes;
  bytes.reserve(row * static_cast<size_t>(image.size.height));
  for (int y = 0; y < image.size.height; ++y) {
    bytes.append(reinterpret_cast<const char*>(image.Data()) + static_cast<size_t>(y) * image.rowStride, row);
  }
  return bytes;
}

// An image of pseudo-random pixels; the padding of each row (stride beyond the pixels) is 0xEE.
inline RawRgbImage NoiseImage(int width, int height, int pixelSize, int rowStride, uint32_t seed) {
  RawRgbImage image(RawRgbImage::Size{width, height}, pixelSize, rowStride);
  std::memset(image.Data(), 0xEE, image.SizeInBytes());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * pixelSize; ++x) {
      seed = seed * 1664525u + 1013904223u;
      image.Data()[static_cast<size_t>(y) * rowStride + x] = static_cast<uint8_t>(seed >> 24);
    }
  }
  return image;
}

// Jobs for python3-opencv, run together (loading OpenCV takes most of the time): Add each
// image with its operation and arguments (see the script), Run once, then read the packed
// pixels of each result.
class OpenCvReferenceBatch {
 public:
  size_t Add(const RawRgbImage& image, const std::string& operation) {
    const size_t job = mOutputs.size();
    const auto in = mFolder / ("in-" + std::to_string(job) + ".raw");
    mOutputs.push_back(mFolder / ("out-" + std::to_string(job) + ".raw"));
    ZqTestTempFolder::WriteFile(in, PackedPixels(image));
    mJobs += in.string() + " " + mOutputs.back().string() + " " + std::to_string(image.size.width) + " " +
             std::to_string(image.size.height) + " " + std::to_string(image.pixelSize) + " " + operation + "\n";
    return job;
  }
  // A file for an operation's arguments (the maps of a remap).
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    ZqTestTempFolder::WriteFile(mFolder / name, bytes);
    return (mFolder / name).string();
  }
  // False when the script failed.
  bool Run() {
    ZqTestTempFolder::WriteFile(mFolder / "jobs.txt", mJobs);
    const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/image/opencv_reference.py";
    return zqtest::Run("/usr/bin/python3 " + Quoted(script) + " " + Quoted((mFolder / "jobs.txt").string())).exitCode ==
           0;
  }
  std::string Result(size_t job) const { return ZqTestTempFolder::ReadFile(mOutputs.at(job)); }

 private:
  ZqTestTempFolder mFolder;
  std::string mJobs;
  std::vector<std::filesystem::path> mOutputs;
};

}  // namespace zqtest
