#pragma once

#include <core/module/ZqEngineModule.h>
#include <zqf/api/framework/AccessLevel.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Api {

class ExternalApi;

// The module of the external API server. Every client of the server gets an API of its own, at
// its access level, made by CreateExternalApi; the modules that offer commands add a
// registration here, which runs on every API made while it is in force.
//
// Threads: registrations may be added and removed, and APIs made, on any thread at once.
class ExternalApiModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.ExternalApiModule";
  // What every client's API is called, and its limit of stream subscriptions at a time.
  static constexpr const char* kApiName = "External API";
  static constexpr std::size_t kMaxSubscriptionsPerClient = 64;

  // Registers a module's command sets (its RegisterCommands functions) on one client's API.
  using CommandRegistration = std::function<void(ExternalApi& api)>;

  ExternalApiModule();
  ~ExternalApiModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  // Adds a registration; it runs on every API made after this call, in the order added, until
  // the last copy of the returned connection goes (which may happen after the module is gone).
  ZqScopedConnection AddCommandRegistration(CommandRegistration registration);

  // A new API for one client at `level`, with the stream word "stream": every registration's
  // commands, then the introspection commands (category "Documentation") and last the stream
  // commands ("Streaming"), whose request schema names the streams registered before them. A
  // registration that throws is logged and left out; the others still run.
  std::unique_ptr<ExternalApi> CreateExternalApi(AccessLevel level) const;

 private:
  struct Registrations;
  std::shared_ptr<Registrations> mRegistrations;
};

}  // namespace Api
