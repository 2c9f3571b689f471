#pragma once

#include <cstdint>

// The geometry that the screens of a handheld unit share, one constant record per hardware type.
struct ScreenLayout {
  int32_t leftMargin;
  int32_t headerHeight;
  int32_t headerLineRightInset;  // the width of the right-hand control column beside the header
  int32_t leftButtonColumnWidth;
  int32_t rightButtonColumnWidth;
  int32_t headerBarThickness;
  int32_t smallFontHeight;  // also the header's
  int32_t mediumFontHeight;
  int32_t largeFontHeight;
  int32_t clockFontHeight;  // the clock and the battery percentage
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t imageChannels;
  int32_t screenWidth;
  int32_t screenHeight;
  int32_t avatarSize;  // edge of the connected array's avatar picture
  int32_t reserved;
};
