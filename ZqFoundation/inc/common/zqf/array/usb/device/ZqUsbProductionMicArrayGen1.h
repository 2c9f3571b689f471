#pragma once

#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqMorvaneHostContext;
class ZqUsbMicrophoneArrayGen1;

// The production view of a generation-1 USB array: what the factory writes into one unit and
// reads back. The calibrations and the assembly information live in the array's host context;
// the factory settings (serial number, static configuration, BOM version, year of production and
// USB vendor id) are programmed as the array's static configuration and read back from its
// identity; the changelog is the production log in the array's EEPROM.
//
// Each host-context write adds two production-log entries around the EEPROM write, "Starting
// <item> writing" (with ", size of host context before: <bytes>" when there was one) and "Ended
// <item> writing, size of host context after: <bytes>"; a failure after the first entry leaves
// it in the log and keeps the context read before. Once the device holds the new context it is
// read from the device again, even when the second entry fails.
//
// Keeps a plain pointer to its array and must not outlive it; holds nothing else. Every host
// context read and write takes the array's host-context lock. The camera, sensor and audio
// writes and WriteFactorySettings end with a reboot of the array: the device leaves the bus, and
// the array object the discovery reports when it returns takes over. Calls from one thread at a
// time. Errors of the device and the production device pass through unless said otherwise.
class ZqUsbProductionMicArrayGen1 : public ZqProductionMicrophoneArray {
 public:
  // The factory-setting keys and the texts of the two USB vendor ids.
  static constexpr const char* kSerialNumber = "Serial number";
  static constexpr const char* kStaticConfig = "Static config";
  static constexpr const char* kBomVersion = "BOM version";
  static constexpr const char* kYearProduced = "Year produced";
  static constexpr const char* kVendorId = "Vendor ID";
  static constexpr const char* kAnonymousVendor = "Anonymous vendor ID";
  static constexpr const char* kPublicVendor = "Brellix public vendor ID";
  static constexpr uint16_t kAnonymousVendorId = 0x9988;
  static constexpr uint16_t kPublicVendorId = 0x2E33;

  // What writing a set of factory settings hands the production device.
  struct StaticConfigurationWrite {
    std::string productKey;    // "XA-64" of "XA-64-R_BOM3.2"; "XB" of "XB-A7_v1"
    std::string variant;       // "BOM" and the BOM version, else the configuration's "_" part
    std::string serialNumber;  // product key, "-", the serial number padded to five digits
    std::string articleNumber;
    std::string revisionNumber;  // "Y", the year, "-" and the variant
    bool operator==(const StaticConfigurationWrite&) const = default;
  };

  explicit ZqUsbProductionMicArrayGen1(ZqUsbMicrophoneArrayGen1* array);

  bool SupportsAssemblyInfo() const override;
  // An empty list without host context.
  ZqArrayAssemblyInfo GetAssemblyInfo() const override;
  // Replaces the stored assembly information; no reboot.
  void WriteAssemblyInfo(const ZqArrayAssemblyInfo& info) override;

  // The lenses the array loaded from its host context, one per camera in camera order (a copy);
  // empty after WriteCameraCalibration until the array is made anew.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraCalibration() const;
  // Stores the lenses in the host context (replacing the stored ones), forgets the array's lenses
  // and reboots the array.
  void WriteCameraCalibration(std::vector<std::shared_ptr<const CameraLens>> lenses);
  // GetCameraCalibration and WriteCameraCalibration.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override;
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override;

  // The five factory settings in this order: the serial number, the name of a static
  // configuration (the internal names and the uploaded ones), the BOM version, the
  // year and the vendor text. Throws std::out_of_range when the program has no internal static
  // configuration.
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetFactorySettingsParameters();
  // GetFactorySettingsParameters.
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override;
  // One string property per parameter: an "enum" of the valid values (in byte order) or a
  // "pattern", and a "description" (with " eg. " and the example for patterns). Throws as
  // GetFactorySettingsParameters.
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override;
  // Derived from the array's serial, article and revision numbers, its configuration version and
  // its USB vendor id; "BOM version" and "Vendor ID" are left out when the identity holds none.
  // Throws std::runtime_error "Have not matched for bom yet, please fix" when more than one
  // static configuration fits the identity.
  std::map<std::string, std::string> ReadFactorySettings() override;
  // Programs the static configuration the settings name with the identity they give, logs
  // "Wrote static factory settings " in the production log, reboots the array and returns the
  // full serial number. Every check comes before anything reaches the device: the missing key's
  // std::out_of_range, std::runtime_error "Format error in static config, could not split from
  // -" (no "-" in the name) and "Format error in static config, could not split from _" (no BOM
  // version and no variant after "_"), "Unknown static config: '<name>'", the file's errors, "No
  // zip archive", "Unknown USB vendor ID requested.", "Factory settings do not match their
  // schema: ..." (an empty BOM version counts as none) and "Factory settings cannot be checked
  // without a built-in static configuration". From the write on, the array's firmware-upgrade
  // flag stays raised.
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  // The names the settings give the write; the format checks of WriteFactorySettings.
  static StaticConfigurationWrite PlanStaticConfigurationWrite(const std::map<std::string, std::string>& settings);

  // 0 without a sensor stream; else 2 for serial numbers containing "qrd-910ip" in any letter
  // case and 1 for the others. Throws std::runtime_error "Array serial number was empty".
  int GetSensorCalibrationType() const override;
  // Stores the calibration in the host context and reboots the array.
  void WriteSensorCalibration(const SensorCalibrationData& calibration) override;
  // An empty calibration without host context.
  SensorCalibrationData GetSensorCalibration() const override;
  bool HasAudioCalibrationSupport() const override;
  // Stores the calibration in the host context and reboots the array. Throws
  // std::invalid_argument "There is no audio calibration to write" for an empty pointer.
  void WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration) override;
  // Empty without host context or stored calibration.
  std::shared_ptr<const ZqAudioCalibration> GetAudioCalibration() const override;

  bool SupportsDeviceChangelog() const override;
  // The production log, one entry per record time.
  DeviceChangelog GetDeviceChangelog() const override;
  // Appends one record to the production log. Throws std::runtime_error "There is no text in
  // the log entry" for an empty text (nothing written).
  void WriteDeviceChangelogEntry(ZqTimestamp time, std::string text) override;

  // The recovery of a generation-1 array (ZqUsbMicrophoneArrayGen1::ZombieVitalize) for the
  // array at this array's USB bus position, without progress reports. Blocks the caller for the
  // whole recovery; the array reboots blank and this view must not be used afterwards.
  void VitalizeArray() override;

 private:
  // Stores one item in the host context: the production-log entries `starting` (with the size
  // of the stored host context) and `ended` + the new size around the write.
  void WriteHostContext(const char* starting, const char* ended, const std::function<void(ZqMorvaneHostContext&)>& set,
                        bool forgetLenses);
  // Waits half a second, then reboots the array.
  void RebootAfterWrite();

  ZqUsbMicrophoneArrayGen1* const mArray;
};
