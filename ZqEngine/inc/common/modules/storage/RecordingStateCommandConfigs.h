#pragma once

#include <core/storage/location/DiskSpaceInfoProvider.h>

#include <zqf/api/framework/ExternalApi.h>

#include <memory>
#include <vector>

class RecordingArchive;
class RecordingManager;
struct RecordingSourceState;
enum class ZqSourceType : int;

// {"recordingSources": [{"sourceIdentifier", "recordingState", "recordedLengthInSeconds",
// "segmentLengthInSeconds", "triggerStates": [{"type", "identifier", "isActive"}]}]} in the
// order of the states. A trigger type outside 0 to 3 throws std::runtime_error "No valid
// serialization for trigger type with value <n>".
ZqKeyValueList RecordingSourceStatesAsList(const std::vector<RecordingSourceState>& states);
// {"bytesTotal", "bytesUsed", "bytesFree", "paths": {<path>: {"bytesUsed", "bytesTotal"}},
// ["dataRateInBytesPerSecond" for a rate other than 0]}; two partitions of one path throw the
// key-value list's "Key already occupied".
ZqKeyValueList DiskSpaceInfoAsList(const ZqDiskSpaceInfo& info);

// The recording state of every recording source, and its change stream (the whole list after
// each change, nothing at the start).
class RecordingSourceStatesCommandConfig {
 public:
  // Throws std::runtime_error "RecordingSourceStatesCommandConfig got nullptr in ctor".
  explicit RecordingSourceStatesCommandConfig(std::shared_ptr<RecordingManager> manager);
  ZqKeyValueList Run() const;
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer);
  static ZqKeyValueList CmdSchema();
  static ZqKeyValueList ResSchema();

 private:
  std::shared_ptr<RecordingManager> mManager;
};

// The recordings of the archive: {"recordings": [{"type", "filename", "sourceIdentifier",
// "start", "end"}]}, times in nanoseconds since 1970.
class ListRecordingsCommandConfig {
 public:
  explicit ListRecordingsCommandConfig(std::shared_ptr<RecordingArchive> archive);
  ZqKeyValueList Run() const;
  ZqKeyValueList CmdSchema() const;
  ZqKeyValueList ResSchema() const;
  // "arrayRecording", ..., "encryptedFile"; "brokenOrUnknownFile" for any other value.
  static std::string SourceTypeToString(ZqSourceType type);

 private:
  std::shared_ptr<RecordingArchive> mArchive;
};

// The disk space of the recording partitions, and its stream (sent at each storage-status change,
// read anew; nothing at the start).
class DiskSpaceStatusCommandConfig {
 public:
  DiskSpaceStatusCommandConfig(std::shared_ptr<RecordingManager> manager, DiskSpaceInfoProvider provider);
  ZqKeyValueList GetStatus() const;
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const;
  ZqKeyValueList CmdSchema() const;
  ZqKeyValueList ResSchema() const;

 private:
  std::shared_ptr<RecordingManager> mManager;
  DiskSpaceInfoProvider mProvider;
};

// An empty message each time the platform's storage manager reports the drives changed.
class ConnectedDisksCommandConfig {
 public:
  // Throws std::runtime_error "ConnectedDisksCommandConfig is getting no StorageManager" when the
  // platform has none.
  ConnectedDisksCommandConfig();
  // The same error when the storage manager is gone by now.
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const;
};
