#pragma once

#include <zqf/array/usb/device/OV9724Control.h>
#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Auto white balance of an OV9724 sensor: a grey-world correction in CIE 1976 L*a*b* (the mean
// chroma removed from every pixel in proportion to its lightness) whose effect on the mean red,
// green and blue scales the red and blue gains (16-bit register values, 512 to 2048). Each new
// pair goes out as a white-balance command: 0x301C = 0xF0, 0x3208 = 0x00, 0x5180/0x5181 red,
// 0x5182/0x5183 green (0x0400), 0x5184/0x5185 blue (high, low), 0x3208 = 0x10, 0x3208 = 0xA0.
//
// Update evaluates at most every 10 s, on an image of half the size (2 x 2 pixel means); it
// expects 8-bit RGB with an even width and height (an odd last column or row is left out).
// Lab images hold per pixel L* x 2.55, a* + 128, b* + 128 as bytes.
class OV9724WhiteBalanceControl : public OV9724Control {
 public:
  explicit OV9724WhiteBalanceControl(Sink sink);

  bool Update(const RawRgbImage& image) override;
  // Sends the start gains (red 0x0401, green 0x03F4, blue 0x0533) and sets them.
  void Reset() override;
  bool Estimate(const RawRgbImage& image) override;

  // The Lab image; fills labMeans (L, a, b) and rgbMeans (R, G, B).
  std::unique_ptr<RawRgbImage> RGBToLab(const RawRgbImage& image, std::vector<float>& labMeans,
                                        std::vector<float>& rgbMeans) const;
  // Mean red, green and blue of the Lab image converted back.
  std::vector<float> LabToRGB(const RawRgbImage& labImage) const;
  // The chroma shift, in place.
  void Adjust(RawRgbImage& labImage, std::vector<float> labMeans) const;
  // A fixed colour-correction matrix, in place.
  void ColorCorrect(RawRgbImage& image) const;

  // Red, green, blue.
  std::array<int32_t, 3> gains{1025, 1012, 1331};
  std::array<int32_t, 3> maxGains{2048, 2048, 2048};
  std::array<int32_t, 3> minGains{512, 512, 512};
  ZqTimestamp lastUpdate;

 private:
  void SendGains(int red, int green, int blue);
};
