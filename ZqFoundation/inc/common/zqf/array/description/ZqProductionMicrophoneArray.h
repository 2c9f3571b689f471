#pragma once

#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/time/ZqTimestamp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CameraLens;
class SensorCalibrationData;
class ZqAudioCalibration;
class ZqParameterDescription;
namespace Json::Schema {
struct Object;
template <typename Tag>
class Schema;
}  // namespace Json::Schema

// The production view of one physical array: with it the factory writes and reads what belongs
// to that unit (assembly information, camera lenses, factory settings, sensor and audio
// calibrations, changelog) and brings the array back into service. An array hands it out with
// ZqMicrophoneArray::GetProductionMicrophoneArray; the view keeps a plain reference to its array
// and must not outlive it.
//
// Like ZqMicrophoneArray, the base answers capability questions false and raises
// ZqMicrophoneArray::APINotSupportedException "'<operation>' is not supported" for the
// operations behind them; the operations without a base behaviour are pure. Callers probe a
// capability before they use it. The interface holds no state.
class ZqProductionMicrophoneArray {
 public:
  // The stored changelog: every entry with its time, in time order; entries of the same time
  // keep the order in which they were written (none is lost).
  using DeviceChangelog = std::multimap<ZqTimestamp, std::string>;

  virtual ~ZqProductionMicrophoneArray() = default;

  virtual bool SupportsAssemblyInfo() const;
  virtual ZqArrayAssemblyInfo GetAssemblyInfo() const;
  virtual void WriteAssemblyInfo(const ZqArrayAssemblyInfo& info);
  // The lenses of the array's cameras, one per camera in camera order.
  virtual std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() = 0;
  // Stores the lenses in the array.
  virtual void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) = 0;
  // The factory settings the array takes.
  virtual std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() = 0;
  // A schema of the same settings, against which callers validate settings before writing them.
  virtual Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() = 0;
  // The current factory settings, by setting name.
  virtual std::map<std::string, std::string> ReadFactorySettings() = 0;
  // Writes the settings (by setting name) and returns a text about the write (the driver's).
  virtual std::string WriteFactorySettings(std::map<std::string, std::string> settings) = 0;
  // The kind of sensor calibration the array takes; 0 means none (the base answer), the meaning
  // of the other kinds is the driver's.
  virtual int GetSensorCalibrationType() const;
  virtual void WriteSensorCalibration(const SensorCalibrationData& calibration);
  virtual SensorCalibrationData GetSensorCalibration() const;
  virtual bool HasAudioCalibrationSupport() const;
  virtual void WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration);
  virtual std::shared_ptr<const ZqAudioCalibration> GetAudioCalibration() const;
  virtual bool SupportsDeviceChangelog() const;
  virtual DeviceChangelog GetDeviceChangelog() const;
  // Appends one entry.
  virtual void WriteDeviceChangelogEntry(ZqTimestamp time, std::string text);
  // Brings the array back into service (the drivers' recovery).
  virtual void VitalizeArray() = 0;

  // The object schema of factory settings with these descriptions: one string property each,
  // its valid values as an enumeration, or its pattern (legacy patterns as alternatives) with the
  // example in the property's description.
  static Json::Schema::Schema<Json::Schema::Object> FactorySettingsSchema(
      const std::vector<std::shared_ptr<const ZqParameterDescription>>& descriptions);
};
