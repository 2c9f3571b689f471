#pragma once

#include <cstdint>

// The choices of the MPEG-4 movie exports.
struct ZqExportMpeg4Options {
  // The movie's frame size.
  enum VideoOutputFormat : int32_t {
    Video720p = 0,   // 1280 x 720, drawn at scale factor 1 (also any value other than 1)
    Video1080p = 1,  // 1920 x 1080, drawn at scale factor 2
  };
};
