#pragma once

#include <zqf/array/usb/device/OV9724Control.h>
#include <zqf/geometry/ZqMatrix4x4.h>
#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

template <typename T>
class ZqMatrix;

// Auto exposure of an OV9724 sensor: keeps the picture's brightness (on the 0-255 scale) in the
// dead band 120-135 by changing the integration time (in lines, rounded down to whole flicker
// periods, at most the maximum) and the analog gain (64 steps from 1.0 to 15.5) in steps of
// 2, 1.25 or 1.1, and sends each new setting as an exposure command: 0x0104 = 1, 0x0202 and
// 0x0203 = integration time (high, low), 0x0205 = gain code, 0x0104 = 0. The frame rate is set
// through the line length: 0x0104 = 1, 0x0342 and 0x0343 = length (high, low), 0x0104 = 0.
//
// Update(float) is paced: within 0.25 s of the previous evaluation it only answers true. The
// image path (Update(image), Estimate) measures the brightness itself with centre-weighted
// metering over 4 x 4 zones. Sink failures are the sink's; an empty sink throws
// std::bad_function_call after the state changed (the constructor sends, so it throws too).
class OV9724ExposureControl : public OV9724Control {
 public:
  enum FlickerPeriod : int32_t { Hz50 = 50, Hz60 = 60 };
  enum OV9724Fps : int32_t { Mode0 = 0, Mode1 = 1, Mode2 = 2, Mode3 = 3 };

  // Sends the line length of mode 1 (2456).
  explicit OV9724ExposureControl(Sink sink);

  // Maximum integration time 700 for 50, 620 for 60, 740 otherwise; sends nothing.
  void SetFlickerPeriod(FlickerPeriod period);
  FlickerPeriod GetFlickerPeriod() const { return flickerPeriod; }
  // Modes 0-3 (line lengths 1228, 2456, 4912, 9824): sends the line length and answers true when
  // the mode changes. Any value is stored.
  bool SetFps(OV9724Fps mode);
  OV9724Fps GetFps() const { return frameRateMode; }
  void SetLineLength(int length);
  int GetIntegrationTime() const { return integrationTime; }

  // The index of the largest table gain not above `gain`, 0 below 1.0.
  int IndexOfAnalogGain(float gain) const;
  void IncreaseExposure(float step);
  void DecreaseExposure(float step);
  // One unpaced step in the state, sending nothing; false in the dead band.
  bool AdjustExposure(float brightness);
  // The paced step the camera runs with the array's brightness; false in the dead band.
  bool Update(float brightness);

  bool Update(const RawRgbImage& image) override;
  // Integration time 700 (50 Hz), 720 (60 Hz) or 740, gain index 0, and sends them.
  void Reset() override;
  bool Estimate(const RawRgbImage& image) override;

  // Mean grey of each of the 4 x 4 zones (remainder columns and rows left out).
  ZqMatrix4x4<float> ComputeMeans(const RawRgbImage& image) const;
  // 0.2126 R + 0.7152 G + 0.0722 B per pixel.
  static ZqMatrix<float> ConvertToGray(const RawRgbImage& image);

  // The state, in the order the loop keeps it.
  FlickerPeriod flickerPeriod = Hz50;
  OV9724Fps frameRateMode = Mode1;
  int32_t gainIndex = -1;
  int32_t integrationTime = -1;
  int32_t maxIntegrationTime = 700;
  std::vector<float> analogGains;
  std::vector<int32_t> analogGainCodes;
  std::array<std::pair<float, float>, 3> brightnessBands{};
  ZqTimestamp lastUpdate;
  ZqMatrix4x4<float> meteringWeights;

 private:
  // The step for a brightness, 0 in the dead band.
  float StepFor(float brightness) const;
  void SendExposure();
  void SendLineLength(int length);
};
