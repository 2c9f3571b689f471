#pragma once

#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class PurgeStorageController;

// The handlers and JSON schema of the purge commands: requests, replies and stream messages are
// {"onAvailableStorage" (GB), "onRecordingAge" (hours)}, each present only when set, each an
// integer of at least 1. Shared by the registered handlers.
class PurgeStorageCommandConfig {
 public:
  // Throws std::invalid_argument "PurgeStorageCommandConfig: PurgeStorageController is nullptr".
  explicit PurgeStorageCommandConfig(std::shared_ptr<PurgeStorageController> controller);

  // The stored options.
  ZqKeyValueList GetPurgeStorageOptions();
  // Stores and applies the request's options (an absent key unsets that criterion) and answers
  // what is stored. Options the controller cannot hold throw before anything is stored.
  ZqKeyValueList SetPurgeStorageOptions(const ZqKeyValueList& request);
  // Sends the stored options after every set while the writer lives; nothing at the start.
  std::unique_ptr<Api::ExternalApiStreamSubscription> InitOnChangedSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer);

  // Built anew on every call.
  ZqKeyValueList GetResponseSchema() const;

 private:
  std::shared_ptr<PurgeStorageController> mController;
};

namespace Api::PurgeStorageApi {

// "GetPurgeStorageOptions", "SetPurgeStorageOptions" and the stream "PurgeStorageOptionsChanged",
// at level 100 in the category. An empty controller throws before anything is registered.
void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<PurgeStorageController> controller);

}  // namespace Api::PurgeStorageApi
