#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <memory>
#include <string>

class ZqPlatform;
class ZqUnitController;
struct Fendral;
template <typename Hardware>
class ZqHardwareController;

namespace Api {

class ExternalApi;

// The unit-level operations of the platform on an external API. Which commands exist is decided
// once, at registration, by what the platform objects offer then. Every registration carries
// `category`; a name already taken throws as ExternalApi::RegisterCommand does, and what was
// registered before it stays.
namespace ZqPlatformApi {

// The platform itself (not owned; it must outlive the API):
//   "Reboot" (20), "ResetToFactoryDefaults" (20, keeps the network settings), "ShutdownUnit"
//   (100): each calls the platform and answers {};
//   "GetSystemConfigUrl" (10): {"url": scheme + "//" + host + "/preferences"}, the host being
//   the IPv4 address of the unit's first interface (Wi-Fi, Wi-Fi 5 GHz, ethernet) or else the
//   host name; `scheme` is used as given ("http:");
//   "GetRecoveryInterfaceEnabled" (10) {"recoveryInterfaceEnabled"} and
//   "SetRecoveryInterfaceEnabled" (20, "enabled") {"message"}, only while the platform's
//   recovery interface is available at registration; later they fail with "This system does not
//   have a recovery interface." when it has gone;
//   "GetUnitHostname" (100) {"hostname"}; "GetShutdownCapability" (100)
//   {"shutdownCapability"} of the process-wide platform.
void RegisterCommands(CommandCategory category, ExternalApi& api, ZqPlatform* platform, std::string scheme);

// The unit controller (nothing when empty): "GetRecordOnBoot", "SetRecordOnBoot" ("enabled",
// answers the value read back) and the stream "RecordOnBootChanged" ({"enabled"} after every
// settings change, nothing at its start) where record on boot is supported;
// "GetRestrictedUserInterface" and "SetRestrictedUserInterface" where the restricted user
// interface is. All at level 100.
void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqUnitController> unit);

// The handheld unit's hardware (not empty): the stream "BatteryStatus" (100), the last reading
// at its start when there is one, then every new reading, as SerializeBatteryStatus gives it.
void RegisterCommands(CommandCategory category, ExternalApi& api,
                      std::shared_ptr<ZqHardwareController<Fendral>> hardware);

}  // namespace ZqPlatformApi
}  // namespace Api
