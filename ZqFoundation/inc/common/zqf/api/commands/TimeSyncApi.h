#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <memory>

class ZqTimeController;

namespace Api {

class ExternalApi;

// The unit's time synchronisation on an external API, through TimeSyncCommandConfig:
//   "GetTimeSyncSettings" (10)  {"strategy"[, "ntpServer"]}
//   "SetTimeSyncSettings" (20)  the same as request and answer (the settings applied)
//   "OnTimeSyncSettings" (100)  stream of the settings after every change
//   "GetTimeSyncStatus" (100)   {"status": "good", "warning" or "bad", "statusDescription"}
//   "GetCurrentTime" (100)      {"time": now, a timestamp}
// The controller may be empty (the desktop): the settings and status commands then fail with
// "Time synchronization not available on current system", the stream stays silent, and
// "GetCurrentTime" still answers. Throws "Unknown mapping" before registering anything when the
// controller offers a strategy the API does not name; a name already taken throws as
// ExternalApi::RegisterCommand does.
namespace TimeSyncApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqTimeController> controller);

}  // namespace TimeSyncApi
}  // namespace Api
