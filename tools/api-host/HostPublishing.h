#pragma once

#include <memory>

class OPCUAServerController;
class PeriodicExecutor;

namespace Api {
class ExternalApiModule;
struct ExternalApiAuthenticator;
}  // namespace Api

// What the host publishes to outside systems, on the API server's port: its sensor status every
// two seconds as Cursor-on-Target events on "/cot", and TCUT on "/tcut" (the command "GetStatus"
// addressed to the host name, and the same status as counted "StatusMessage" reports). Both
// paths authenticate like "/". With OPC UA, the server on port 4840 (serving ten seconds after the
// start) holds the object "<product>" with the Double "UptimeSeconds", updated with the status.
// Ends the publishing and removes the paths when destroyed.
class HostPublishing {
 public:
  HostPublishing(Api::ExternalApiModule& api, std::shared_ptr<Api::ExternalApiAuthenticator> authenticator, bool opcua);
  ~HostPublishing();
  HostPublishing(const HostPublishing&) = delete;
  HostPublishing& operator=(const HostPublishing&) = delete;

 private:
  struct State;
  Api::ExternalApiModule& api_;
  std::shared_ptr<State> state_;
  std::unique_ptr<OPCUAServerController> opcua_;
  std::unique_ptr<PeriodicExecutor> executor_;
};
