#include <modules/storage/ScheduledRecordingApi.h>

#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/numeric/ZqRandom.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kScheduleMetaSchema = "http://json-schema.org/schema#";
constexpr std::size_t kIdentifierLength = 8;

using Json::Schema::Object;
using Json::Schema::RootSchema;

// The identifiers' generator: seeded once from the system's random source, so that hosts started
// in the same second draw different identifiers. An add holds its identifier reserved until its
// listing has run (it is stored then), so that adds running at once never draw the same one.
class IdentifierSource {
 public:
  RecordingScheduleIdentifier Draw(const RecordingScheduleMap& stored, bool reserve) {
    std::lock_guard<std::mutex> lock(mMutex);
    RecordingScheduleIdentifier identifier;
    do {
      identifier = mRandom.HexString(kIdentifierLength);
    } while (stored.count(identifier) != 0 || mReserved.count(identifier.value) != 0);
    if (reserve) mReserved.insert(identifier.value);
    return identifier;
  }
  void Release(const RecordingScheduleIdentifier& identifier) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReserved.erase(identifier.value);
  }

 private:
  std::mutex mMutex;
  ZqRandom mRandom{std::random_device{}()};
  std::set<std::string> mReserved;
};

IdentifierSource& Identifiers() {
  static IdentifierSource source;
  return source;
}

// An identifier reserved while it lives.
class ReservedIdentifier {
 public:
  explicit ReservedIdentifier(const RecordingScheduleMap& stored) : mIdentifier(Identifiers().Draw(stored, true)) {}
  ~ReservedIdentifier() { Identifiers().Release(mIdentifier); }
  ReservedIdentifier(const ReservedIdentifier&) = delete;
  ReservedIdentifier& operator=(const ReservedIdentifier&) = delete;
  const RecordingScheduleIdentifier& Get() const { return mIdentifier; }

 private:
  RecordingScheduleIdentifier mIdentifier;
};

template <typename Node>
void AddScheduleProperties(Node& schedule) {
  schedule.AddBooleanProperty("enabled", true);
  schedule.AddStringProperty("endTime", true);
  schedule.AddStringProperty("name", true);
  ZqValueList weekdays;
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}) {
    weekdays.Add(ZqValue(day));
  }
  schedule.AddArrayProperty("repeatedWeekdays", true).template AddItem<Json::Schema::String>().SetEnum(weekdays);
  schedule.AddStringProperty("startTime", true);
}

// A time the schedule holds as a text: the typed reader's refusal, and what a time looks like.
void RequireTime(const ZqKeyValueList& schedule, const char* key) {
  const ZqValue& value = schedule.Get(key);
  if (value.GetValueType() != ZqValue::ZqValueType::String) return;
  try {
    (void)value.GetTimeStamp();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(
        std::string(error.what()) + ": \"" + key + "\" is \"" + value.GetString() +
        "\"; a time is \"ZqTimestamp:\" and the UTC time, as \"ZqTimestamp:" + ZqTimestamp::Now().ToIso8601(0) + "\"");
  }
}

RootSchema<Object> SourceRoot() {
  RootSchema<Object> root(kScheduleMetaSchema, "");
  root.AddStringProperty("sourceIdentifier", true);
  return root;
}

}  // namespace

ScheduledRecordingCommandConfig::ScheduledRecordingCommandConfig(std::shared_ptr<ScheduledRecordingManager> manager)
    : mManager(std::move(manager)) {
  if (!mManager) throw std::invalid_argument("ScheduledRecordingManager is nullptr");
}

ZqKeyValueList ScheduledRecordingCommandConfig::ListSchedules(const ZqKeyValueList& request) {
  const StreamGroupSourceIdentifier source = ScheduledRecording::Deserializer::SourceIdentifier(request);
  const RecordingScheduleMap schedules = mManager->GetRecordingSchedulesForSource(source).get();
  return ScheduledRecording::Serializer::KvlFromAllSchedulesForSource(source, schedules);
}

ZqKeyValueList ScheduledRecordingCommandConfig::AddSchedule(const ZqKeyValueList& request) {
  RecordingScheduleForSource added;
  added.sourceIdentifier = ScheduledRecording::Deserializer::SourceIdentifier(request);
  // Any source is kept: one that is not live yet records once it is.
  ScheduledRecording::Storing::RequireSourceIdentifier(added.sourceIdentifier);
  const ZqKeyValueList& schedule = request.Get("schedule").GetKeyValueList();
  RequireTime(schedule, "startTime");
  RequireTime(schedule, "endTime");
  added.schedule = ScheduledRecording::Deserializer::SingleSchedule(request);
  if (!(added.schedule.startTime < added.schedule.endTime)) {
    throw std::invalid_argument("The schedule's \"endTime\" " + added.schedule.endTime.ToIso8601(0) +
                                " is not after its \"startTime\" " + added.schedule.startTime.ToIso8601(0));
  }
  const ReservedIdentifier identifier(mManager->GetSchedulesForSource(added.sourceIdentifier));
  added.scheduleIdentifier = identifier.Get();
  mManager->AddRecordingSchedule(added);
  return ListSchedules(request);
}

RecordingScheduleIdentifier ScheduledRecordingCommandConfig::DrawScheduleIdentifier(
    const RecordingScheduleMap& stored) {
  return Identifiers().Draw(stored, false);
}

ZqKeyValueList ScheduledRecordingCommandConfig::SetRecordingScheduleEnabled(const ZqKeyValueList& request) {
  mManager->SetRecordingScheduleEnabled(ScheduledRecording::Deserializer::SourceIdentifier(request),
                                        ScheduledRecording::Deserializer::ScheduleIdentifier(request),
                                        request.Get("enabled").GetBoolean());
  return ListSchedules(request);
}

ZqKeyValueList ScheduledRecordingCommandConfig::RemoveSchedule(const ZqKeyValueList& request) {
  mManager->RemoveRecordingSchedule(ScheduledRecording::Deserializer::SourceIdentifier(request),
                                    ScheduledRecording::Deserializer::ScheduleIdentifier(request));
  return ListSchedules(request);
}

std::unique_ptr<Api::ExternalApiStreamSubscription> ScheduledRecordingCommandConfig::InitSubscription(
    const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
  const StreamGroupSourceIdentifier source = ScheduledRecording::Deserializer::SourceIdentifier(request);
  const ScheduledRecordingManager::SchedulesChangedSlot slot = [request, writer](RecordingScheduleMap schedules) {
    writer->SendStream(ScheduledRecording::Serializer::KvlFromAllSchedulesForSource(
        ScheduledRecording::Deserializer::SourceIdentifier(request), schedules));
  };
  ZqScopedConnection connection(mManager->ConnectToSchedulesForSourceChanged(source, slot).get());
  return std::make_unique<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList ScheduledRecordingCommandConfig::GetSchedulesSetSchema() const { return SourceRoot().ToKeyValueList(); }

ZqKeyValueList ScheduledRecordingCommandConfig::GetSchedulesResSchema() const {
  RootSchema<Object> root = SourceRoot();
  auto& item = root.AddArrayProperty("schedules", true).AddItem<Object>();
  AddScheduleProperties(item.AddObjectProperty("schedule", true));
  item.AddStringProperty("scheduleIdentifier", true);
  return root.ToKeyValueList();
}

ZqKeyValueList ScheduledRecordingCommandConfig::AddScheduleSetSchema() const {
  RootSchema<Object> root = SourceRoot();
  AddScheduleProperties(root.AddObjectProperty("schedule", true));
  return root.ToKeyValueList();
}

ZqKeyValueList ScheduledRecordingCommandConfig::SetRecordingScheduleEnabledSetSchema() const {
  RootSchema<Object> root = SourceRoot();
  root.AddStringProperty("scheduleIdentifier", true);
  root.AddBooleanProperty("enabled", true);
  return root.ToKeyValueList();
}

ZqKeyValueList ScheduledRecordingCommandConfig::RemoveScheduleSetSchema() const {
  RootSchema<Object> root = SourceRoot();
  root.AddStringProperty("scheduleIdentifier", true);
  return root.ToKeyValueList();
}

namespace Api::ScheduledRecordingApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ScheduledRecordingManager> manager) {
  const auto config = std::make_shared<ScheduledRecordingCommandConfig>(std::move(manager));
  using Operation = ZqKeyValueList (ScheduledRecordingCommandConfig::*)(const ZqKeyValueList&);
  const auto command = [&](const char* name, const char* description, ZqKeyValueList requestSchema,
                           Operation operation) {
    api.RegisterCommand(
        name, ExternalApi::SyncHandler([config, operation](ZqKeyValueList request) {
          return ((*config).*operation)(request);
        }),
        CommandDocumentation{description, category, std::move(requestSchema), config->GetSchedulesResSchema()},
        AccessLevel::Extended, CommandOptions{});
  };
  command("ListRecordingSchedules", "List recording schedules for source", config->GetSchedulesSetSchema(),
          &ScheduledRecordingCommandConfig::ListSchedules);
  command("AddRecordingSchedule", "Add a recording schedule where start time always is set to current day",
          config->AddScheduleSetSchema(), &ScheduledRecordingCommandConfig::AddSchedule);
  command("SetRecordingScheduleEnabled", "Set a recording schedule enabled/disabled",
          config->SetRecordingScheduleEnabledSetSchema(),
          &ScheduledRecordingCommandConfig::SetRecordingScheduleEnabled);
  command("RemoveRecordingSchedule", "Remove a recording schedule", config->RemoveScheduleSetSchema(),
          &ScheduledRecordingCommandConfig::RemoveSchedule);
  api.RegisterStream(
      "RecordingSchedulesChanged",
      [config](ZqKeyValueList request, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer)
          -> std::shared_ptr<ExternalApiStreamSubscription> { return config->InitSubscription(request, writer); },
      StreamDocumentation{"Monitor changes in recording schedules from source", category,
                          config->GetSchedulesSetSchema(), config->GetSchedulesResSchema()},
      AccessLevel::Extended);
}

}  // namespace Api::ScheduledRecordingApi
