// zq-api-host: runs the engine without a window and serves its External API.
//
// It loads the audio engine, the source discovery (playing the demo simulation), the storage
// module (whose recording commands every client's API offers), the TLS setup and the External
// API, and serves the token-authenticated API on every path of the port in the API settings
// (8888 by default): each client's first frame {"accessToken": ...} decides its level, and its
// API carries the introspection and stream commands with every module's registrations. It runs
// until SIGINT or SIGTERM.
//
// The settings commands change the stored settings and end (they do not reach a running host,
// which reads its settings when it starts):
//   --create-token <level>     prints a new token of that level once ("Read-Only access",
//                              "Admin access", "Extended access", or read-only, admin, extended)
//   --list-tokens              the first 8 characters of every token, by level
//   --revoke-token <prefix>    removes the first token that begins with the prefix
//   --default-level <level>    the level of clients without a valid token (0 or "Not
//                              authorized" refuses them, the default)
//   --port <port>              the API server's port
//   --require-secure <on|off>  TLS (from the TLS setup's certificate and key) or plain
#include <modules/api/ExternalApiAuthenticatedServlet.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: zq-api-host [--no-simulator] [--simulation <folder>]\n"
    "       zq-api-host --create-token <level> | --list-tokens | --revoke-token <prefix>\n"
    "       zq-api-host --default-level <level> | --port <port> | --require-secure <on|off>\n"
    "Levels: \"Read-Only access\" (read-only), \"Admin access\" (admin), \"Extended access\" (extended),\n"
    "\"Not authorized\" (0, only for --default-level).\n";

std::optional<Api::AccessLevel> ParseLevel(const std::string& text) {
  if (text == "read-only") return Api::AccessLevel::ReadOnly;
  if (text == "admin") return Api::AccessLevel::Admin;
  if (text == "extended") return Api::AccessLevel::Extended;
  if (text == "0" || text == "Not authorized") return static_cast<Api::AccessLevel>(0);
  const Api::AccessLevel level = Api::ExternalApiController::LevelFromText(text);
  if (static_cast<int>(level) != 0) return level;
  return std::nullopt;
}

// The settings commands; nothing when the arguments name none.
std::optional<int> RunSettingsCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& command = arguments[0];
  const bool known = command == "--create-token" || command == "--list-tokens" || command == "--revoke-token" ||
                     command == "--default-level" || command == "--port" || command == "--require-secure";
  if (!known) return std::nullopt;
  const bool needsValue = command != "--list-tokens";
  if (arguments.size() != (needsValue ? 2u : 1u)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Api::ExternalApiModule module;
  Api::ExternalApiController settings(module);
  if (command == "--list-tokens") {
    for (const auto& [level, prefixes] : settings.ListAvailableTokens(true)) {
      for (const std::string& prefix : prefixes) {
        std::printf("%s %s\n", Api::ExternalApiController::LevelText(level).c_str(), prefix.c_str());
      }
    }
    return 0;
  }
  const std::string& value = arguments[1];
  if (command == "--revoke-token") {
    if (!settings.RevokeToken(value)) {
      std::fprintf(stderr, "No token begins with that text\n");
      return 1;
    }
    std::printf("Revoked\n");
    return 0;
  }
  if (command == "--port") {
    settings.SetApiPort(std::stoi(value));
    return 0;
  }
  if (command == "--require-secure") {
    if (value != "on" && value != "off") {
      std::fputs(kUsage, stderr);
      return 2;
    }
    settings.SetRequiresSecureWebSocket(value == "on");
    return 0;
  }
  const std::optional<Api::AccessLevel> level = ParseLevel(value);
  if (!level) {
    std::fprintf(stderr, "Unknown level: %s\n%s", value.c_str(), kUsage);
    return 2;
  }
  if (command == "--default-level") {
    settings.SetDefaultApiAccessLevel(*level);
    return 0;
  }
  // The token is shown here once and never logged.
  std::printf("%s\n", settings.CreateNewToken(*level).c_str());
  return 0;
}

int Serve(const std::vector<std::string>& arguments) {
  bool simulator = true;
  std::filesystem::path simulation = ZQ_DEMO_SIMULATION_DIR;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--no-simulator") {
      simulator = false;
    } else if (arguments[i] == "--simulation" && i + 1 < arguments.size()) {
      simulation = arguments[++i];
    } else {
      std::fprintf(stderr, "Unknown argument: %s\n%s", arguments[i].c_str(), kUsage);
      return 2;
    }
  }
  // The signals end the host; they are taken by sigwait below, on this thread alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  ZqEngine engine(nullptr, true);
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::make_unique<StorageModule>());
  engine.RegisterModule(std::make_unique<TlsModule>());
  engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
  for (const char* id : {AudioEngine::kModuleId, SourceDiscoveryModule::kModuleId, StorageModule::kModuleId,
                         Api::ExternalApiModule::kModuleId}) {
    engine.LoadModule(id);
  }
  engine.ModulesFinishedLoaded();
  auto* api = FindModule<Api::ExternalApiModule>(engine);
  const std::shared_ptr<Api::ExternalApiController> controller = api->GetExternalApiController();
  auto authenticator = std::make_shared<Api::ExternalApiAuthenticator>();
  authenticator->accessController = controller;
  api->RegisterExternalApi(
      "/", std::make_unique<Api::ExternalApiAuthenticatedServlet>(
               [api](Api::AccessLevel level, const std::string&) -> std::unique_ptr<Api::IExternalApi<ZqKeyValueList>> {
                 return api->CreateExternalApi(level);
               },
               controller, authenticator));
  if (simulator) {
    auto* sources = FindModule<SourceDiscoveryModule>(engine);
    if (!sources->StartSimulator(DemoSimulation::Install(simulation))) {
      ZqPrintWarning("zq-api-host: the simulation %s did not start; serving without it", simulation.c_str());
    }
  }
  const int port = api->GetServingPort();
  if (port != 0) {
    std::printf("SERVING %d %s\n", port, controller->RequireSecureWebsocket() ? "wss" : "ws");
  } else {
    std::printf("NOT SERVING\n");
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  // The engine's end stops the server before the servlet goes.
  ZqPrintMessage("zq-api-host: ending on signal %d", received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    ZqPrintUsePlatformLogFolder();
    ZqPrintSetLogLevel(3);
    if (const std::optional<int> settings = RunSettingsCommand(arguments)) return *settings;
    return Serve(arguments);
  } catch (const std::exception& error) {
    ZqPrintError("zq-api-host: %s", error.what());
    std::fprintf(stderr, "zq-api-host: %s\n", error.what());
    return 1;
  }
}
