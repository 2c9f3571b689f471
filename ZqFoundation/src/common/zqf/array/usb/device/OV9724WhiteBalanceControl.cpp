#include <zqf/array/usb/device/OV9724WhiteBalanceControl.h>

#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const ZqTimeInterval kWhiteBalancePacing = ZqTimeInterval::Seconds(10.0);

float ClampToByte(float value) { return std::min(255.0f, std::max(0.0f, value)); }

// The new gain from a quotient; a quotient that is no finite number or leaves the 32-bit range
// gives the lower limit, the result is then clamped to the limits.
int32_t GainFrom(float quotient, int32_t lower, int32_t upper) {
  int32_t gain = lower;
  if (std::isfinite(quotient) && quotient > static_cast<float>(std::numeric_limits<int32_t>::min()) &&
      quotient < static_cast<float>(std::numeric_limits<int32_t>::max())) {
    gain = static_cast<int32_t>(quotient);
  }
  return std::max(std::min(gain, upper), lower);
}

}  // namespace

OV9724WhiteBalanceControl::OV9724WhiteBalanceControl(Sink sink_)
    : OV9724Control(std::move(sink_)), lastUpdate(ZqTimestamp::Now()) {}

bool OV9724WhiteBalanceControl::Update(const RawRgbImage& image) {
  const ZqTimestamp now = ZqTimestamp::Now();
  if (now - lastUpdate < kWhiteBalancePacing) return false;
  lastUpdate = now;
  const int width = image.size.width / 2;
  const int height = image.size.height / 2;
  RawRgbImage half({width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* top = image.Data() + static_cast<ptrdiff_t>(2 * y) * image.rowStride;
    const uint8_t* bottom = top + image.rowStride;
    uint8_t* out = half.Data() + static_cast<ptrdiff_t>(y) * half.rowStride;
    for (int x = 0; x < width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        const int sum =
            top[6 * x + channel] + top[6 * x + 3 + channel] + bottom[6 * x + channel] + bottom[6 * x + 3 + channel];
        out[3 * x + channel] = static_cast<uint8_t>(sum >> 2);
      }
    }
  }
  if (!Estimate(half)) return false;
  SendGains(gains[0], 0x0400, gains[2]);
  return true;
}

void OV9724WhiteBalanceControl::Reset() {
  SendGains(0x0401, 0x03F4, 0x0533);
  gains = {1025, 1012, 1331};
}

bool OV9724WhiteBalanceControl::Estimate(const RawRgbImage& image) {
  std::vector<float> labMeans;
  std::vector<float> rgbMeans;
  const std::unique_ptr<RawRgbImage> lab = RGBToLab(image, labMeans, rgbMeans);
  Adjust(*lab, labMeans);
  const std::vector<float> after = LabToRGB(*lab);
  const float red = static_cast<float>(gains[0]) * (rgbMeans[1] * after[0]) / (after[1] * rgbMeans[0]);
  const float blue = static_cast<float>(gains[2]) * after[2] / rgbMeans[2];
  const int32_t newRed = GainFrom(red, minGains[0], maxGains[0]);
  const int32_t newBlue = GainFrom(blue, minGains[2], maxGains[2]);
  if (newRed == gains[0] && newBlue == gains[2]) return false;
  gains[0] = newRed;
  gains[2] = newBlue;
  return true;
}

std::unique_ptr<RawRgbImage> OV9724WhiteBalanceControl::RGBToLab(const RawRgbImage& image, std::vector<float>& labMeans,
                                                                 std::vector<float>& rgbMeans) const {
  const int width = image.size.width;
  const int height = image.size.height;
  auto lab = std::make_unique<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  double sums[6] = {};
  auto f = [](float t, float slope) { return t > 0.008856f ? std::cbrt(t) : t * slope + 0.137931f; };
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const uint8_t* pixel = image.Data() + static_cast<ptrdiff_t>(row) * image.rowStride + column * image.pixelSize;
      const float r = pixel[0];
      const float g = pixel[1];
      const float b = pixel[2];
      const float x = 0.0016174628f * r + 0.0014022746f * g + 0.00070754124f * b;
      const float y = 0.00083400396f * r + 0.0028045492f * g + 0.00028301569f * b;
      const float z = 0.000075819611f * r + 0.00046742355f * g + 0.0037263806f * b;
      const float fx = f(x * 1.0521276f, 7.787f);
      const float fy = f(y, 7.787f);
      const float fz = f(z * 0.918482f, 7.787f);
      const float lightness = y > 0.008856f ? 116.0f * std::cbrt(y) - 16.0f : 903.3f * y;
      const float l = ClampToByte(lightness * 2.55f);
      const float a = ClampToByte(500.0f * (fx - fy) + 128.0f);
      const float bb = ClampToByte(200.0f * (fy - fz) + 128.0f);
      uint8_t* out = lab->Data() + static_cast<ptrdiff_t>(row) * lab->rowStride + column * 3;
      out[0] = static_cast<uint8_t>(l);
      out[1] = static_cast<uint8_t>(a);
      out[2] = static_cast<uint8_t>(bb);
      sums[0] += l;
      sums[1] += a;
      sums[2] += bb;
      sums[3] += r;
      sums[4] += g;
      sums[5] += b;
    }
  }
  const double pixels = static_cast<double>(width) * height;
  labMeans.assign(3, 0.0f);
  rgbMeans.assign(3, 0.0f);
  for (int i = 0; i < 3; ++i) {
    labMeans[static_cast<size_t>(i)] = static_cast<float>(sums[i] / pixels);
    rgbMeans[static_cast<size_t>(i)] = static_cast<float>(sums[3 + i] / pixels);
  }
  return lab;
}

std::vector<float> OV9724WhiteBalanceControl::LabToRGB(const RawRgbImage& labImage) const {
  double sums[3] = {};
  for (int row = 0; row < labImage.size.height; ++row) {
    for (int column = 0; column < labImage.size.width; ++column) {
      const uint8_t* pixel =
          labImage.Data() + static_cast<ptrdiff_t>(row) * labImage.rowStride + column * labImage.pixelSize;
      const float l = pixel[0];
      const float a = pixel[1];
      const float b = pixel[2];
      const float fy = l * 0.003380663f + 0.13793103f;
      const float fx = fy + a * 0.002f - 0.256f;
      const float fz = -0.005f * b + l * 0.003380663f + 0.77793103f;
      const float x = fx * fx * fx * 0.950455f;
      const float y = fy * fy * fy;
      const float z = fz * fz * fz * 1.088753f;
      sums[0] += 826.32214f * x - 391.97327f * y - 127.12643f * z;
      sums[1] += -247.16028f * x + 478.37772f * y + 10.59678f * z;
      sums[2] += 14.19024f * x - 52.030964f * y + 269.61432f * z;
    }
  }
  const double pixels = static_cast<double>(labImage.size.width) * labImage.size.height;
  return {static_cast<float>(sums[0] / pixels), static_cast<float>(sums[1] / pixels),
          static_cast<float>(sums[2] / pixels)};
}

void OV9724WhiteBalanceControl::Adjust(RawRgbImage& labImage, std::vector<float> labMeans) const {
  const float shiftA = labMeans.at(1) - 128.0f;
  const float shiftB = labMeans.at(2) - 128.0f;
  for (int row = 0; row < labImage.size.height; ++row) {
    uint8_t* pixel = labImage.Data() + static_cast<ptrdiff_t>(row) * labImage.rowStride;
    for (int column = 0; column < labImage.size.width; ++column, pixel += 3) {
      const float k = pixel[0] * 0.004313726f;
      pixel[1] = static_cast<uint8_t>(ClampToByte(pixel[1] - k * shiftA));
      pixel[2] = static_cast<uint8_t>(ClampToByte(pixel[2] - k * shiftB));
    }
  }
}

void OV9724WhiteBalanceControl::ColorCorrect(RawRgbImage& image) const {
  constexpr float m[3][3] = {{0.9277638f, 0.13655765f, -0.00024730901f},
                             {-0.23947164f, 0.9164695f, 0.096359037f},
                             {-0.053010974f, -0.18465105f, 1.0337369f}};
  for (int row = 0; row < image.size.height; ++row) {
    for (int column = 0; column < image.size.width; ++column) {
      uint8_t* pixel = image.Data() + static_cast<ptrdiff_t>(row) * image.rowStride + column * image.pixelSize;
      const float v[3] = {pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f};
      for (int out = 0; out < 3; ++out) {
        const float w = m[out][0] * v[0] + m[out][1] * v[1] + m[out][2] * v[2];
        pixel[out] = static_cast<uint8_t>(ClampToByte(w * 255.0f));
      }
    }
  }
}

void OV9724WhiteBalanceControl::SendGains(int red, int green, int blue) {
  ZqKeyValueList command = RegisterCommand({{0x301C, 0xF0},
                                            {0x3208, 0x00},
                                            {0x5180, (red >> 8) & 0xFF},
                                            {0x5181, red & 0xFF},
                                            {0x5182, (green >> 8) & 0xFF},
                                            {0x5183, green & 0xFF},
                                            {0x5184, (blue >> 8) & 0xFF},
                                            {0x5185, blue & 0xFF},
                                            {0x3208, 0x10},
                                            {0x3208, 0xA0}});
  ExecuteCommand(command);
}
