#include <shell/presets/ZQLPresetController.h>

#include <shell/presetfile/VelPreset.h>
#include <shell/presetfile/ZQLPresetFile.h>

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/UserEnvironment.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr const char* kLoadName = "-[ZQLRuvodezuCameraController loadPresetUrl:]";
constexpr const char* kSaveName = "-[ZQLRuvodezuCameraController savePresetUrl:]";

constexpr const char* kEnvironment = ZQLPresetFile::kEnvironment;
constexpr const char* kPlotter = ZQLPresetFile::kPlotterStates;
constexpr const char* kCamera = ZQLPresetFile::kCameraState;
constexpr const char* kViewMode = ZQLPresetFile::kViewMode;
constexpr const char* kBandFilter = ZQLPresetFile::kBandFilter;

constexpr const char* kTemperature = ZQLPresetFile::kTemperature;
constexpr const char* kDistance = ZQLPresetFile::kDistance;
constexpr const char* kVideoDelay = ZQLPresetFile::kVideoDelay;

std::string Format(const char* format, const std::string& text) {
  std::vector<char> buffer(std::snprintf(nullptr, 0, format, text.c_str()) + 1);
  std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

ZqValue EnvironmentValue(const UserEnvironment& environment, const std::string& key, ZqValue missing) {
  try {
    return environment.GetEnvironmentValue(key);
  } catch (const std::invalid_argument&) {
    return missing;
  }
}

}  // namespace

ZQLPresetController::ZQLPresetController(Views views) : mViews(std::move(views)) {}

ZqKeyValueList ZQLPresetController::CollectPreset() const {
  const std::shared_ptr<Session> session = mViews.session ? mViews.session() : nullptr;
  if (!session) {
    throw std::runtime_error("No session to save a preset of");
  }
  ZqKeyValueList data;
  const auto environment = session->GetSessionResource<UserEnvironment>();
  // Without values the environment's own defaults are written.
  data.Add({kEnvironment, ZqKeyValueList{{kTemperature, EnvironmentValue(*environment, kTemperature, ZqValue(20.0))},
                                         {kDistance, EnvironmentValue(*environment, kDistance, ZqValue(4.0))},
                                         {kVideoDelay, EnvironmentValue(*environment, kVideoDelay, ZqValue(false))}}});
  ZqKeyValueList plotter;
  if (const auto visualization = session->GetSessionResource<PlottingResource>()->GetSoundVisualization()) {
    for (const std::string& type : visualization->GetStateTypes()) {
      if (const auto state = visualization->GetState(type)) plotter.Add({type, state->AsList()});
    }
  }
  data.Add({kPlotter, std::move(plotter)});
  if (const auto camera = mViews.cameraState ? mViews.cameraState() : nullptr) {
    data.Add({kCamera, camera->AsList()});
  }
  if (mViews.viewMode) data.Add({kViewMode, ZqValue(mViews.viewMode())});
  if (mViews.bandFilter) data.Add({kBandFilter, ZqValue(mViews.bandFilter())});
  return data;
}

void ZQLPresetController::ApplyPreset(const ZqKeyValueList& data) const {
  const std::shared_ptr<Session> session = mViews.session ? mViews.session() : nullptr;
  if (!session) {
    throw std::runtime_error("No session to apply the preset to");
  }
  if (auto environment = ZQLPresetFile::ReadEnvironment(data)) {
    const auto values = session->GetSessionResource<UserEnvironment>();
    values->SetEnvironmentValue(kTemperature, std::move(environment->temperature));
    values->SetEnvironmentValue(kDistance, std::move(environment->distance));
    values->SetEnvironmentValue(kVideoDelay, std::move(environment->videoDelay));
  }
  if (auto states = ZQLPresetFile::ReadPlotterStates(data)) {
    if (const auto visualization = session->GetSessionResource<PlottingResource>()->GetSoundVisualization()) {
      visualization->SetStates(std::set<std::shared_ptr<const ZqSceneState>>(states->begin(), states->end()));
    }
  }
  if (auto camera = ZQLPresetFile::ReadCameraState(data)) {
    if (mViews.setCameraState) mViews.setCameraState(std::move(camera));
  }
  if (const auto segment = ZQLPresetFile::ReadSegment(data, kViewMode)) {
    if (mViews.setViewMode) mViews.setViewMode(*segment);
  }
  if (const auto segment = ZQLPresetFile::ReadSegment(data, kBandFilter)) {
    if (mViews.setBandFilter) mViews.setBandFilter(*segment);
  }
}

void ZQLPresetController::loadPresetUrl(const std::string& path) {
  try {
    const ZqKeyValueList data = VelPreset().LoadPreset(path);
    ZqPrintMessage("%s: Loaded preset from: %s", kLoadName, path.c_str());
    ApplyPreset(data);
  } catch (const std::exception& error) {
    ZqPrintError("%s: Failed to load preset %s: %s", kLoadName, path.c_str(), error.what());
    if (mViews.alert) mViews.alert(kUnsupportedMessage, Format(kUnsupportedText, error.what()));
  }
}

bool ZQLPresetController::savePresetUrl(const std::string& path) {
  try {
    VelPreset().StorePreset(CollectPreset(), path);
  } catch (const std::exception& error) {
    ZqPrintError("%s: Failed to store preset. Got error: %s", kSaveName, error.what());
    if (mViews.alert) mViews.alert(kNotStoredMessage, path + ": " + error.what());
    return false;
  }
  ZqPrintMessage("%s: Stored preset to: %s", kSaveName, path.c_str());
  return true;
}
