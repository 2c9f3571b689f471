#pragma once

#include <memory>

class PeriodicExecutor;

namespace Api {
class ExternalApiModule;
struct ExternalApiAuthenticator;
}  // namespace Api

// What the host publishes to outside systems, on the API server's port: its sensor status every
// two seconds as Cursor-on-Target events on "/cot", and TCUT on "/tcut" (the command "GetStatus"
// addressed to the host name, and the same status as counted "StatusMessage" reports). Both
// paths authenticate like "/". Ends the publishing and removes the paths when destroyed.
class HostPublishing {
 public:
  HostPublishing(Api::ExternalApiModule& api, std::shared_ptr<Api::ExternalApiAuthenticator> authenticator);
  ~HostPublishing();
  HostPublishing(const HostPublishing&) = delete;
  HostPublishing& operator=(const HostPublishing&) = delete;

 private:
  struct State;
  Api::ExternalApiModule& api_;
  std::shared_ptr<State> state_;
  std::unique_ptr<PeriodicExecutor> executor_;
};
