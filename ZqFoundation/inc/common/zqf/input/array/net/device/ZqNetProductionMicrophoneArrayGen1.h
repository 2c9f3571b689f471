#pragma once

#include <zqf/input/array/ZqProductionMicrophoneArray.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqNetMicrophoneArrayGen1;

// The production view of a generation-1 network array: camera lens and factory settings in
// flash. Holds a plain pointer to its array, which must outlive the view.
class ZqNetProductionMicrophoneArrayGen1 : public ZqProductionMicrophoneArray {
 public:
  explicit ZqNetProductionMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array);
  ~ZqNetProductionMicrophoneArrayGen1() override;

  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override;
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override;
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override;
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override;
  std::map<std::string, std::string> ReadFactorySettings() override;
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  void VitalizeArray() override;

 private:
  ZqNetMicrophoneArrayGen1* mArray;
};
