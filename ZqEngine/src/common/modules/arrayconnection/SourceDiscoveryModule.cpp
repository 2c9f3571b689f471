/*
 * Owns the engine's source discovery and answers commands about the sources it finds. The
 * discovery is created at install, started once the modules are loaded, and stopped and released
 * at removal; requests outside that span get an empty list, a failure reason or an exception.
 * Array groups sent by a client are checked in full before the discovery sees them. Simulated
 * arrays are started through the discovery's simulator controller, and a failure there is turned
 * into text for the log and the caller.
 */
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/array/ArrayGroup.h>
#include <core/beamforming/selection/GeneratedConfigurationCache.h>
#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/engine/ZqEngineInstance.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/source/discovery/ArraySimulatorController.h>
#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/live/SystemSourceSetup.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/stream/block/InputStreamGroup.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// A simulation folder that fails to open says why only in its "error.json": its "error" stands
// for an exception that says nothing itself.
std::string FailureText(const std::filesystem::path& recording, const std::exception& error) {
  std::string text = error.what();
  std::error_code ignored;
  const std::filesystem::path report = recording / "error.json";
  // The overloads taking an error code do not throw, so a path that cannot be examined counts as
  // having no report and the original error text is still returned.
  if (std::filesystem::is_directory(recording, ignored) && std::filesystem::is_regular_file(report, ignored)) {
    ZqIfstream file(report);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
      const ZqKeyValueList read = ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(content);
      if (read.HasKey("error") && read.Get("error").GetValueType() == ZqValue::ZqValueType::String) {
        const std::string reason = read.Get("error").GetString();
        // typeid compares the exact dynamic type: a plain std::exception is replaced by the
        // reason, while a derived one keeps its own text. For example, "bad header" with the
        // reason "no channels" becomes "bad header (no channels)".
        return typeid(error) == typeid(std::exception) ? reason : text + " (" + reason + ")";
      }
    } catch (const std::exception&) {
      // Not the report's form: its text as it stands.
    }
    // Reached both when the report is not readable JSON and when it holds no "error" string.
    // Trailing newlines and spaces go, so that the closing bracket follows the text directly.
    while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) {
      content.pop_back();
    }
    text += " (" + report.string() + ": " + content + ")";
  }
  return text;
}

// Makes the array connection subsystem's array discovery in place of the source discovery's
// own, which connects no array, and a system source setup whose sources pre-calculate their
// beamforming configurations into the process-wide cache; recorded sources use the same cache.
class ArrayConnectionDiscovererFactory : public SourceDiscovererFactory {
 public:
  std::shared_ptr<ArrayDiscovery> CreateArrayDiscovery(ArrayDiscovery::DiscoveryMode discoveryMode,
                                                       ArrayDiscovery::TimeSyncMode timeSyncMode) override {
    return std::make_shared<ArrayConnections::ArrayDiscovery>(discoveryMode, timeSyncMode);
  }
  std::shared_ptr<LiveStreamGroupSourceProvider> CreateSourceProvider(
      std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups) override {
    return std::make_shared<SystemSourceSetup>(std::move(knownArrayGroups), mConfigurationCache);
  }
  std::shared_ptr<BeamformingConfigurationCache> GetStoredSourceConfigurationCache() override {
    return mConfigurationCache;
  }

 private:
  // Made once with the factory and never replaced, so live and stored sources are handed the same
  // object.
  const std::shared_ptr<BeamformingConfigurationCache> mConfigurationCache =
      std::make_shared<GeneratedConfigurationCache>();
};

constexpr const char* kStoreKnownArrayGroups = "StoreKnownArrayGroups";

// ZQ_NETWORK_CAMERAS=off keeps the network cameras' DNS-SD browsing off the local network (the
// test runs set it); anything else leaves them to the product.
bool NetworkCamerasAllowed() {
  const char* value = std::getenv("ZQ_NETWORK_CAMERAS");
  // The match is exact: an unset variable, an empty one or "OFF" all leave the cameras allowed.
  if (value == nullptr || std::string(value) != "off") return true;
  ZqPrintMessage("Network cameras are not looked for (ZQ_NETWORK_CAMERAS=off)");
  return false;
}

ZqValueList AttributesOf(const std::vector<std::shared_ptr<InputStreamGroup>>& connections) {
  ZqValueList list;
  for (const auto& connection : connections) list.Add(ZqValue(connection->GetInputStreamGroupAttributes()));
  return list;
}

// Builds the reply shared by both commands, so a client reads a stored setup in the same form as a
// listed one.
ZqKeyValueList SourceSetupList(const SourceSetup& setup) {
  ZqValueList groups;
  for (const auto& group : setup.arrayGroups) groups.Add(ZqValue(group->AsList()));
  return ZqKeyValueList{{"arrayConnections", ZqValue(AttributesOf(setup.arrayConnections))},
                        {"cameraConnections", ZqValue(AttributesOf(setup.cameraConnections))},
                        {"arrayGroups", ZqValue(std::move(groups))}};
}

// The key path ("arrays/0/offset/x") of the first number in the value that is infinite or not a
// number: the store cannot write such a number, and a later start could not read the group.
std::optional<std::string> FirstNonFiniteNumber(const ZqValue& value, const std::string& path) {
  // At the root the path is empty and no slash is put in front: "" and "arrays" give "arrays",
  // then index 0 gives "arrays/0".
  const auto below = [&path](const std::string& key) { return path.empty() ? key : path + "/" + key; };
  // Walks depth first and returns at the first hit, so later numbers are not reported. Types other
  // than numbers and the two kinds of list are passed over.
  switch (value.GetValueType()) {
    case ZqValue::ZqValueType::Number:
      if (!std::isfinite(value.GetDouble())) return path;
      break;
    case ZqValue::ZqValueType::KeyValueList:
      for (const ZqKeyValuePair& pair : value.GetKeyValueList()) {
        if (auto found = FirstNonFiniteNumber(pair.Value(), below(pair.Key()))) return found;
      }
      break;
    case ZqValue::ZqValueType::ValueList: {
      size_t index = 0;
      for (const ZqValue& element : value.GetValueList()) {
        if (auto found = FirstNonFiniteNumber(element, below(std::to_string(index++)))) return found;
      }
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

// Returns the exception instead of throwing it, so that the throw stands visibly at the caller.
// Entry 1 without arrays and described as "roof" reads: StoreKnownArrayGroups: "knownArrayGroups"
// entry 1 ("roof") holds no array.
ZqException RefusedGroup(size_t index, const std::string& reason) {
  return ZqException(ZqErrorKind::InvalidInput, std::string(kStoreKnownArrayGroups) + ": \"knownArrayGroups\" entry " +
                                                    std::to_string(index) + " " + reason);
}

// Every group of the parameters, or the first one's failure: a list is taken whole or not at all.
std::vector<std::shared_ptr<const ArrayGroup>> KnownArrayGroupsOf(const ZqKeyValueList& parameters) {
  std::vector<std::shared_ptr<const ArrayGroup>> groups;
  size_t index = 0;
  for (const ZqValue& entry : parameters.Get("knownArrayGroups").GetValueList()) {
    std::shared_ptr<const ArrayGroup> group;
    ZqKeyValueList form;
    try {
      group = std::make_shared<const ArrayGroup>(entry.GetKeyValueList(), std::vector<std::string>());
      // Writing the group back belongs inside the try: a group that reads but cannot be written is
      // refused with its index as well. The written form is kept for the last check below.
      form = group->AsList();
    } catch (const std::exception& error) {
      throw RefusedGroup(index, std::string("cannot be read: ") + error.what());
    }
    const std::string name = "(\"" + group->GetDescription() + "\")";
    // An empty group would form a source of no array at every update.
    if (group->GetNumberOfArrayGroupElements() == 0) throw RefusedGroup(index, name + " holds no array");
    // A placement that is not finite spoils the whole transform in the written form, so it is
    // checked, and named, as given.
    size_t element = 0;
    for (const ZqValue& array : entry.GetKeyValueList().Get("arrays").GetValueList()) {
      const ZqKeyValueList& list = array.GetKeyValueList();
      const ZqPoint3<double> offset = ZqPoint3Serializer<double>::FromValue(list.Get("offset"));
      const std::pair<std::string, double> placement[] = {{"offset/x", offset.x},
                                                          {"offset/y", offset.y},
                                                          {"offset/z", offset.z},
                                                          {"rotationX", list.Get("rotationX").ConvertToDouble()},
                                                          {"rotationY", list.Get("rotationY").ConvertToDouble()},
                                                          {"rotationZ", list.Get("rotationZ").ConvertToDouble()}};
      for (const auto& [key, number] : placement) {
        // The limit is the range of float, not of double: 1e39 is finite as a double but exceeds
        // the float maximum of about 3.4e38, so it is refused with the same message as infinity.
        // The sign does not matter because the magnitude is compared.
        if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
          const std::string path = "arrays/" + std::to_string(element) + "/" + key;
          throw RefusedGroup(index, name + ": " + path + " is not a finite number");
        }
      }
      // Counts the arrays within this group for the path in the message, whereas index counts the
      // groups in the request.
      ++element;
    }
    // Covers the numbers that the placement check does not look at, this time in the form the
    // group writes. The empty path makes the reported keys start at the group itself.
    if (auto path = FirstNonFiniteNumber(ZqValue(form), "")) {
      throw RefusedGroup(index, name + ": " + *path + " is not a finite number");
    }
    groups.push_back(std::move(group));
    ++index;
  }
  return groups;
}

}  // namespace

SourceDiscoveryModule::SourceDiscoveryModule() = default;

SourceDiscoveryModule::~SourceDiscoveryModule() = default;

// Only creates the discovery; nothing is searched for until OnModulesLoaded starts it.
void SourceDiscoveryModule::OnModuleInstall(ZqEngine& engine) {
  AudioEndpoint* endpoint = FindModule<AudioEngine>(engine);
  // Computers elect a time master only over an array network, that is while a driver of network
  // arrays is installed: without one nothing is sent to the array network's addresses.
  bool arrayNetwork = false;
  // One driver that uses the array network is enough. The mode is settled here and passed to the
  // constructor, so a driver installed afterwards does not change it.
  for (const auto& driver : ZqMicrophoneArrayDrivers::Get()) arrayNetwork = arrayNetwork || driver->UsesArrayNetwork();
  const auto timeSyncMode =
      arrayNetwork ? ArrayDiscovery::TimeSyncMode::ServerAutoSelect : ArrayDiscovery::TimeSyncMode::Disabled;
  mSourceDiscovery = std::make_shared<ZqSourceDiscovery>(endpoint, ArrayDiscovery::DiscoveryMode::Normal, timeSyncMode,
                                                         std::make_shared<ArrayConnectionDiscovererFactory>());
}

void SourceDiscoveryModule::OnModulesLoaded() {
  // Makes the call harmless before installation, after removal and when the discovery is already
  // running.
  if (!mSourceDiscovery || mSourceDiscovery->IsRunning()) {
    return;
  }
  DiscoveryOptions options;
  // When a server process is already present, this one leaves real arrays alone but still looks
  // for simulated ones.
  options.discoverArrays = !ZqPlatform::GetInstance()->ServerProcessAlreadyPresent();
  options.discoverSimulatedArrays = true;
  // The product's settings are reached through the engine instance. Without one, the two camera
  // options keep the defaults of DiscoveryOptions.
  if (ZqEngineExists()) {
    const ProductConfigurationParameters& product = ZqEngine::GetMainModule().GetConfigParameters();
    // The order matters: the environment is consulted, and its message printed, only if the
    // product wants network cameras at all.
    options.discoverIpCameras = product.discoverNetworkCameras && NetworkCamerasAllowed();
    options.discoverUsbCameras = product.discoverUsbCameras;
  }
  mSourceDiscovery->StartDiscovery(options);
}

void SourceDiscoveryModule::OnModuleRemove() {
  // Stopping is explicit because reset only gives up this module's share; another holder of the
  // pointer would otherwise keep a running discovery alive.
  if (mSourceDiscovery && mSourceDiscovery->IsRunning()) {
    mSourceDiscovery->StopDiscovery();
  }
  mSourceDiscovery.reset();
}

ZqKeyValueList SourceDiscoveryModule::ListConnectedSources() {
  // The local copy holds a share of its own, so the discovery stays alive until the call returns.
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  if (!discovery) {
    // Both keys are present even without a discovery, so a caller can read the lists without a
    // special case.
    return ZqKeyValueList{{"stored", ZqValue(ZqValueList())}, {"live", ZqValue(ZqValueList())}};
  }
  return SourceDiscoveryHelper::ListConnectedSources(*discovery);
}

// Reports failure by an empty result, with the explanation in reason if the caller passed one. On
// success reason is left untouched, so the result decides, not the text. Exceptions derived from
// std::exception do not leave this method.
std::optional<ArraySimulator> SourceDiscoveryModule::StartSimulator(
    const std::filesystem::path& recording, const ArraySimulatorController::OpeningProgress& progress,
    std::string* reason) {
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  // No controller can mean that there is no discovery or that the discovery has none; both end in
  // the same refusal.
  const std::shared_ptr<ArraySimulatorController> controller =
      discovery ? discovery->GetArraySimulatorController() : nullptr;
  if (!controller) {
    ZqPrintError("Cannot start a simulated array on %s: simulated arrays are not discovered", recording.c_str());
    if (reason) *reason = "simulated arrays are not discovered";
    return std::nullopt;
  }
  try {
    ArraySimulator simulator = controller->StartSimulator(recording, progress);
    ZqPrintMessage("Simulated array %s plays %s", simulator.identifier.c_str(), recording.c_str());
    return simulator;
  } catch (const std::exception& error) {
    // Built once, so the log and the caller get the same explanation, including what the recording
    // folder's own report says.
    const std::string text = FailureText(recording, error);
    ZqPrintError("Cannot start a simulated array on %s: %s", recording.c_str(), text.c_str());
    if (reason) *reason = text;
    return std::nullopt;
  }
}

ZqKeyValueList SourceDiscoveryModule::HandleCommand(const std::string& command, const ZqKeyValueList& parameters) {
  // The name is checked before the discovery, so an unknown command is reported as unknown even
  // while the discovery is not installed.
  if (command != "ListSourceSetup" && command != kStoreKnownArrayGroups) throw ZqUnknownCommandError(command);
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  if (!discovery) {
    throw ZqException(ZqErrorKind::Unavailable, "SourceDiscoveryModule: the source discovery is not installed");
  }
  if (command == kStoreKnownArrayGroups) {
    // The groups are read and checked before the update is called. One bad entry throws here, and
    // the current setup stays as it was.
    return SourceSetupList(discovery->UpdateSourceSetup(KnownArrayGroupsOf(parameters)));
  }
  return SourceSetupList(discovery->GetCurrentSourceSetup());
}

std::string SourceDiscoveryModule::GetModuleId() { return kModuleId; }

std::string SourceDiscoveryModule::GetModuleName() { return "Source discovery"; }
