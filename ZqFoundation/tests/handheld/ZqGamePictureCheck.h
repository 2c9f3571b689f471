#pragma once

#include "handheld/ZqScreenTestSupport.h"

#include <string>

// Where Pillow finds the colour inside the region of the frame written as a PNG: "left top right
// bottom" of its pixels, or "none".
template <uint32_t W, uint32_t H>
std::string FindColourBox(const ZqImg::Image<W, H, ZqImg::ColorChannels::RGB>& frame, ZqImg::Color colour,
                          ZqImg::Endpoints region) {
  ZqTestTempFolder folder;
  const std::filesystem::path png = folder.Path() / "frame.png";
  WritePng(frame.View(), png);
  const auto result =
      zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/handheld/find_colour_box.py " +
                  zqtest::Quoted(png.string()) + " " + std::to_string(colour.red) + " " + std::to_string(colour.green) +
                  " " + std::to_string(colour.blue) + " " + std::to_string(region.x0) + " " +
                  std::to_string(region.y0) + " " + std::to_string(region.x1) + " " + std::to_string(region.y1));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::string output = result.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

inline std::string Box(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) + " " + std::to_string(bottom);
}
