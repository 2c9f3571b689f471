#pragma once

#include <core/detection/recordinglog/ScopedRecordingDescription.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/ZqMessageError.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class RecordingMetadataManager;
class DeprecatedAutomaticRecordingManagerLogDbImpl;

// An unknown session, or a session without stored metadata.
class AutomaticRecordingManagerLogDatabaseKeyError : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};

// The sessions of automatic recordings, as readers see them.
class AutomaticRecordingManagerLogDb {
 public:
  using Session = std::pair<std::string, ScopedRecordingDescription>;

  virtual ~AutomaticRecordingManagerLogDb() = default;
  // Sessions whose span meets the closed range, oldest first.
  virtual std::vector<Session> GetRecordings(const ZqTimestamp& from, const ZqTimestamp& to) const = 0;
  // The newest `count` sessions, oldest first.
  virtual std::vector<Session> GetRecordings(unsigned long count) const = 0;
  virtual std::vector<Session> GetRecordings() const = 0;
  virtual std::filesystem::path GetMetadataFile(const std::string& sessionId) const = 0;
  virtual void DeleteLogEntry(const std::string& sessionId) = 0;
  virtual void Clear() = 0;
};

// The log in an LMDB environment with one time series "recordings" (one key-value record per
// session: "sessionId", "metadata" file name, "recordings", "startStamp", "endStamp") and one
// JSON metadata file per session on a recording partition. Capped at maxCount sessions: adding to
// a full log first drops the truncationCount oldest sessions (and opening with a smaller maxCount
// the surplus); their metadata files stay on disk.
// A damaged environment (an LMDB assertion) is moved aside, not deleted.
//
// Threads: any; every operation runs in its own transaction.
class AutomaticRecordingManagerLogDbImpl : public AutomaticRecordingManagerLogDb {
 public:
  struct Options {
    uint64_t maxCount = 0;
    uint64_t truncationCount = 0;
  };
  struct RecordingEntry {
    std::string metadataFile;
    std::vector<std::string> filePaths;
    ZqTimestamp start;
    ZqTimestamp end;
  };

  AutomaticRecordingManagerLogDbImpl(std::shared_ptr<RecordingMetadataManager> metadata,
                                     const std::filesystem::path& directory, Options options);

  // Stores the metadata document, then appends the session. A failing append removes the document.
  void AddLogEntry(const std::string& sessionId, const ScopedRecordingDescription& description,
                   const ZqKeyValueList& metadata);
  std::vector<Session> GetRecordings(const ZqTimestamp& from, const ZqTimestamp& to) const override;
  std::vector<Session> GetRecordings(unsigned long count) const override;
  std::vector<Session> GetRecordings() const override;
  // The newest record of the session; AutomaticRecordingManagerLogDatabaseKeyError "Could not find
  // session: <id>" when none.
  ScopedRecordingDescription GetLogEntry(const std::string& sessionId) const;
  RecordingEntry GetLogEntryInternal(const std::string& sessionId) const;
  std::filesystem::path GetMetadataFile(const std::string& sessionId) const override;
  // Removes every record of the session, then every metadata file it can; the first file that
  // could not be removed is reported after the others were tried.
  void DeleteLogEntry(const std::string& sessionId) override;
  void Clear() override;

  static uint64_t EstimateMapSize(Options options);
  // The session's metadata file name: the identifier and ".json", with / : space ? \ * " < > |
  // each replaced by _.
  static std::string MetadataFileName(const std::string& sessionId);
  static ZqKeyValueList SerializeRecordingEntry(std::string sessionId, RecordingEntry entry);
  static std::pair<std::string, RecordingEntry> DeserializeRecordingEntry(ZqKeyValueList list);
  // Moves every session of the old log into the new one (":" in identifiers becomes "."); a
  // session that cannot be moved stays in the old log with a warning.
  static void TransferFromDeprecated(DeprecatedAutomaticRecordingManagerLogDbImpl& deprecated,
                                     AutomaticRecordingManagerLogDbImpl& current);

 private:
  // Removes the named metadata files (plain names only) and their records' leftovers; throws the
  // first failure after trying all.
  void DeleteFiles(const std::vector<std::string>& names);
  void DeleteMatching(const std::function<bool(const std::string&)>& matches);

  std::shared_ptr<RecordingMetadataManager> mMetadata;
  Options mOptions;
  Lmdb::Env mEnv;
  Lmdb::TypedTimeseriesDatabase<ZqKeyValueList, Lmdb::ZqKvlConverter> mRecordings;
};
