#pragma once

#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqNetMicrophoneArrayGen1;
class ZqNetMicrophoneArrayGen1_Impl;

// The production view of a generation-1 network array: the camera lens in flash sector 4 and
// the identity block of sector 0 (serial, article and revision number; no network settings).
// Holds a plain pointer to its array, which must outlive the view; no lock of its own. Flash
// errors (ZqArrayFlashException kinds) pass through unchanged.
class ZqNetProductionMicrophoneArrayGen1 : public ZqProductionMicrophoneArray {
 public:
  explicit ZqNetProductionMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array);
  ~ZqNetProductionMicrophoneArrayGen1() override;

  // The array's lens (by its serial number), or an empty list without one.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override;
  // Stores the one lens of the list in sector 4 and reboots the array. Throws
  // std::runtime_error "Need to have only one lens for this array" for any other list (or a
  // null lens): nothing is written, no reboot. A failed write throws and does not reboot.
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override;
  // The three identity settings of the array type (ZqNetFactorySettings::DescribeGen1).
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override;
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override;
  // The three identity texts of the array information.
  std::map<std::string, std::string> ReadFactorySettings() override;
  // Writes the identity block, replaces the cached identity texts and returns the cached serial
  // number (the setting in full; it is stored cut to its field). Does not reboot.
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  // Generation-1 arrays cannot be vitalized: logs a warning.
  void VitalizeArray() override;

  // The same operations on a record. The identity block takes the layout the array's reader
  // expects: 255/255/127-byte texts at 2, 258 and 514 for 1024-byte blocks, 63-byte texts at 2,
  // 66 and 130 otherwise. Every check comes before the erase: a missing identity setting
  // (std::out_of_range "map::at:  key not found"), settings the schema of `arrayType` refuses
  // or a type without formats, a block too small for the layout.
  static std::string WriteFactorySettingsTo(ZqNetMicrophoneArrayGen1_Impl& record, const std::string& arrayType,
                                            const std::map<std::string, std::string>& settings);
  static void WriteCameraLensTo(const std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl>& record,
                                const std::vector<std::shared_ptr<const CameraLens>>& lenses);

 private:
  ZqNetMicrophoneArrayGen1* mArray;
};
