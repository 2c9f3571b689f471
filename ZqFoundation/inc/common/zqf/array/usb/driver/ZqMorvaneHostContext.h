#pragma once

#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CameraLens;
class SensorCalibrationData;
class ZqAudioCalibration;
class ZqDataBlock;

// The host context of a USB array: the 32768-byte area of its EEPROM that the host software
// keeps for what it learned about this unit (disabled microphones, sensor calibration, camera
// calibrations, assembled parts). Turns such a blob into typed values and back; it does no USB
// traffic itself. A plain value type without locking.
//
// Layout: from byte 0 the context list in the binary key-value form (at most 24576 bytes); at
// byte 24576 the assembly-info section when there is an assembly info: 0x48 0x43 ("HC"), the
// version byte 1, the length N of the assembly info's binary form (ZqProduct) as an unsigned
// 16-bit big-endian number and, from byte 24581, those N bytes (at most 8187). All other bytes
// are zero.
//
// Entries of the context list: "audio-calibration" (ZqAudioCalibration's key-value form),
// "sensor-calibration" (SensorCalibrationData's list) and "camera-calibration" (one camera: the
// lens's key-value form; several: a value list of them in camera order); any other key is kept
// and written back unchanged.
class ZqMorvaneHostContext {
 public:
  static constexpr std::size_t kSizeBytes = 32768;
  static constexpr std::size_t kAssemblyInfoOffset = 24576;
  static constexpr std::size_t kAssemblyInfoDataOffset = 24581;
  static constexpr std::size_t kMaxContextListBytes = kAssemblyInfoOffset;
  static constexpr std::size_t kMaxAssemblyInfoBytes = kSizeBytes - kAssemblyInfoDataOffset;

  // An empty context.
  ZqMorvaneHostContext() = default;
  // Parses a blob; a null pointer gives an empty context. A context list that does not parse as
  // a key-value list is logged as the warning "Failed to parse host context: <error>" and read as
  // empty. The assembly info is read only from a blob of exactly kSizeBytes whose marker is "HC"
  // with version 1 and a length above 0; a length that runs past the blob throws the sub-block's
  // std::out_of_range, undecodable content ZqProduct's errors.
  explicit ZqMorvaneHostContext(std::shared_ptr<const ZqDataBlock> blob);

  // A new block of kSizeBytes in the layout above. A context list longer than
  // kMaxContextListBytes or an assembly info longer than kMaxAssemblyInfoBytes in their binary
  // forms throws ZqException (InvalidInput) "Host context list of <n> bytes exceeds <max> bytes"
  // or "Host context assembly info of <n> bytes exceeds <max> bytes"; nothing is returned.
  std::shared_ptr<ZqDataBlock> Encode() const;

  const ZqKeyValueList& GetContextList() const { return mContext; }

  // From "audio-calibration"; empty when the key is absent.
  std::shared_ptr<ZqAudioCalibration> GetAudioCalibration() const;
  // Replaces "audio-calibration", which moves to the end of the list.
  void SetAudioCalibration(const ZqAudioCalibration& calibration);
  // From "sensor-calibration"; a calibration built from an empty list when the key is absent.
  SensorCalibrationData GetSensorCalibration() const;
  // Replaces "sensor-calibration" with a copy of the calibration's list; it moves to the end.
  void SetSensorCalibration(const SensorCalibrationData& calibration);

  // The lenses of "camera-calibration", each built with `arraySerial`: one from a key-value
  // list, one per element (in order) from a value list of key-value lists; none when the key is
  // absent or holds another kind. A malformed lens throws CameraLens's errors, an element that
  // is no key-value list the value's.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraCalibration(const std::string& arraySerial) const;
  // Replaces "camera-calibration", which moves to the end: one lens is stored as its key-value
  // list, several as a value list of them; none removes the entry. A null lens throws
  // std::invalid_argument and leaves the context unchanged.
  void SetCameraCalibration(const std::vector<std::shared_ptr<const CameraLens>>& lenses);

  ZqArrayAssemblyInfo GetArrayAssemblyInfo() const { return mAssemblyInfo; }
  void SetArrayAssemblyInfo(const ZqArrayAssemblyInfo& info) { mAssemblyInfo = info; }

 private:
  ZqKeyValueList mContext;
  ZqArrayAssemblyInfo mAssemblyInfo;
};
