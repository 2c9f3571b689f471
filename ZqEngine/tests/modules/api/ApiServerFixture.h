/*
 * Puts a real engine and a scripted client at the two ends of one connection. The server's
 * constructor writes port, access level and security requirement to settings in temporary folders,
 * and the engine that Start creates reads them from there, so tokens have to be made between the
 * two. Start then adds the test commands and the servlet, and a client given the server's URL runs
 * as a process whose output lines the test reads. Stop or the destructor ends the engine while the
 * folders still exist.
 */
#pragma once

// An engine with the TLS setup and the External API module as a product loads them, serving the
// token-authenticated API on "/" of a free loopback port, with a few commands of its own; and the
// python3-websockets client of tests/data/api that drives it.
#include <modules/api/ExternalApiAuthenticatedServlet.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsController.h>
#include <modules/api/TlsModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/api/framework/ExternalApi.h>

#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace apitest {

// The settings a test starts the server with.
struct ApiServerSettings {
  int port = 0;  // 0: a loopback port free a moment ago, for a test in a private network
  Api::AccessLevel defaultLevel = static_cast<Api::AccessLevel>(0);
  bool secure = false;
};

class ApiServer {
 public:
  explicit ApiServer(ApiServerSettings settings = {}) : mHome("HOME", mHomeFolder.Path().string()) {
    // The failure is recorded but does not end the constructor, so the test goes on with a port
    // that another process may take before Start.
    if (settings.port == 0 && !ZqInPrivateNetwork()) {
      ADD_FAILURE() << "an API server on a port found free belongs in a private network (ZqRunInPrivateNetwork)";
    }
    mPort = settings.port != 0 ? settings.port : zqtest::FreeLoopbackPort();
    {
      // This module and its controller serve only to store the settings; the block ends them
      // before Start builds the engine's own module.
      Api::ExternalApiModule stored;
      Api::ExternalApiController controller(stored);
      controller.SetApiPort(mPort);
      controller.SetDefaultApiAccessLevel(settings.defaultLevel);
      controller.SetRequiresSecureWebSocket(settings.secure);
    }
  }
  // The public engine member is declared before the folders and would be destroyed after them, so
  // it has to be stopped here.
  ~ApiServer() { Stop(); }

  // Extended (100) tokens and others are made before the start: the settings are read there.
  std::string CreateToken(Api::AccessLevel level) {
    Api::ExternalApiModule stored;
    return Api::ExternalApiController(stored).CreateNewToken(level);
  }

  void Start() {
    engine = std::make_unique<ZqEngine>(nullptr, false);
    engine->RegisterModule(std::make_unique<TlsModule>());
    engine->RegisterModule(std::make_unique<Api::ExternalApiModule>());
    engine->LoadModule(Api::ExternalApiModule::kModuleId);
    engine->ModulesFinishedLoaded();
    module = FindModule<Api::ExternalApiModule>(*engine);
    tls = FindModule<TlsModule>(*engine)->GetTlsController();
    mRegistration = module->AddCommandRegistration([](Api::ExternalApi& api) {
      api.RegisterCommand("Echo",
                          [](ZqKeyValueList request) { return ZqKeyValueList("echo", request.GetDefault("text", "")); },
                          {"Echoes its text", Api::CommandCategory("Test"), {}, {}}, Api::AccessLevel::ReadOnly, {});
      Api::CommandOptions kill;
      kill.kill = {true, "the test ends the server"};
      api.RegisterCommand(
          "EndServer", [](ZqKeyValueList) { return ZqKeyValueList(); },
          {"Ends the server", Api::CommandCategory("Test"), {}, {}}, Api::AccessLevel::Admin, kill);
      api.RegisterInitialResponse("Hello", [] { return ZqKeyValueList("hello", "client"); });
    });
    // The servlet's callback gets its own copy of the pointer, because Stop sets the member to
    // null.
    Api::ExternalApiModule* served = module;
    auto authenticator = std::make_shared<Api::ExternalApiAuthenticator>();
    authenticator->accessController = module->GetExternalApiController();
    module->RegisterExternalApi(
        "/",
        std::make_unique<Api::ExternalApiAuthenticatedServlet>(
            [served](Api::AccessLevel level, const std::string&) -> std::unique_ptr<Api::IExternalApi<ZqKeyValueList>> {
              return served->CreateExternalApi(level);
            },
            module->GetExternalApiController(), authenticator));
  }

  // Does nothing without an engine, so a test may stop the server itself before the destructor
  // does. The registration is dropped first, while the module it belongs to still exists.
  void Stop() {
    if (!engine) return;
    mRegistration = ZqScopedConnection();
    engine.reset();
    module = nullptr;
  }

  int Port() const { return mPort; }
  std::string Url(bool secure = false) const {
    return (secure ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(mPort) + "/";
  }
  const std::filesystem::path& Home() const { return mHomeFolder.Path(); }

  std::unique_ptr<ZqEngine> engine;
  Api::ExternalApiModule* module = nullptr;
  std::shared_ptr<TlsController> tls;

 private:
  ZqScopedXdgFolders mXdg;
  // Has to stay declared before mHome, whose initializer takes this folder's path for HOME.
  ZqTestTempFolder mHomeFolder;
  ZqScopedEnvironment mHome;
  int mPort = 0;
  ZqScopedConnection mRegistration;
};

// The client of tests/data/api/api_client.py; its event lines in order.
class ApiClient {
 public:
  ApiClient(const std::filesystem::path& log, const std::string& url, const std::vector<std::string>& frames)
      : mProcess(Arguments(url, frames), log, true) {}
  std::string Next(std::chrono::seconds guard = std::chrono::seconds(30)) { return mProcess.ReadLine(guard); }
  // Every line until the client ends, without the server's keep-alive pings.
  std::vector<std::string> All(std::chrono::seconds guard = std::chrono::seconds(60)) {
    // The guard applies to each line, pings included, so the whole call can last longer. The lines
    // PING, A, CLOSED 1000 give A and CLOSED 1000: the closing line is kept and ends the reading,
    // as does an empty line.
    std::vector<std::string> lines;
    for (std::string line = Next(guard); !line.empty(); line = Next(guard)) {
      if (line == "PING") continue;
      lines.push_back(line);
      if (line.rfind("CLOSED ", 0) == 0) break;
    }
    return lines;
  }

 private:
  // Static because it runs before mProcess is constructed. The frames follow the URL in their
  // order, one argument each.
  static std::vector<std::string> Arguments(const std::string& url, const std::vector<std::string>& frames) {
    std::vector<std::string> arguments = {"/usr/bin/python3", std::string(ZQ_TEST_DATA_DIR) + "/api/api_client.py",
                                          url};
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    return arguments;
  }
  zqtest::TestProcess mProcess;
};

}  // namespace apitest
