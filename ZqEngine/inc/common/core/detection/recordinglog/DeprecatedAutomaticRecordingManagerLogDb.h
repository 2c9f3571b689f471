#pragma once

#include <core/detection/recordinglog/ScopedRecordingDescription.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The older automatic recording log: the time series "recordings" ("sessionId", "recordings",
// "startStamp", "endStamp") and the database "metadata" holding each session's document under its
// identifier. Read and emptied by AutomaticRecordingManagerLogDbImpl::TransferFromDeprecated.
class DeprecatedAutomaticRecordingManagerLogDbImpl {
 public:
  struct Options {
    uint64_t additionalBytes = 0;
    uint64_t maxCount = 0;
  };
  using Session = std::pair<std::string, ScopedRecordingDescription>;

  DeprecatedAutomaticRecordingManagerLogDbImpl(const std::filesystem::path& directory, Options options);

  // Lmdb::DatabaseFullError when "recordings" is full; nothing is stored then.
  void AddLogEntry(const std::string& sessionId, const ScopedRecordingDescription& description,
                   const ZqKeyValueList& metadata);
  std::vector<Session> GetRecordings() const;
  // AutomaticRecordingManagerLogDatabaseKeyError "No metadata stored for recording: <id>".
  ZqKeyValueList GetLogEntry(const std::string& sessionId) const;
  void DeleteLogEntry(const std::string& sessionId);
  void Clear();

  static uint64_t EstimateMapSize(Options options);
  static ZqKeyValueList SerializeRecordingEntry(const std::string& sessionId,
                                                const ScopedRecordingDescription& description);
  // A missing start or end reads as ZqTimestamp::DistantPast().
  static Session DeserializeRecordingEntry(ZqKeyValueList list);

 private:
  Options mOptions;
  Lmdb::Env mEnv;
  Lmdb::TypedTimeseriesDatabase<ZqKeyValueList, Lmdb::ZqKvlConverter> mRecordings;
  Lmdb::Db mMetadata;
};
