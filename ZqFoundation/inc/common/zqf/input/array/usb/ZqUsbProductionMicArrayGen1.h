#pragma once

#include <zqf/input/array/ZqProductionMicrophoneArray.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqUsbMicrophoneArrayGen1;

// The production view of a generation-1 USB array. Built so far: the camera calibrations kept
// in the array's host context. Assembly information, factory settings, calibrations other than
// the cameras', the changelog and the array's recovery are not built yet: those operations throw
// ZqMicrophoneArray::APINotSupportedException "'<operation>' is not supported". Keeps a plain
// pointer to its array and must not outlive it. Calls from one thread at a time.
class ZqUsbProductionMicArrayGen1 : public ZqProductionMicrophoneArray {
 public:
  explicit ZqUsbProductionMicArrayGen1(ZqUsbMicrophoneArrayGen1* array);

  // The lenses the array loaded from its host context, one per camera in camera order (a copy).
  std::vector<std::shared_ptr<const CameraLens>> GetCameraCalibration() const;
  // Stores the lenses in the host context (replacing the stored ones), forgets the array's
  // cached host context and lenses, then reboots the array. Throws the host context's and the
  // device's failures; nothing is rebooted then.
  void WriteCameraCalibration(std::vector<std::shared_ptr<const CameraLens>> lenses);

  // GetCameraCalibration and WriteCameraCalibration.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override;
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override;
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override;
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override;
  std::map<std::string, std::string> ReadFactorySettings() override;
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  void VitalizeArray() override;

 private:
  ZqUsbMicrophoneArrayGen1* const mArray;
};
