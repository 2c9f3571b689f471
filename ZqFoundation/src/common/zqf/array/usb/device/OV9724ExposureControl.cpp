#include <zqf/array/usb/device/OV9724ExposureControl.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLineLengths[] = {1228, 2456, 4912, 9824};
constexpr float kMiddleBrightness = 127.5f;
const ZqTimeInterval kExposurePacing = ZqTimeInterval::Seconds(0.25);

}  // namespace

OV9724ExposureControl::OV9724ExposureControl(Sink sink_) : OV9724Control(std::move(sink_)) {
  for (int i = 0; i < 64; ++i) {
    const int segment = i / 16;
    const int fine = i % 16;
    analogGains.push_back(static_cast<float>(1 << segment) * (1.0f + static_cast<float>(fine) / 16.0f));
    analogGainCodes.push_back((((1 << segment) - 1) << 4) | fine);
  }
  brightnessBands = {{{63.75f, 191.25f}, {95.0f, 160.0f}, {120.0f, 135.0f}}};
  SetFlickerPeriod(Hz50);
  // The mode is not yet 1 here in the sensor's eyes: the line length always goes out.
  frameRateMode = static_cast<OV9724Fps>(-1);
  SetFps(Mode1);
  lastUpdate = ZqTimestamp::Now();
  const float border = 1.0f / 24.0f;
  const float centre = 1.0f / 8.0f;
  meteringWeights = ZqMatrix4x4<float>(border, border, border, border, border, centre, centre, border, border, centre,
                                       centre, border, border, border, border, border);
}

void OV9724ExposureControl::SetFlickerPeriod(FlickerPeriod period) {
  flickerPeriod = period;
  maxIntegrationTime = period == Hz50 ? 700 : period == Hz60 ? 620 : 740;
}

bool OV9724ExposureControl::SetFps(OV9724Fps mode) {
  const bool known = mode >= Mode0 && mode <= Mode3;
  const bool changed = known && mode != frameRateMode;
  frameRateMode = mode;
  if (changed) SendLineLength(kLineLengths[mode]);
  return changed;
}

void OV9724ExposureControl::SetLineLength(int length) { SendLineLength(length); }

int OV9724ExposureControl::IndexOfAnalogGain(float gain) const {
  const auto notAbove = std::count_if(analogGains.begin(), analogGains.end(), [gain](float g) { return g <= gain; });
  return std::min(static_cast<int>(std::max<std::ptrdiff_t>(notAbove, 1)) - 1, 63);
}

void OV9724ExposureControl::IncreaseExposure(float step) {
  const float gain = analogGains[static_cast<size_t>(gainIndex)];
  const float exposure = (static_cast<float>(integrationTime) * step) * gain;
  auto lines = static_cast<int32_t>(exposure);
  lines -= lines % flickerPeriod;
  lines = std::min(lines, maxIntegrationTime);
  if (lines < 3) lines = 2;
  integrationTime = lines;
  gainIndex = IndexOfAnalogGain(exposure / static_cast<float>(lines));
}

void OV9724ExposureControl::DecreaseExposure(float step) {
  const float gain = analogGains[static_cast<size_t>(gainIndex)];
  const float exposure = (static_cast<float>(integrationTime) * gain) / step;
  auto lines = static_cast<int32_t>(exposure);
  lines -= lines % flickerPeriod;
  lines = std::min(lines, maxIntegrationTime);
  if (lines < 3) lines = 2;
  integrationTime = lines;
  gainIndex = IndexOfAnalogGain(std::max(1.0f, exposure / static_cast<float>(lines)));
}

float OV9724ExposureControl::StepFor(float brightness) const {
  // Not a number counts as darker than every band.
  if (std::isnan(brightness)) return 2.0f;
  const float steps[] = {2.0f, 1.25f, 1.1f};
  for (size_t band = 0; band < brightnessBands.size(); ++band) {
    if (brightness < brightnessBands[band].first || brightness > brightnessBands[band].second) return steps[band];
  }
  return 0.0f;
}

bool OV9724ExposureControl::AdjustExposure(float brightness) {
  const float step = StepFor(brightness);
  if (step == 0.0f) return false;
  if (gainIndex < 0) gainIndex = 0;
  if (brightness >= kMiddleBrightness) {
    DecreaseExposure(step);
  } else {
    IncreaseExposure(step);
  }
  return true;
}

bool OV9724ExposureControl::Update(float brightness) {
  const ZqTimestamp now = ZqTimestamp::Now();
  if (now - lastUpdate < kExposurePacing) return true;
  lastUpdate = now;
  if (!AdjustExposure(brightness)) return false;
  SendExposure();
  return true;
}

bool OV9724ExposureControl::Update(const RawRgbImage& image) {
  const ZqTimestamp now = ZqTimestamp::Now();
  if (now - lastUpdate < kExposurePacing) return true;
  lastUpdate = now;
  if (!Estimate(image)) return false;
  SendExposure();
  return true;
}

void OV9724ExposureControl::Reset() {
  integrationTime = flickerPeriod == Hz50 ? 700 : flickerPeriod == Hz60 ? 720 : 740;
  gainIndex = 0;
  SendExposure();
}

bool OV9724ExposureControl::Estimate(const RawRgbImage& image) {
  const ZqMatrix4x4<float> means = ComputeMeans(image);
  float brightness = 0.0f;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) brightness += meteringWeights.At(row, column) * means.At(row, column);
  }
  return AdjustExposure(brightness);
}

ZqMatrix4x4<float> OV9724ExposureControl::ComputeMeans(const RawRgbImage& image) const {
  const ZqMatrix<float> gray = ConvertToGray(image);
  const int zoneWidth = gray.GetNumberOfColumns() / 4;
  const int zoneHeight = gray.GetNumberOfRows() / 4;
  ZqMatrix4x4<float> means;
  for (int zoneRow = 0; zoneRow < 4; ++zoneRow) {
    for (int zoneColumn = 0; zoneColumn < 4; ++zoneColumn) {
      double sum = 0.0;
      for (int row = zoneRow * zoneHeight; row < (zoneRow + 1) * zoneHeight; ++row) {
        for (int column = zoneColumn * zoneWidth; column < (zoneColumn + 1) * zoneWidth; ++column) {
          sum += gray.At(row, column);
        }
      }
      means.At(zoneRow, zoneColumn) = static_cast<float>(sum * (1.0 / (static_cast<double>(zoneHeight) * zoneWidth)));
    }
  }
  return means;
}

ZqMatrix<float> OV9724ExposureControl::ConvertToGray(const RawRgbImage& image) {
  ZqMatrix<float> gray(image.size.height, image.size.width);
  const uint8_t* data = image.Data();
  for (int row = 0; row < image.size.height; ++row) {
    for (int column = 0; column < image.size.width; ++column) {
      const uint8_t* pixel = data + static_cast<ptrdiff_t>(row) * image.rowStride + column * image.pixelSize;
      gray.At(row, column) = 0.2126f * pixel[0] + 0.7152f * pixel[1] + 0.0722f * pixel[2];
    }
  }
  return gray;
}

void OV9724ExposureControl::SendExposure() {
  const int code = analogGainCodes[static_cast<size_t>(std::max(gainIndex, 0))];
  ZqKeyValueList command = RegisterCommand({{0x0104, 1},
                                            {0x0202, (integrationTime >> 8) & 0xFF},
                                            {0x0203, integrationTime & 0xFF},
                                            {0x0205, code},
                                            {0x0104, 0}});
  ExecuteCommand(command);
}

void OV9724ExposureControl::SendLineLength(int length) {
  ZqKeyValueList command =
      RegisterCommand({{0x0104, 1}, {0x0342, (length >> 8) & 0xFF}, {0x0343, length & 0xFF}, {0x0104, 0}});
  ExecuteCommand(command);
}
