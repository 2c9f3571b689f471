/*
 * Owns the life of the external API server: it builds a connection state from the API and TLS
 * settings, starts a handler from it, and feeds later changes of either setting into the same
 * state. Servlets are owned here by path, while the server reaches them by raw pointer under a key
 * without the leading slash. Command registrations are collected apart from that and replayed into
 * each ExternalApi made for a client. On the way down the settings signals go first, then the
 * server, then the servlets.
 */
#include <modules/api/ExternalApiModule.h>

#include <modules/api/ExternalApiController.h>
#include <modules/api/TlsController.h>
#include <modules/api/TlsModule.h>

#include <core/classifierconfig/ClassifierApi.h>
#include <core/engine/ZqEngine.h>

#include <zqf/api/commands/IntrospectionApiV1.h>
#include <zqf/api/commands/StreamApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/ConnectionHandlerStateManager.h>
#include <zqf/network/server/HttpServlet.h>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Api {

// Held through a shared_ptr so that the handles given out by AddCommandRegistration can keep a
// weak reference: a handle that outlives the module finds nothing to lock and does nothing. The
// mutex guards both the counter and the map.
struct ExternalApiModule::Registrations {
  std::mutex mutex;
  uint64_t next = 0;
  // By the number each got when added: the order of adding.
  std::map<uint64_t, CommandRegistration> added;
};

ExternalApiModule::ExternalApiModule() : mRegistrations(std::make_shared<Registrations>()) {}

// The signal slots hold their own shared_ptr to the state manager, so dropping mStateManager alone
// would not silence them. They are disconnected before the server is stopped, which keeps a late
// settings change from acting on it.
ExternalApiModule::~ExternalApiModule() {
  mTlsUpdates = ZqScopedConnection();
  mSecureFlag = ZqScopedConnection();
  if (mStateManager) mStateManager->StopConnectionHandler();
  // The servlets go after the server that reaches them.
  mStateManager.reset();
  ClearServlets();
}

namespace {

// The module's path "/x" is the provider's key "x"; "/" is the key of every path.
std::string ProviderKey(const std::string& path) { return !path.empty() && path[0] == '/' ? path.substr(1) : path; }

}  // namespace

void ExternalApiModule::OnModuleInstall(ZqEngine& engine) {
  mController = std::make_shared<ExternalApiController>(*this);
  // Without a TlsModule, or with one that gives no controller, a fresh TlsController takes its
  // place, so the code below needs no null test.
  auto* tls = FindModule<TlsModule>(engine);
  mTlsController = tls != nullptr ? tls->GetTlsController() : nullptr;
  if (!mTlsController) mTlsController = std::make_shared<TlsController>();
  ConnectionHandlerState state;
  state.port = mController->GetApiPort();
  state.secure = mController->RequireSecureWebsocket();
  if (mTlsController->HasSslCertificateAndKey()) {
    const auto [certificate, key] = mTlsController->GetSslCertificateAndKey();
    state.hasCertificateAndKey = true;
    state.certificate = certificate;
    state.privateKey = key;
  } else if (state.secure) {
    // The flag stays: a plain server would expose what the settings ask to protect.
    ZqPrintError(
        "API set to use secure websockets with no TLS certificate and key: the API server starts once they are "
        "installed.");
  }
  mStateManager = std::make_shared<ConnectionHandlerStateManager>(state, ConnectionHandlerFactory(this));
  // A failed start is logged and not passed on: the module stays installed and the signals below
  // are still connected, so a later change of settings reaches the manager.
  try {
    mStateManager->StartConnectionHandler();
  } catch (const std::exception& error) {
    ZqPrintError("Unable to start external api connection handler. Reason: %s", error.what());
  }
  // The slots capture these copies and not the module, so what they use stays alive for as long as
  // the slots do.
  const std::shared_ptr<ConnectionHandlerStateManager> manager = mStateManager;
  const std::shared_ptr<ExternalApiController> controller = mController;
  const std::shared_ptr<TlsController> certificates = mTlsController;
  // Changes the flag alone; the certificate and key in the state stay as they were.
  mSecureFlag = ZqConnection(mController->GetEnabledDisabledSignal().connect([manager](bool secure) {
    manager->UpdateState([secure](ConnectionHandlerState& next) { next.secure = secure; });
  }));
  mTlsUpdates = ZqConnection(mTlsController->GetUpdatedSettingsSignal().connect(
      [manager, controller, certificates](std::optional<TlsController::CertificateAndKey> material) {
        // A reset of the user's pair falls back on the default pair, if there is one.
        if (!material && certificates->HasSslCertificateAndKey()) {
          try {
            material = certificates->GetSslCertificateAndKey();
          } catch (const std::exception& error) {
            ZqPrintError("External api: the default TLS certificate cannot be read: %s", error.what());
          }
        }
        // The flag is read afresh and written together with the pair in one update, so the manager
        // gets both at once. After a reset with no default pair, hasCertificateAndKey is false and
        // both strings are empty.
        const bool secure = controller->RequireSecureWebsocket();
        manager->UpdateState([material, secure](ConnectionHandlerState& next) {
          next.secure = secure;
          next.hasCertificateAndKey = material.has_value();
          next.certificate = material ? material->first : std::string();
          next.privateKey = material ? material->second : std::string();
        });
      }));
}

// Only the signals and the server end here. The servlets and the state manager stay until the
// destructor.
void ExternalApiModule::OnModulesWillBeUnLoaded() {
  mTlsUpdates = ZqScopedConnection();
  mSecureFlag = ZqScopedConnection();
  StopConnectionHandler();
}

void ExternalApiModule::OnModuleRemove() {}

std::string ExternalApiModule::GetModuleId() { return kModuleId; }

std::string ExternalApiModule::GetModuleName() { return "External api"; }

std::list<std::string> ExternalApiModule::GetModuleDependencies() { return {TlsModule::kModuleId}; }

std::shared_ptr<ExternalApiController> ExternalApiModule::GetExternalApiController() const { return mController; }

// A taken path throws before anything changes: the first servlet stays in place and the rejected
// one is destroyed with the argument. On success mApis owns the servlet, and the server side gets
// only the raw pointer.
void ExternalApiModule::RegisterExternalApi(const std::string& path, std::unique_ptr<HttpServlet> servlet) {
  std::lock_guard<std::mutex> lock(mApisMutex);
  if (mApis.count(path) != 0) throw std::runtime_error("External api already registered on: '" + path + "'");
  HttpServlet* served = servlet.get();
  mApis.emplace(path, std::move(servlet));
  AddHttpServlet(ProviderKey(path), served);
}

void ExternalApiModule::DeregisterExternalApi(const std::string& path) {
  std::lock_guard<std::mutex> lock(mApisMutex);
  const auto found = mApis.find(path);
  if (found == mApis.end()) {
    ZqPrintWarning("No external api registered on: '%s'", path.c_str());
    return;
  }
  // The raw pointer is withdrawn before the erase destroys the servlet; the other way round the
  // server could still reach a dead object.
  RemoveHttpServlet(ProviderKey(path));
  mApis.erase(found);
}

void ExternalApiModule::TryUpdatePort(int port) {
  std::lock_guard<std::mutex> lock(mPortMutex);
  // The server comes before the setting: if it throws, the stored port keeps its old value. The
  // lock keeps two callers from leaving the server on one port and the setting on another.
  if (mStateManager) mStateManager->TryUpdatePort(port);
  if (mController) mController->SetApiPort(port);
}

void ExternalApiModule::StopConnectionHandler() {
  if (mStateManager) mStateManager->StopConnectionHandler();
}

int ExternalApiModule::GetServingPort() const { return mStateManager ? mStateManager->GetServingPort() : 0; }

// Numbers are not reused, so a handle can remove only its own entry. Three registrations get 0, 1
// and 2; dropping the second leaves 0 and 2, and the next one added gets 3.
ZqScopedConnection ExternalApiModule::AddCommandRegistration(CommandRegistration registration) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mRegistrations->mutex);
    number = mRegistrations->next++;
    mRegistrations->added.emplace(number, std::move(registration));
  }
  const std::weak_ptr<Registrations> weak = mRegistrations;
  return ZqScopedConnection::Wrap([weak, number] {
           if (const std::shared_ptr<Registrations> registrations = weak.lock()) {
             std::lock_guard<std::mutex> lock(registrations->mutex);
             registrations->added.erase(number);
           }
         })
      .first;
}

std::unique_ptr<ExternalApi> ExternalApiModule::CreateExternalApi(AccessLevel level,
                                                                  const std::string& clientAddress) const {
  // A copy taken under the lock, in the order of adding. A registration removed after this point
  // may therefore still run once for this client.
  std::vector<CommandRegistration> registrations;
  {
    std::lock_guard<std::mutex> lock(mRegistrations->mutex);
    for (const auto& entry : mRegistrations->added) registrations.push_back(entry.second);
  }
  auto api = std::make_unique<ExternalApi>(level, kApiName, "The commands and streams of this system", "stream",
                                           kMaxSubscriptionsPerClient);
  api->SetClientAddress(clientAddress);
  // Without the lock: a registration may take its time, and add or remove registrations.
  for (const CommandRegistration& registration : registrations) {
    // Each registration is tried on its own, so one that throws costs the client its commands but
    // not those of the others.
    try {
      registration(*api);
    } catch (const std::exception& error) {
      ZqPrintError("ExternalApiModule: commands could not be registered for a client: %s", error.what());
    }
  }
  ClassifierApi::RegisterCommands(CommandCategory("Classifiers"), *api);
  IntrospectionApiV1::RegisterCommands(CommandCategory("Documentation"), *api);
  StreamApi::RegisterCommands(CommandCategory("Streaming"), *api);
  return api;
}

}  // namespace Api
