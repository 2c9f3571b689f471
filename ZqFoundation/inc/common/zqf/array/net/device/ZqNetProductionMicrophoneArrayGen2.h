#pragma once

#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqNetMicrophoneArrayGen2;
class ZqNetMicrophoneArrayGen2_Impl;

// The production view of a generation-2 network array: the camera lens in flash sector 4, the
// factory settings (the identity block of sector 0 and the network block of sector 2) and the
// vitalizing of an array without a product set-up. Holds a plain pointer to its array, which
// must outlive the view; no lock of its own, every exchange takes the array's exchange mutex.
// Flash errors (ZqArrayFlashException kinds) pass through unchanged.
class ZqNetProductionMicrophoneArrayGen2 : public ZqProductionMicrophoneArray {
 public:
  explicit ZqNetProductionMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array);
  ~ZqNetProductionMicrophoneArrayGen2() override;

  // The array's lens (by its serial number), or an empty list without one.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override;
  // Stores the one lens of the list in sector 4 and reboots the array. Throws
  // std::runtime_error "Only one camera lens is supported" for any other list (or a null
  // lens): nothing is written, no reboot. A failed write throws and does not reboot.
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override;
  // The settings of the array's family and flash map (ZqNetFactorySettings::DescribeGen2).
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override;
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override;
  // The identity texts of the array information, the addresses and DC card variant from a new
  // read of sector 2, and the fallback type, camera type and sample rate the array keeps.
  std::map<std::string, std::string> ReadFactorySettings() override;
  // Writes the identity block and the network block, replaces the cached identity texts and
  // returns the serial number in full (it is stored cut to 63 bytes). Does not reboot. See
  // WriteFactorySettingsTo for the checks.
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  // ZqNetMicrophoneArrayGen2::ZombieVitalize without progress reports.
  void VitalizeArray() override;

  // The same operations on a record. `identity` holds the three identity settings of the
  // array information; the others are added to it.
  static std::map<std::string, std::string> ReadFactorySettingsFrom(ZqNetMicrophoneArrayGen2_Impl& record,
                                                                    std::map<std::string, std::string> identity);
  // Every check comes before the first erase, so a refused write changes nothing: a missing
  // setting (std::out_of_range "map::at:  key not found"), a MAC or IPv4 text that does not
  // parse, settings the schema refuses (std::invalid_argument "Factory settings do not match
  // their schema: ..."), a family without formats, a flash map without the fields or values
  // needed, a hashed data size below 194 bytes. Then sector 0 is erased and written, the cached
  // identity replaced, sector 2 erased and written; a flash failure in between leaves what was
  // written.
  static std::string WriteFactorySettingsTo(ZqNetMicrophoneArrayGen2_Impl& record, const std::string& family,
                                            const std::map<std::string, std::string>& settings);
  // Checks the list as SetCameraLenses does and stores the lens in sector 4; no reboot.
  static void WriteCameraLensTo(const std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl>& record,
                                const std::vector<std::shared_ptr<const CameraLens>>& lenses);

 private:
  ZqNetMicrophoneArrayGen2* mArray;
};
