#pragma once

#include <core/module/ZqEngineModule.h>
#include <zqf/api/framework/AccessLevel.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ConnectionHandlerStateManager;
class HttpServlet;
class TlsController;

namespace Api {

class ExternalApi;
class ExternalApiController;

// The module "External api": the external API's websocket server. Installed, it loads the API
// settings (ExternalApiController), takes the TLS controller of the TLS module and serves the
// servlets registered on it on the configured port (every IPv4 address), with TLS while the
// settings ask for secure websockets, then follows changes of the port, the secure flag and the
// TLS material. Asked for TLS without material it serves nothing and logs an error until
// material arrives (the flag stays set); a reset of the user's certificate moves the server to
// the default pair, or stops it serving TLS when there is none. No part of the system registers
// a servlet: the product that loads the module does.
//
// Every client of the server gets an API of its own, at its access level, made by
// CreateExternalApi; the modules that offer commands add a registration here, which runs on
// every API made while it is in force.
//
// Threads: registrations may be added and removed, and APIs made, on any thread at once; so may
// servlets be registered. Port updates block their caller until the server has moved.
class ExternalApiModule : public ZqEngineModule, public HttpServletProvider {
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
  std::list<std::string> GetModuleDependencies() override;
  // Disconnects the reactions to the settings, then stops the server.
  void OnModulesWillBeUnLoaded() override;

  // Empty before installation.
  std::shared_ptr<ExternalApiController> GetExternalApiController() const;
  // Serves the servlet on the path ("/" and "/api" style; "/" serves every path no other key
  // serves). Throws std::runtime_error "External api already registered on: '<path>'" for a path
  // that is taken (the servlet offered is then deleted).
  void RegisterExternalApi(const std::string& path, std::unique_ptr<HttpServlet> servlet);
  // Removes and deletes the servlet of the path; warns "No external api registered on: '%s'"
  // when there is none.
  void DeregisterExternalApi(const std::string& path);
  // Moves the running server to the port, then stores the port; throws (storing nothing) when
  // the port cannot be opened, and at once after the server has been stopped. Installed modules
  // only.
  void TryUpdatePort(int port);
  // Stops the server for good.
  void StopConnectionHandler();
  // The port the server listens on; 0 while it serves nothing.
  int GetServingPort() const;

  // Adds a registration; it runs on every API made after this call, in the order added, until
  // the last copy of the returned connection goes (which may happen after the module is gone).
  ZqScopedConnection AddCommandRegistration(CommandRegistration registration);

  // A new API for one client at `level`, with the stream word "stream": every registration's
  // commands, then the introspection commands (category "Documentation") and last the stream
  // commands ("Streaming"), whose request schema names the streams registered before them. A
  // registration that throws is logged and left out; the others still run. `clientAddress`, the
  // client's IP address, is the API's client address while the registrations run.
  std::unique_ptr<ExternalApi> CreateExternalApi(AccessLevel level, const std::string& clientAddress = "") const;

 private:
  struct Registrations;
  std::shared_ptr<Registrations> mRegistrations;

  std::map<std::string, std::unique_ptr<HttpServlet>> mApis;
  std::mutex mApisMutex;
  std::shared_ptr<TlsController> mTlsController;
  std::shared_ptr<ExternalApiController> mController;
  std::shared_ptr<ConnectionHandlerStateManager> mStateManager;
  ZqScopedConnection mTlsUpdates;
  ZqScopedConnection mSecureFlag;
  std::mutex mPortMutex;
};

}  // namespace Api
