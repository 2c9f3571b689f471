#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/storage/StorageModule.h>

#include <core/array/ArrayConfiguration.h>
#include <core/engine/ZqEngine.h>
#include <core/quality/MicrophonePassCriteria.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>

#include <algorithm>
#include <stdexcept>

namespace {

// An array of the live sources that the array discovery does not list (the simulator's): its
// identity as its stream group states it, and the description of its configuration.
class LiveSourceArray final : public ZqMicrophoneArray {
 public:
  LiveSourceArray(const ZqKeyValueList& attributes, const ArrayDescription& description) : mDescription(description) {
    const auto text = [&](const char* key) {
      return attributes.HasKey(key) ? attributes.Get(key).ConvertToString() : std::string();
    };
    mInformation.identifier = text("ArrayIdentifier");
    mInformation.family = text("ArrayType");
    mInformation.serialNumber = text("ArraySerial");
    mInformation.articleNumber = text("ArrayPartNumber");
    mInformation.revisionNumber = text("ArrayRevisionNumber");
    mInformation.firmwareVersion = ZqVersion(text("ArrayFirmwareVersion"));
  }
  std::string GetArrayIdentifier() const override { return mInformation.identifier; }
  ArrayInformation GetArrayInformation() const override { return mInformation; }
  const ArrayDescription& GetArrayDescription() const override { return mDescription; }

 private:
  ArrayInformation mInformation;
  const ArrayDescription mDescription;
};

std::string IdentifierOf(const InputStreamGroup& group) {
  const ZqKeyValueList attributes = group.GetInputStreamGroupAttributes();
  return attributes.HasKey("ArrayIdentifier") ? attributes.Get("ArrayIdentifier").ConvertToString() : std::string();
}

bool HasArrayIdentifier(const StreamGroupSource& source, const std::string& identifier) {
  for (const std::shared_ptr<InputStreamGroup>& group : source.GetInputStreamGroups()) {
    if (IdentifierOf(*group) == identifier) return true;
  }
  return false;
}

// The live sources, simulated arrays among them, so that the simulator's array can be tested
// like a connected one; empty without the source discovery.
std::shared_ptr<SourceQueryResult> TestableLiveSources(ZqEngine* engine) {
  auto* discovery =
      engine ? dynamic_cast<SourceDiscoveryModule*>(engine->GetModule(SourceDiscoveryModule::kModuleId)) : nullptr;
  const std::shared_ptr<ZqSourceDiscovery> sources = discovery ? discovery->GetSourceDiscovery() : nullptr;
  if (!sources) return nullptr;
  DiscoveryOptions options;
  options.discoverArrays = true;
  options.discoverIpCameras = true;
  options.discoverUsbCameras = true;
  options.discoverSimulatedArrays = true;
  return sources->AskForLiveSources(options);
}

// The array of the discovery with that identifier, else the live array of the sources with it.
std::shared_ptr<ZqMicrophoneArray> ConnectedArray(const std::string& identifier,
                                                  const std::shared_ptr<SourceQueryResult>& live) {
  if (std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier)) {
    return array;
  }
  for (const std::shared_ptr<StreamGroupSource>& source :
       live ? live->GetStreamGroupSources() : std::vector<std::shared_ptr<StreamGroupSource>>()) {
    for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
      const auto arrayGroup = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
      if (!arrayGroup || IdentifierOf(*group) != identifier || !arrayGroup->GetArrayConfiguration()) continue;
      return std::make_shared<LiveSourceArray>(group->GetInputStreamGroupAttributes(),
                                               arrayGroup->GetArrayConfiguration()->GetArrayDescription());
    }
  }
  throw std::runtime_error("Failed to find array with identifier '" + identifier + "'");
}

}  // namespace

MicrophoneTestInfo ZqMicrophoneTestController::TestInfoForArray(const std::string& identifier) const {
  const std::shared_ptr<ZqMicrophoneArray> array = ConnectedArray(identifier, TestableLiveSources(mEngine));
  const MicrophonePassCriteria criteria(*array);
  return {criteria.Title(), criteria.Description(), criteria.Version(),
          array->GetArrayDescription().GetMicrophoneElementCount()};
}

MicrophoneTestReport ZqMicrophoneTestController::RunMicrophoneTest(const std::string& identifier,
                                                                   ZqMicrophoneTest::AudioPlayback playback) {
  auto* storage = mEngine ? dynamic_cast<StorageModule*>(mEngine->GetModule(StorageModule::kModuleId)) : nullptr;
  auto* discovery =
      mEngine ? dynamic_cast<SourceDiscoveryModule*>(mEngine->GetModule(SourceDiscoveryModule::kModuleId)) : nullptr;
  if (!storage || !discovery) throw std::runtime_error("The microphone test needs the storage and source discovery");
  const std::shared_ptr<RecordingManager> recordingManager = storage->GetRecordingManager();
  const std::shared_ptr<RecordingArchive> archive = storage->GetRecordingArchive();
  const std::shared_ptr<ZqSourceDiscovery> sources = discovery->GetSourceDiscovery();
  if (!recordingManager || !archive || !sources) {
    throw std::runtime_error("The microphone test needs the storage and source discovery");
  }

  const std::shared_ptr<SourceQueryResult> live = TestableLiveSources(mEngine);
  std::shared_ptr<StreamGroupSource> source;
  for (const std::shared_ptr<StreamGroupSource>& candidate : live->GetStreamGroupSources()) {
    if (HasArrayIdentifier(*candidate, identifier)) {
      source = candidate;
      break;
    }
  }
  if (!source) throw std::runtime_error("Unable to find array '" + identifier + "'");

  const MicrophoneTestResult result = ZqMicrophoneTest::TestMicrophones(recordingManager, archive, source, playback);
  // Only the recordings the test made go; those of other triggers and users stay.
  for (const std::string& path : result.recordedPaths) {
    try {
      archive->DeleteFile(path);
    } catch (const std::exception&) {
    }
  }
  if (result.error) throw std::runtime_error(*result.error);
  if (result.results.empty()) throw std::runtime_error("The result dataset from microphone testing was empty");

  const std::shared_ptr<ZqMicrophoneArray> array = ConnectedArray(identifier, live);
  const ArrayDescription::MicrophoneElementVector& elements = array->GetArrayDescription().GetMicrophoneElements();
  const ArrayQualityResult& first = result.results.front();
  if (first.arrayQualityInfo.size() < elements.size()) {
    throw std::runtime_error("The microphone test classified " + std::to_string(first.arrayQualityInfo.size()) +
                             " microphones of the " + std::to_string(elements.size()) + " of array '" + identifier +
                             "'");
  }
  MicrophoneTestReport report;
  for (size_t i = 0; i < elements.size(); ++i) {
    report.mics.push_back(
        {elements[i].name.GetText(), elements[i].position, first.arrayQualityInfo[i].finalClassification});
  }
  report.passed = MicrophonePassCriteria(*array).Apply(first.arrayQualityInfo);
  return report;
}
