#pragma once

#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class RecordingManager;
class RecordingSlicingManager;
class StorageModule;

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

// The recording commands of the external API. Here: the slicing entries
// "GetRecordingSlicingOptions", "SetRecordingSlicingOptions" and the stream
// "RecordingSlicingOptionsChanged", at level 100 in the category.
namespace RecordingApi {

// Throws std::runtime_error "RecordingApi::RegisterCommands storage module is nullptr" for a null
// module, and "RecordingApi::RegisterCommands storage module has no recording manager" before it
// is installed.
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api, StorageModule* storageModule);
// A manager without a slicing manager (not started) throws the configuration's
// std::invalid_argument and registers nothing of it.
void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager);

}  // namespace RecordingApi
