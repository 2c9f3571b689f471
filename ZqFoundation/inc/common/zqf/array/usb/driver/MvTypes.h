#pragma once

#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>  // MvUsbSpeed
#include <zqf/geometry/ZqSize2.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <functional>
#include <string>

// The enumerations and records that cross the USB array driver's interface (ZqMorvaneDevice).
// Enumerations hold the values the driver fixes; other values of the same width pass through
// unchanged (a static_cast of the wire value). All records are plain values, copied freely.

// What _GetDeviceVersion does with its cache.
enum class MvVersionRequest : int32_t {
  Reread = 1,  // read from the device whatever the cache holds
  Cached = 2,  // the cached record; read from the device only when the cache is not valid
};

// How far the array has come up, from the device status.
enum class MvLoadedState : int32_t {
  Unknown = 0,  // no status read yet
  NotFullyLoaded = 1,
  FullyLoaded = 2,
};

// How the array streams: 1 isochronous, every other value bulk.
enum class MvStreamingInterfaceType : int32_t {
  Bulk = 0,
  Iso = 1,
};

// States of the array controller (one byte on the wire).
enum class MvControllerState : int32_t {
  StreamingStopped = 4,
  Streaming = 5,
};

// The time values of the runtime-data exchange; the value is also the runtime identifier.
enum class MvTime : int32_t {
  Undefined = 0,      // refused
  NewTime = 2,        // 8 bytes: device clock value to load
  SystemTime = 4,     // 8 bytes: current device clock
  PeriodWeight0 = 6,  // 2 bytes
  PeriodWeight1 = 8,  // 2 bytes
};

// An audio sample rate in Hz. The driver accepts only the named rates.
enum class MvAudioSampleRate : int32_t {
  Rate16537Hz = 16537,
  Rate22050Hz = 22050,
  Rate44100Hz = 44100,
};

// On/off state of a camera that can be toggled (generation 1.1.10 on).
enum class MvToggleState : int32_t {
  Off = 1,
  On = 2,
};

// The run loop of a sensor part, carried as the task operation of the loop (generation 1.1.2 on).
enum class MvDeviceSensorRunloop : int32_t {
  None = 0,
  MotionSensorDefault = 161,  // "MOTION_SENSOR_LOOP_OPERATION_DEFAULT"
};

// Sample sets per audio frame (generation 1.1.12 on); the value is the count.
enum class MvAudioFrameSamplesetCount : int32_t {
  Two = 2,
  Four = 4,
};

// Address width of an I2C device behind the FPGA, in bytes.
enum class MvDeviceAddressSize : uint8_t {
  OneByte = 1,
  TwoBytes = 2,
};

// Data bytes per address of an I2C device behind the FPGA.
enum class MvDeviceBytesPerAddress : uint8_t {
  One = 1,
  Two = 2,
};

// The device-version record: one per read, copied by value. A fresh record is not valid, holds
// default versions (-1.-1.-1), idNumber 0 and empty texts.
struct MvVersion {
  bool valid = false;    // the version request returned all its bytes
  ZqVersion controller;  // USB controller firmware
  ZqVersion fpga;        // FPGA image
  ZqVersion api;         // firmware API; chooses the driver generation
  ZqVersion firmware;    // firmware package; description "-(<controller>/<fpga>)"
  ZqVersion minFirmware;
  ZqVersion registerMap;
  ZqVersion config;  // -1.-1.-1 when the device reports none
  uint64_t idNumber = 0;
  std::string serialNumber;
  std::string articleNumber;
  std::string revisionNumber;

  // "MvVersion(invalid)", or every field in the form used by the logs.
  std::string ToString() const;
};

// The array's status (status request of generation 1.1.0).
struct MvDeviceStatus {
  bool fpgaLoaded = false;
  bool bootSequenceComplete = false;
  bool deviceUpgrading = false;
  bool fpgaUploadEndpointActive = false;
  MvControllerState controllerState = MvControllerState{0};
  uint8_t statusByte9 = 0;
  uint8_t statusByte10 = 0;
  uint16_t statusByte20 = 0;
  uint16_t statusByte11 = 0;
  MvUsbSpeed usbSpeed = 0;  // MvUsbSpeedHigh or MvUsbSpeedSuper
  uint32_t statusWord16 = 0;
};

// One endpoint the array reports.
struct MvEndpointInfo {
  uint8_t address = 0;    // USB endpoint address
  int32_t kind = 0;       // the device's code for the endpoint's use (2 audio, 3 video, 4 sensor, ...)
  int32_t direction = 0;  // 1 IN (bit 7 of the address set), 2 OUT

  bool operator==(const MvEndpointInfo&) const = default;
};

// A camera mode of a camera part.
struct MvCameraMode {
  int32_t id = 0;
  int32_t frameRate = -1;              // frames per second
  ZqSize2<double> resolution{-1, -1};  // pixels
  bool isDefault = true;               // the mode picked when a part offers several
  int32_t format = 1;                  // 1 JPEG frames, 2 raw frames

  bool operator==(const MvCameraMode&) const = default;
};

// One task of the controller firmware.
struct MvTaskInfo {
  uint16_t taskId = 0;
  uint16_t operation = 0;
  uint16_t part = 0;

  bool operator==(const MvTaskInfo&) const = default;
};

// The status of the last task; 0 is success, anything else a firmware error code.
struct MvTaskStatus {
  int32_t status = 0;
  uint8_t opaque4 = 0;
  uint16_t opaque6 = 0;
};

// Progress of a firmware upgrade as handed to the caller: fraction 0.0 to 1.0 and step text.
using MvUpgradeProgressCallback = std::function<void(double progress, const std::string& step)>;

// One step of an upgrade, owned by the upgrader.
struct MvUpgradeProgressStep {
  float begin = 0;
  float end = 0;
  std::string text;
};

// The upgrade-progress handle of a driver object (_GetHandle); all null or false until used.
struct MvUpgradeProgressHandle {
  void (*callback)(const char* step, void* context, float progress) = nullptr;
  void* context = nullptr;
  MvUpgradeProgressStep* currentStep = nullptr;
  bool enabled = false;
};

// Supply measurements of the array's controller board (generation 1.1.8 on).
struct MvDeviceMeasurements {
  float temperature = 0;  // degrees Celsius
  float current = 0;
  float voltageVcc = 0;  // volts
  float voltageV3 = 0;   // volts
  float voltageV4 = 0;   // volts

  bool operator==(const MvDeviceMeasurements&) const = default;
};

// The stream capabilities the array reports (generation 1.1.2 on): 2 present; for the sensor
// stream 1 present when the caller accepts it; anything else absent.
struct MvCapabilities {
  uint8_t audio = 0;
  uint8_t video = 0;
  uint8_t sensor = 0;

  bool operator==(const MvCapabilities&) const = default;
};

// The two fields of the array's button record (generation 1.1.5 on): the byte at offset 4 and
// the 16-bit value at offset 5.
struct MvButtonStatus {
  uint8_t value4 = 0;
  uint16_t value5 = 0;

  bool operator==(const MvButtonStatus&) const = default;
};
