#include <core/detection/recordinglog/AutomaticRecordingManagerLog.h>

#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

AutomaticRecordingManagerLog::AutomaticRecordingManagerLog(
    std::unique_ptr<AutomaticRecordingManagerApplicationMetadataGenerator> generator,
    std::shared_ptr<AutomaticRecordingManagerLogDbImpl> database, std::string name, ZqKeyValueList sessionMetadata)
    : mGenerator(std::move(generator)),
      mDatabase(std::move(database)),
      mName(std::move(name)),
      mSessionMetadata(std::move(sessionMetadata)) {}

std::string AutomaticRecordingManagerLog::SessionIdentifier(const ScopedRecordingDescription& description) const {
  return mName + "_" + description.end.ToFileNameFriendlyUtcString(2);
}

void AutomaticRecordingManagerLog::OnRecordingDone(const ScopedRecordingDescription& description) {
  if (description.filePaths.empty()) return;
  const std::string id = SessionIdentifier(description);
  mDatabase->AddLogEntry(id, description, CreateMetadata(description));
}

ZqKeyValueList AutomaticRecordingManagerLog::CreateMetadata(const ScopedRecordingDescription& description) const {
  ZqValueList recordings;
  for (const auto& path : description.filePaths)
    recordings.push_back(ZqValue(ZqKeyValueList{{"deviceLocation", ZqValue(path)}}));
  ZqKeyValueList recording{{"startTime", ZqValue(description.start)},
                           {"endTime", ZqValue(description.end)},
                           {"recordings", ZqValue(std::move(recordings))}};
  ZqKeyValueList session = mSessionMetadata;
  ZqKeyValueList application = mGenerator->CreateMetadata(description.start, description.end);
  return ZqKeyValueList{{"recordingMetadata", ZqValue(std::move(recording))},
                        {"sessionMetadata", ZqValue(std::move(session))},
                        {"applicationMetadata", ZqValue(std::move(application))}};
}
