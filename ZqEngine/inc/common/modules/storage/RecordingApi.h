#pragma once

#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class DiskSpaceInfoProvider;
class RecordingArchive;
class RecordingManager;
class RecordingSlicingManager;
class StorageModule;
struct StorageStatus;

// The pre-buffer length of a source: {"sourceIdentifier", "bufferSizeInSeconds"}, and its change
// stream. Shared by the registered handlers; holds no state of its own.
class RecordingPreBufferCommandConfig {
 public:
  // Throws std::runtime_error "RecordingPreBufferCommandConfig got nullptr in ctor".
  explicit RecordingPreBufferCommandConfig(std::shared_ptr<RecordingManager> manager);
  // Empty without "sourceIdentifier"; the length in seconds (with a fraction) otherwise.
  ZqKeyValueList Get(const ZqKeyValueList& request) const;
  // Without both keys nothing changes and the reply is empty; otherwise sets whole seconds (the
  // manager refuses more than 10) and answers the request's values.
  ZqKeyValueList Set(const ZqKeyValueList& request) const;
  // Sends the new length after every change of the source; nothing at the start.
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const;
  ZqKeyValueList CmdSchema() const;
  ZqKeyValueList ResSchema() const;

 private:
  std::shared_ptr<RecordingManager> mManager;
};

// The disk status {"status": "none" | "invalid" | "disconnected" | "full" | "unknown"} and its
// stream, which reads the status anew at each change.
class RecordingEventCommandConfig {
 public:
  // Throws std::runtime_error "RecordingEventCommandConfig got nullptr in ctor".
  explicit RecordingEventCommandConfig(std::shared_ptr<RecordingManager> manager);
  ZqKeyValueList Run() const;
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const;
  ZqKeyValueList ResSchema() const;
  static std::string DiskStatusText(const StorageStatus& status);

 private:
  std::shared_ptr<RecordingManager> mManager;
};

// The handlers and JSON schemas of the recording-slicing commands. The options record is
// {"sourceIdentifier"[, "intervalInSeconds"]}: without an interval the source is not sliced.
// Shared by the registered handlers; all locking is the slicing manager's.
class RecordingSlicingCommandConfig {
 public:
  // Throws std::invalid_argument "RecordingSlicingCommandConfig: RecordingSlicingManager is
  // nullptr" for an empty manager.
  explicit RecordingSlicingCommandConfig(std::shared_ptr<RecordingSlicingManager> manager);

  // The stored options of the request's source.
  ZqKeyValueList Get(const ZqKeyValueList& request);
  // Stores the options (none without "intervalInSeconds"), arms or removes the source's timer and
  // answers what is stored; the manager's errors pass on.
  ZqKeyValueList Set(const ZqKeyValueList& request);
  // Sends the options after every set of the source; nothing at the start.
  std::unique_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer);

  // Built anew on every call: the source request, and the options record (intervals of 900,
  // 1800 or 3600 s).
  ZqKeyValueList CmdSchema() const;
  ZqKeyValueList ResSchema() const;

 private:
  std::shared_ptr<RecordingSlicingManager> mManager;
};

// The recording commands and streams of the external API, all at level 100 in the category:
// pre-buffers, slicing, the disk status and connected disks, the recording source states, the
// deletion and listing of recordings and the disk space.
namespace RecordingApi {

// The whole set. Throws std::runtime_error "RecordingApi::RegisterCommands storage module is
// nullptr" for a null module, and "RecordingApi::RegisterCommands storage module has no recording
// manager" before it is installed.
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api, StorageModule* storageModule);
// The pre-buffer, slicing, disk-status, connected-disks and source-state entries, in this order;
// an entry that cannot be made throws and leaves the earlier ones registered (a manager without
// a slicing manager: the configuration's std::invalid_argument; a platform without a storage
// manager: "ConnectedDisksCommandConfig is getting no StorageManager"). A null manager throws
// "RecordingApi::RegisterCommands got nullptr recording manager" first.
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager);
// "DeleteRecordingFile" (only through the archive's safe delete: anything but an indexed
// recording of a storage location is an error reply) and "ListRecordings".
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingArchive>& archive);
// "GetDiskSpaceInfo" and "DiskSpaceChanged".
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager, DiskSpaceInfoProvider provider);

}  // namespace RecordingApi
