#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <memory>

class ZqStorageManager;

namespace Api {

class ExternalApi;

// The iSCSI commands "ScsiDiscover", "ScsiConnect" and "ScsiDisconnect" (Extended access), on
// the storage manager's SCSI controller. Registers nothing when the manager has none (the
// desktop's). The commands keep the controller weakly: once the manager lets it go they fail
// with "Failed to access SCSI controller".
namespace ZqStorageApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqStorageManager> storage);

}  // namespace ZqStorageApi
}  // namespace Api
