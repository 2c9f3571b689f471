#pragma once

#include <zqf/api/framework/CommandCategory.h>
#include <zqf/api/framework/ExternalApiStreamSubscription.h>

#include <vector>

class ZqDiagnosticsModule;

namespace Api {

class ExternalApi;

// A subscription that owns several connections: active while one of them is still connected;
// destroying it disconnects them all.
class ExternalApiStreamSubscriptionMultipleWrapper final : public ExternalApiStreamSubscription {
 public:
  explicit ExternalApiStreamSubscriptionMultipleWrapper(std::vector<ZqScopedConnection> connections)
      : mConnections(std::move(connections)) {}
  bool IsActive() const override;

 private:
  std::vector<ZqScopedConnection> mConnections;
};

namespace ZqDiagnosticsApi {

// Registers the diagnostics commands and streams at the extended access level. The module is not
// owned and must outlive the API's use of them; each call asks it for the controller it needs.
// Throws the API's error for a name registered twice.
void RegisterCommands(CommandCategory category, ExternalApi& api, ZqDiagnosticsModule* module);

}  // namespace ZqDiagnosticsApi
}  // namespace Api
