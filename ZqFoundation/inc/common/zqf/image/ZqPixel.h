#pragma once

#include <cstdint>

// An 8-bit red, green, blue colour, packed in 3 bytes.
struct ZqRGBPixel {
  uint8_t red;
  uint8_t green;
  uint8_t blue;

  bool operator==(const ZqRGBPixel&) const = default;
};

// An 8-bit red, green, blue colour with alpha, packed in 4 bytes.
struct ZqRGBAPixel {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;

  bool operator==(const ZqRGBAPixel&) const = default;
};

static_assert(sizeof(ZqRGBPixel) == 3 && alignof(ZqRGBPixel) == 1);
static_assert(sizeof(ZqRGBAPixel) == 4 && alignof(ZqRGBAPixel) == 1);
