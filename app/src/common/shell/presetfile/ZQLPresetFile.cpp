#include <shell/presetfile/ZQLPresetFile.h>

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>
#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>

std::optional<ZQLPresetFile::Environment> ZQLPresetFile::ReadEnvironment(const ZqKeyValueList& data) {
  if (!data.HasKey(kEnvironment)) return std::nullopt;
  const ZqKeyValueList& stored = data.Get(kEnvironment).GetKeyValueList();
  return Environment{stored.Get(kTemperature), stored.Get(kDistance), stored.Get(kVideoDelay)};
}

std::optional<std::vector<std::shared_ptr<const ZqSceneState>>> ZQLPresetFile::ReadPlotterStates(
    const ZqKeyValueList& data) {
  if (!data.HasKey(kPlotterStates)) return std::nullopt;
  std::vector<std::shared_ptr<const ZqSceneState>> states;
  for (const ZqKeyValuePair& entry : data.Get(kPlotterStates).GetKeyValueList()) {
    states.push_back(
        ZqSceneStateRegistry::GetInstance().CreateSceneState(entry.Key(), entry.Value().GetKeyValueList()));
  }
  return states;
}

std::shared_ptr<const ZqVideoLayoutState> ZQLPresetFile::ReadCameraState(const ZqKeyValueList& data) {
  if (!data.HasKey(kCameraState)) return nullptr;
  return std::make_shared<const ZqVideoLayoutState>(data.Get(kCameraState).GetKeyValueList());
}

std::optional<int> ZQLPresetFile::ReadSegment(const ZqKeyValueList& data, const char* key) {
  if (!data.HasKey(key)) return std::nullopt;
  const long long number = data.Get(key).GetInt();
  if (number < -1 || number > 64) {
    throw std::out_of_range(std::string(key) + ": segment " + std::to_string(number) + " does not exist");
  }
  return static_cast<int>(number);
}
