#include <modules/storage/RecordingStateCommandConfigs.h>

#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/RecordingTrigger.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

using Json::Schema::Object;
using Json::Schema::Schema;

double LengthInSeconds(const ZqTimeInterval& interval) { return static_cast<double>(interval.GetNanoSeconds()) * 1e-9; }

std::string TriggerText(TriggerType type) {
  const int value = static_cast<int>(type);
  if (value < 0 || value > 3) {
    throw std::runtime_error("No valid serialization for trigger type with value " + std::to_string(value));
  }
  return TriggerTypeText(type);
}

ZqValueList Texts(std::initializer_list<const char*> texts) {
  ZqValueList list;
  for (const char* text : texts) list.Add(ZqValue(text));
  return list;
}

}  // namespace

ZqKeyValueList RecordingSourceStatesAsList(const std::vector<RecordingSourceState>& states) {
  ZqValueList sources;
  for (const RecordingSourceState& state : states) {
    ZqValueList triggers;
    for (const TriggerStateSnapshot& trigger : state.triggerStates) {
      triggers.Add(ZqValue(ZqKeyValueList{{"type", ZqValue(TriggerText(trigger.type))},
                                          {"identifier", ZqValue(static_cast<std::string>(trigger.identifier))},
                                          {"isActive", ZqValue(trigger.active)}}));
    }
    sources.Add(ZqValue(ZqKeyValueList{{"sourceIdentifier", ZqValue(state.sourceIdentifier)},
                                       {"recordingState", ZqValue(state.recordingState.GetRecordingStatus())},
                                       {"recordedLengthInSeconds", ZqValue(LengthInSeconds(state.recordedLength))},
                                       {"segmentLengthInSeconds", ZqValue(LengthInSeconds(state.segmentLength))},
                                       {"triggerStates", ZqValue(std::move(triggers))}}));
  }
  return ZqKeyValueList("recordingSources", ZqValue(std::move(sources)));
}

ZqKeyValueList DiskSpaceInfoAsList(const ZqDiskSpaceInfo& info) {
  int64_t total = 0;
  int64_t free = 0;
  ZqKeyValueList paths;
  for (const ZqPartitionSpaceInfo& partition : info.partitions) {
    const auto capacity = static_cast<int64_t>(partition.capacity);
    const auto available = static_cast<int64_t>(partition.available);
    total += capacity;
    free += available;
    paths.Add({partition.path.string(), ZqValue(ZqKeyValueList{{"bytesUsed", ZqValue(capacity - available)},
                                                               {"bytesTotal", ZqValue(capacity)}})});
  }
  ZqKeyValueList list{{"bytesTotal", ZqValue(total)},
                      {"bytesUsed", ZqValue(total - free)},
                      {"bytesFree", ZqValue(free)},
                      {"paths", ZqValue(std::move(paths))}};
  if (info.averageDataRate != 0.0 && !std::isnan(info.averageDataRate)) {
    list.Add({"dataRateInBytesPerSecond", ZqValue(info.averageDataRate)});
  }
  return list;
}

RecordingSourceStatesCommandConfig::RecordingSourceStatesCommandConfig(std::shared_ptr<RecordingManager> manager)
    : mManager(std::move(manager)) {
  if (!mManager) throw std::runtime_error("RecordingSourceStatesCommandConfig got nullptr in ctor");
}

ZqKeyValueList RecordingSourceStatesCommandConfig::Run() const {
  return RecordingSourceStatesAsList(mManager->GetRecordingSourceStates());
}

std::shared_ptr<Api::ExternalApiStreamSubscription> RecordingSourceStatesCommandConfig::InitSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
  ZqScopedConnection connection(mManager->ConnectToRecordingSourceStateChanged(
      [writer](const RecordingSourceState&, const std::vector<RecordingSourceState>& states) {
        writer->SendStream(RecordingSourceStatesAsList(states));
      }));
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList RecordingSourceStatesCommandConfig::CmdSchema() { return ZqKeyValueList(); }

ZqKeyValueList RecordingSourceStatesCommandConfig::ResSchema() {
  Schema<Object> root("");
  auto& item = root.AddArrayProperty("recordingSources", true).AddItem<Object>();
  item.AddStringProperty("sourceIdentifier", true);
  item.AddStringProperty("recordingState", true)
      .SetEnum(Texts({"NotRecording", "StartingRecording", "Recording", "StoppingRecording", "TemporarilyDisabled"}));
  item.AddNumberProperty("recordedLengthInSeconds", true);
  item.AddNumberProperty("segmentLengthInSeconds", true);
  auto& trigger = item.AddArrayProperty("triggerStates", true).AddItem<Object>();
  trigger.AddStringProperty("type", true).SetEnum(Texts({"manual", "scheduled", "detection", "audioMonitoring"}));
  trigger.AddStringProperty("identifier", true);
  trigger.AddBooleanProperty("isActive", true);
  return root.ToKeyValueList();
}

ListRecordingsCommandConfig::ListRecordingsCommandConfig(std::shared_ptr<RecordingArchive> archive)
    : mArchive(std::move(archive)) {}

std::string ListRecordingsCommandConfig::SourceTypeToString(ZqSourceType type) {
  switch (type) {
    case ZqSourceType::ZqlArrayRecording:
      return "arrayRecording";
    case ZqSourceType::ZqlArrayRecordingAudioOnly:
      return "arrayRecordingAudioOnly";
    case ZqSourceType::ZqlOmniAudioRecording:
      return "omniAudioRecording";
    case ZqSourceType::ZqlCameraRecording:
      return "cameraRecording";
    case ZqSourceType::OtherVideoFile:
      return "otherVideoFile";
    case ZqSourceType::OtherAudioFile:
      return "otherAudioFile";
    case ZqSourceType::EncryptedFile:
      return "encryptedFile";
    case ZqSourceType::BrokenOrUnknownFile:
      break;
  }
  return "brokenOrUnknownFile";
}

ZqKeyValueList ListRecordingsCommandConfig::Run() const {
  ZqValueList recordings;
  for (const ZqSourceFile& file : static_cast<const ZqLocalSourceArchive&>(*mArchive).ListSourceFiles()) {
    recordings.Add(
        ZqValue(ZqKeyValueList{{"type", ZqValue(SourceTypeToString(file.type))},
                               {"filename", ZqValue(std::filesystem::path(file.filePath).filename().string())},
                               {"sourceIdentifier", ZqValue(file.uniqueIdentifier)},
                               {"start", ZqValue(static_cast<int64_t>(file.start.GetNanoSeconds()))},
                               {"end", ZqValue(static_cast<int64_t>(file.end.GetNanoSeconds()))}}));
  }
  return ZqKeyValueList("recordings", ZqValue(std::move(recordings)));
}

ZqKeyValueList ListRecordingsCommandConfig::CmdSchema() const { return ZqKeyValueList(); }

ZqKeyValueList ListRecordingsCommandConfig::ResSchema() const {
  Schema<Object> root("");
  auto& item = root.AddArrayProperty("recordings", true).AddItem<Object>();
  item.AddStringProperty("type", true)
      .SetEnum(Texts({"arrayRecording", "arrayRecordingAudioOnly", "omniAudioRecording", "cameraRecording",
                      "otherVideoFile", "otherAudioFile", "brokenOrUnknownFile", "encryptedFile"}));
  item.AddStringProperty("filename", true).SetDescription("The filename of the recording");
  item.AddStringProperty("sourceIdentifier", true)
      .SetDescription("The unique identifier for the source device for this recording");
  item.AddIntegerProperty("start", true).SetDescription("The start time of the recording in nanoseconds since 1970");
  item.AddIntegerProperty("end", true).SetDescription("The end time of the recording in nanoseconds since 1970");
  return root.ToKeyValueList();
}

DiskSpaceStatusCommandConfig::DiskSpaceStatusCommandConfig(std::shared_ptr<RecordingManager> manager,
                                                           DiskSpaceInfoProvider provider)
    : mManager(std::move(manager)), mProvider(std::move(provider)) {}

ZqKeyValueList DiskSpaceStatusCommandConfig::GetStatus() const {
  return DiskSpaceInfoAsList(mProvider.GetDiskSpaceInfo());
}

std::shared_ptr<Api::ExternalApiStreamSubscription> DiskSpaceStatusCommandConfig::InitSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const {
  ZqScopedConnection connection(
      mManager->ConnectToStorageStatusChanged([writer, provider = mProvider](const StorageStatus&) {
        writer->SendStream(DiskSpaceInfoAsList(provider.GetDiskSpaceInfo()));
      }));
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList DiskSpaceStatusCommandConfig::CmdSchema() const { return ZqKeyValueList(); }

ZqKeyValueList DiskSpaceStatusCommandConfig::ResSchema() const {
  Schema<Object> root("");
  root.AddIntegerProperty("bytesTotal", true);
  root.AddIntegerProperty("bytesUsed", true);
  root.AddIntegerProperty("bytesFree", true);
  root.AddObjectProperty("paths", true);
  root.AddNumberProperty("dataRateInBytesPerSecond", false);
  return root.ToKeyValueList();
}

namespace {

std::shared_ptr<ZqStorageManager> PlatformStorageManager() {
  std::shared_ptr<ZqStorageManager> manager = ZqPlatform::GetInstance()->GetStorageManager();
  if (!manager) throw std::runtime_error("ConnectedDisksCommandConfig is getting no StorageManager");
  return manager;
}

}  // namespace

ConnectedDisksCommandConfig::ConnectedDisksCommandConfig() { PlatformStorageManager(); }

std::shared_ptr<Api::ExternalApiStreamSubscription> ConnectedDisksCommandConfig::InitSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const {
  ZqScopedConnection connection = PlatformStorageManager()->ConnectToStorageDrivesChanged(
      [writer](const ZqStorageManager::StorageDrives&) { writer->SendStream(ZqKeyValueList()); });
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}
