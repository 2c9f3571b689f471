#pragma once

#include <cstdint>

// One way a camera can deliver its video: the encoding of the frames and their size in pixels
// (0 when the camera does not say).
struct ZqVideoStreamFormat {
  enum class Encoding { Jpeg, H264, Other };

  Encoding encoding = Encoding::Other;
  uint32_t widthPixels = 0;
  uint32_t heightPixels = 0;

  bool operator==(const ZqVideoStreamFormat&) const = default;
};
