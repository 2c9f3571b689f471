#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqAudioCalibration;

// "VRC-Spiral64", our demo array type, built in code: 64 microphones on a Fermat spiral of
// radius 0.3 m in the z = 0 plane, a camera at its centre, a 9-axis motion sensor (accelerometer,
// gyro and temperature in one part, the magnetometer in another) and two external inputs.
//
// Components are listed grouped by part name in ascending order, as the node map of a binary
// description lists them, so the same array can be written as a folder or a binary form and read
// back equal.
namespace ZqSpiral64Fixture {

constexpr const char* kArrayType = "VRC-Spiral64";
constexpr const char* kSerial = "VRC-Spiral64-0042";
constexpr int32_t kMicrophoneCount = 64;
constexpr float kSpiralRadiusMetres = 0.3f;
constexpr float kOutlineRadiusMetres = 0.32f;

// Part names and their type ids.
constexpr const char* kMicrophonePart = "ICS-43434";
constexpr const char* kCameraPart = "VRC-Cam-A";
constexpr const char* kGpioPart = "VRC-GPIO-input";
constexpr const char* kImuPart = "VRC-IMU-9";
constexpr const char* kMagnetometerPart = "VRC-MAG-3";
constexpr int64_t kMicrophoneTypeId = 1;
constexpr int64_t kCameraTypeId = 2;
constexpr int64_t kImuTypeId = 3;
constexpr int64_t kMagnetometerTypeId = 4;
constexpr int64_t kGpioTypeId = 5;

// "Mic00" to "Mic63".
std::string MicrophoneName(int32_t index);
// Element i on the spiral: radius 0.3 * sqrt((i + 0.5) / 64), angle i times the golden angle.
ZqPoint3<float> MicrophonePosition(int32_t index);

// {"outline": {"circle": {"radius": 0.32}}, "defaultColor", "cornerRadius", "cameraRadius"}.
ZqKeyValueList ArrayGeometry();
// The whole description: good, sample size 2, every element enabled unless the calibration
// disables it, circular outline.
ArrayDescription MakeDescription(const std::string& serial = kSerial,
                                 std::shared_ptr<const ZqAudioCalibration> calibration = nullptr);

// Version 1.1.0 calibrations of the accelerometer, gyro and magnetometer.
ZqKeyValueList SensorCalibrationList();
// The key-value form of the array's sensor description: three vector sensors of three values
// each, the temperature and the two external inputs.
ZqKeyValueList SensorDescriptionList();

}  // namespace ZqSpiral64Fixture
