#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/engine/ZqEngine.h>
#include <core/source/discovery/ArraySimulatorController.h>
#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/input/array/ZqMicrophoneArrayDriver.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <fstream>
#include <iterator>

namespace {

// A simulation folder that fails to open says why only in its "error.json".
std::string FailureText(const std::filesystem::path& recording, const std::exception& error) {
  std::string text = error.what();
  std::error_code ignored;
  const std::filesystem::path report = recording / "error.json";
  if (std::filesystem::is_directory(recording, ignored) && std::filesystem::is_regular_file(report, ignored)) {
    std::ifstream file(report);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) {
      content.pop_back();
    }
    text += " (" + report.string() + ": " + content + ")";
  }
  return text;
}

// Makes the array connection subsystem's array discovery in place of the source discovery's
// own, which connects no array.
class ArrayConnectionDiscovererFactory : public SourceDiscovererFactory {
 public:
  std::shared_ptr<ArrayDiscovery> CreateArrayDiscovery(ArrayDiscovery::DiscoveryMode discoveryMode,
                                                       ArrayDiscovery::TimeSyncMode timeSyncMode) override {
    return std::make_shared<ArrayConnections::ArrayDiscovery>(discoveryMode, timeSyncMode);
  }
};

}  // namespace

SourceDiscoveryModule::SourceDiscoveryModule() = default;

SourceDiscoveryModule::~SourceDiscoveryModule() = default;

void SourceDiscoveryModule::OnModuleInstall(ZqEngine& engine) {
  AudioEndpoint* endpoint = FindModule<AudioEngine>(engine);
  // Computers elect a time master only over an array network, that is while a driver of network
  // arrays is installed: without one nothing is sent to the array network's addresses.
  bool arrayNetwork = false;
  for (const auto& driver : ZqMicrophoneArrayDrivers::Get()) arrayNetwork = arrayNetwork || driver->UsesArrayNetwork();
  const auto timeSyncMode =
      arrayNetwork ? ArrayDiscovery::TimeSyncMode::ServerAutoSelect : ArrayDiscovery::TimeSyncMode::Disabled;
  mSourceDiscovery = std::make_shared<ZqSourceDiscovery>(endpoint, ArrayDiscovery::DiscoveryMode::Normal, timeSyncMode,
                                                         std::make_shared<ArrayConnectionDiscovererFactory>());
}

void SourceDiscoveryModule::OnModulesLoaded() {
  if (!mSourceDiscovery || mSourceDiscovery->IsRunning()) {
    return;
  }
  DiscoveryOptions options;
  options.discoverArrays = !ZqPlatform::GetInstance()->ServerProcessAlreadyPresent();
  options.discoverSimulatedArrays = true;
  mSourceDiscovery->StartDiscovery(options);
}

void SourceDiscoveryModule::OnModuleRemove() {
  if (mSourceDiscovery && mSourceDiscovery->IsRunning()) {
    mSourceDiscovery->StopDiscovery();
  }
  mSourceDiscovery.reset();
}

ZqKeyValueList SourceDiscoveryModule::ListConnectedSources() {
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  if (!discovery) {
    return ZqKeyValueList{{"stored", ZqValue(ZqValueList())}, {"live", ZqValue(ZqValueList())}};
  }
  return SourceDiscoveryHelper::ListConnectedSources(*discovery);
}

std::optional<ArraySimulator> SourceDiscoveryModule::StartSimulator(
    const std::filesystem::path& recording, const ArraySimulatorController::OpeningProgress& progress) {
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  const std::shared_ptr<ArraySimulatorController> controller =
      discovery ? discovery->GetArraySimulatorController() : nullptr;
  if (!controller) {
    ZqPrintError("Cannot start a simulated array on %s: simulated arrays are not discovered", recording.c_str());
    return std::nullopt;
  }
  try {
    ArraySimulator simulator = controller->StartSimulator(recording, progress);
    ZqPrintMessage("Simulated array %s plays %s", simulator.identifier.c_str(), recording.c_str());
    return simulator;
  } catch (const std::exception& error) {
    ZqPrintError("Cannot start a simulated array on %s: %s", recording.c_str(), FailureText(recording, error).c_str());
    return std::nullopt;
  }
}

std::string SourceDiscoveryModule::GetModuleId() { return kModuleId; }

std::string SourceDiscoveryModule::GetModuleName() { return "Source discovery"; }
