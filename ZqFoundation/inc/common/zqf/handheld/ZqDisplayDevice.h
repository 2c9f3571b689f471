#pragma once

#include <zqf/image/ZqImgTypes.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The small colour display of a handheld unit; here, the loading of the pictures its screens
// show. No picture is cached: every call reads and decodes anew. Any thread.
class ZqDisplayDevice {
 public:
  virtual ~ZqDisplayDevice() = default;

  // The picture "<name>.png" of the folder "RecorderUnit_gfx" in the platform's resources, with
  // 4 channels (RGBA). A missing or unreadable file fails with the file layer's open failure;
  // an empty file or one that is no PNG with std::runtime_error "ZqDisplayDevice::LoadPng Failed
  // to load a png called '<name>'"; a damaged PNG with the decoder's error.
  static ZqImg::DynamicImage LoadPng(std::string_view name);
  // The PNG picture held in the caller's bytes, which need to live only during the call.
  // Throws std::runtime_error "ZqDisplayDevice::LoadPng Failed to decode a png of <size> bytes"
  // for bytes that are no PNG, and the decoder's error for a damaged one.
  static ZqImg::DynamicImage LoadPng(const uint8_t* data, size_t size);
};
