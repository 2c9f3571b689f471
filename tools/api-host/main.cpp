// zq-api-host: runs the engine without a window and serves its External API.
//
// It registers the modules every product registers, as the program does, and loads the audio
// engine, the source discovery (playing the demo simulation), the storage module (whose
// recording commands every client's API offers), the task manager, the TLS setup, the server
// discovery, the diagnostics module (diagnostic tasks of production arrays and cameras) and the
// External API; it serves the token-authenticated API on every path of the port in the API settings
// (8888 by default): each client's first frame {"accessToken": ...} decides its level, and its
// API carries the introspection and stream commands with every module's registrations. It runs
// until SIGINT or SIGTERM. Every client's API also carries the unit's commands (reboot, factory
// reset, shutdown, host name, time synchronisation, network configuration) as the platform offers
// them; --record-host-actions (tests) makes reboot, reset and shutdown print "HOST ACTION <command>"
// instead; --simulation-on-input (tests) holds the simulation back until a line comes on standard
// input (InputLine.h), so that a test acts before its array appears.
// It relays its live sources and stored recordings to relay clients on port 8081 (RelayEndpoint.h;
// --relay-queue-limit sets the bytes a relay client may fall behind, 64 KiB to 4 GiB, 64 MiB by
// default, and --relay-selection-limit the selections one relay client may run at once, 1 to 1024,
// 8 by default), its
// live audio and video as the stored live policies say (LivePolicies.h). With
// --recording-server it is also a recording server on that port (RecordingServer.h): the command
// websocket of the program's server connections, a server session per client, announced by DNS-SD
// as "_zqstorage._tcp" while it serves. That channel carries no token; it belongs on a trusted
// network. It then also hands out the recordings of its storage locations (ServerFiles.h): file
// downloads, thumbnails and its picture on port 8081, the recording files over plain HTTP on port
// 8080. With --no-websocket-downloads its handshake offers no download over the websocket, so
// that the program's downloads take the recording files on port 8080, as from an older server.
// Every client's API also carries the stream "WduDiscovery" of the discovered recording servers;
// with --unit (the handheld unit) also "WduRelayCreate" and "WduRelayDestroy", which relay ports
// of this machine to the API ports of a server the discovery found, through "socat", for the
// asking client's address alone, and the unit's QA and factory commands ("StartQATests",
// "CleanupQATests", "TrunnelWriteFactory", "TrunnelVerifyFactory", "TrunnelReadFactory", the
// stream "WduDiagnosticsStatus").
// --unit-simulation <folder> runs the simulated handheld unit (UnitSimulation.h) with its network
// (SimulatedUnitNetwork.h); with --unit-hardware <name> it answers that hardware name, which
// decides its QA run's tasks ("uWDU" synchronises the clock across a reboot). Its reboot ends the
// program as SIGTERM does, with exit code kRebootExitCode; whoever started it starts it again
// (./run does). Its shutdown (the power button held, "ShutdownUnit", the battery too hot) stops
// the recordings and ends the program with exit code 0.
// It also publishes its status to outside systems (see HostPublishing.h), with --opcua also
// on the OPC UA server.
//
// --audio-images and --beam calculate the sound maps or a beam of a recording, print them as JSON
// and end; --detection-bundles exports a labelled bundle per detection of a recording and prints
// their paths (see OfflineCalculations.h).
// The settings commands change the stored settings and end (they do not reach a running host,
// which reads its settings when it starts):
//   --create-token <level>     prints a new token of that level once ("Read-Only access",
//                              "Admin access", "Extended access", or read-only, admin, extended)
//   --list-tokens              the first 8 characters of every token, by level
//   --revoke-token <prefix>    removes the first token that begins with the prefix
//   --default-level <level>    the level of clients without a valid token (0 or "Not
//                              authorized" refuses them, the default)
//   --port <port>              the API server's port, 0 to 65535 (0: any free port)
//   --require-secure <on|off>  TLS (from the TLS setup's certificate and key) or plain
//   --live-audio-policy <policy>, --live-video-policy <policy>
//                              what relay clients get of the live audio and video: off, on,
//                              while-recording or while-not-recording (LivePolicies.h)
//   --tls-signing-request [new-key]
//                              prints a certificate signing request (C=NO, CN=<host name>) for the
//                              pending key, which is the installed key while no other is pending;
//                              with new-key, or without any key, for a new 2048-bit key that becomes
//                              the pending one
//   --tls-install-certificate <file>
//                              installs the certificate in the file, signed for the pending key, with
//                              that key as the pair in use
//   --tls-reset                removes the installed pair: the default one (~/.certs) or none is used
//   --tls-certificates         the installed and the default certificate, the one in use first
//
// Software update, iSCSI and profiler commands are offered where the platform has them: the
// desktop has no staging folder, SCSI controller or profiler, so it offers none. For tests,
// --staging-folder <folder> --machine <name> serve the software update as a unit of that machine
// kind ("graylith-imx8", ...) whose staging folder is the given one. An update is accepted only
// when it is signed by a key of the trusted keys' file, "SoftwareUpdateKeys.pem" in the resources
// folder unless --update-keys <file> names another.
// It finds USB arrays, and with --array-network also the arrays of the array network (10.0.0.0/16
// or /24; that network must be a private one), whose diagnostics and calibrations its clients
// then reach, and whose debug commands ("DebugArrayListCommands", "DebugArrayExecuteCommand") its
// extended clients run. --usb-bus <socket> (tests) follows the USB devices that a test serves on
// that Unix socket (zqf/usb/remote) instead of the machine's.
#include <modules/api/ExternalApiAuthenticatedServlet.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsController.h>
#include <modules/arrayconnection/ArrayDebugApi.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/diagnostics/WduDiagnosticsApi.h>
#include <modules/diagnostics/WduDiscoveryApi.h>
#include <modules/diagnostics/ZqDiagnosticsApi.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include "HostPublishing.h"
#include "InputLine.h"
#include "LivePolicies.h"
#include "OfflineCalculations.h"
#include "RecordingServer.h"
#include "RelayEndpoint.h"
#include "ServerFiles.h"
#include "SimulatedUnitNetwork.h"
#include "UnitControlCommands.h"
#include "UnitSimulation.h"
#include "UpkeepCommands.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/SignalPathProvider.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/recording/Recording.h>
#include <core/task/TaskManager.h>
#include <core/update/SoftwareUpdateModule.h>
#include <startup/ProductConfiguration.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/FendralUnitPlatform.h>
#include <zqf/update/SoftwareUpdater.h>
#include <zqf/usb/access/ZqUsbBus.h>
#include <zqf/usb/remote/ZqRemoteUsbBus.h>

#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The simulated unit's reboot: the program ends with this code, to be started again.
constexpr int kRebootExitCode = 75;

constexpr const char* kUsage =
    "Usage: zq-api-host [--no-simulator] [--simulation <folder>] [--simulation-on-input] [--record-host-actions]\n"
    "                   [--opcua]\n"
    "                   [--staging-folder <folder> --machine <name>] [--update-keys <file>]\n"
    "                   [--relay-queue-limit <bytes>] [--relay-selection-limit <count>]\n"
    "                   [--unit | --unit-simulation <folder> [--frames] [--unit-hardware <name>]]\n"
    "                   [--array-network] [--recording-server [--no-websocket-downloads]] [--usb-bus <socket>]\n"
    "       zq-api-host --create-token <level> | --list-tokens | --revoke-token <prefix>\n"
    "       zq-api-host --default-level <level> | --port <port> | --require-secure <on|off>\n"
    "       zq-api-host --live-audio-policy <policy> | --live-video-policy <policy>\n"
    "       zq-api-host --tls-signing-request [new-key] | --tls-install-certificate <file> | --tls-reset\n"
    "                   | --tls-certificates\n"
    "       zq-api-host --audio-images | --beam <recording> [<parameters.json>]\n"
    "       zq-api-host --detection-bundles <recording> <destination folder> [drone|sustained]\n"
    "Levels: \"Read-Only access\" (read-only), \"Admin access\" (admin), \"Extended access\" (extended),\n"
    "\"Not authorized\" (0, only for --default-level).\n"
    "Policies: off, on, while-recording, while-not-recording (or 0 to 3).\n"
    "A reboot of the simulated unit ends the program with exit code 75; start it again to boot the unit.\n"
    "Its shutdown stops the recordings and ends the program with exit code 0.\n"
    "For tests: --simulation-on-input starts the simulation only once a line comes on standard input.\n";

// The ranges of the numeric options.
constexpr uint64_t kHighestPort = 65535;
constexpr uint64_t kFewestQueueBytes = uint64_t{64} << 10;
constexpr uint64_t kMostQueueBytes = uint64_t{4} << 30;
constexpr uint64_t kMostSelections = 1024;

// A whole decimal number from `low` to `high`, digits only: nothing for a sign, blanks, a
// fraction, an exponent, hexadecimal or any other text, and for a number outside the range.
std::optional<uint64_t> WholeNumberIn(const std::string& text, uint64_t low, uint64_t high) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<Api::AccessLevel> ParseLevel(const std::string& text) {
  if (text == "read-only") return Api::AccessLevel::ReadOnly;
  if (text == "admin") return Api::AccessLevel::Admin;
  if (text == "extended") return Api::AccessLevel::Extended;
  if (text == "0" || text == "Not authorized") return static_cast<Api::AccessLevel>(0);
  const Api::AccessLevel level = Api::ExternalApiController::LevelFromText(text);
  if (static_cast<int>(level) != 0) return level;
  return std::nullopt;
}

// The TLS setup's commands; nothing when the arguments name none. The controller's errors (a
// certificate for another key, an unreadable certificate) pass to the caller.
std::optional<int> RunTlsCommand(const std::vector<std::string>& arguments) {
  const std::string& command = arguments[0];
  const bool request = command == "--tls-signing-request";
  const bool install = command == "--tls-install-certificate";
  const bool reset = command == "--tls-reset";
  const bool list = command == "--tls-certificates";
  if (!request && !install && !reset && !list) return std::nullopt;
  const bool fits = request ? arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == "new-key")
                            : arguments.size() == (install ? 2u : 1u);
  if (!fits) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  TlsController tls;
  if (request) {
    std::fputs(tls.GetSslCertificateSigningRequest(arguments.size() == 2).c_str(), stdout);
    return 0;
  }
  if (list) {
    for (const TlsCertificateDescription& certificate : tls.GetCertificates()) {
      std::printf("%s: subject %s; issuer %s; valid from %s until %s\n", certificate.inUse ? "in use" : "not in use",
                  certificate.status.subject.c_str(), certificate.status.issuer.c_str(),
                  certificate.status.notBefore.c_str(), certificate.status.notAfter.c_str());
    }
    return 0;
  }
  const auto said = [](const TlsControllerState& state) {
    return state.hasDefaultCertificateAndKey ? "the default certificate and key are present"
                                             : "there is no default pair";
  };
  if (reset) {
    const TlsControllerState state = tls.ResetSslCertificateAndKey();
    std::printf("Reset: %s, %d pair%s in all\n", said(state), state.count, state.count == 1 ? "" : "s");
    return 0;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(arguments[1], error)) {
    std::fprintf(stderr, "zq-api-host: %s is no readable file\n", arguments[1].c_str());
    return 1;
  }
  const TlsControllerState state = tls.UpdateSslCertificate(TlsController::ReadFile(arguments[1]));
  std::printf("Installed: %s, %d pair%s in all\n", said(state), state.count, state.count == 1 ? "" : "s");
  return 0;
}

// The settings commands; nothing when the arguments name none.
std::optional<int> RunSettingsCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  if (const std::optional<int> tls = RunTlsCommand(arguments)) return tls;
  if (const std::optional<int> policy = RunLivePolicyCommand(arguments)) return policy;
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
    const std::optional<uint64_t> port = WholeNumberIn(value, 0, kHighestPort);
    if (!port) {
      std::fprintf(stderr, "--port takes a port from 0 to %llu (0: any free port), not \"%s\"\n%s",
                   static_cast<unsigned long long>(kHighestPort), value.c_str(), kUsage);
      return 2;
    }
    settings.SetApiPort(static_cast<int>(*port));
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

// The host's main module: it loads what the program loads for the External API (the audio
// engine, the source discovery, the storage module with its recording commands, the task
// manager) and the External API with its TLS setup. It discovers network cameras as the program
// does, and holds the signal path that the server sessions' signal-path resources need (no
// client sets a graph up on it, ServerSessions.h).
class ApiHostModule final : public ProductMainModule, public SignalPathProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.ApiHostModule";
  // On the handheld unit the node module runs the unit's screens.
  explicit ApiHostModule(bool unit) : mUnit(unit) {}
  void OnModuleInstall(ZqEngine& engine) override {
    mEngine = &engine;
    mSignalPath = std::make_shared<SignalPath>(FindRole<AudioEndpoint>(engine), SignalPath::LimiterOn,
                                               ZqSpatialProcessingGraph::MuteOnSpeechOff,
                                               SignalPath::UsageModeListening, SignalPath::BandFilterOn);
  }
  void OnModuleRemove() override {
    mRecordingAttributes = ZqScopedConnection();
    mSignalPath.reset();
    mEngine = nullptr;
  }
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "API host"; }
  std::list<std::string> GetModuleRoles() override { return {ProductMainModule::kRoleId, SignalPathProvider::kRoleId}; }
  std::shared_ptr<SignalPath> GetSignalPath() override { return mSignalPath; }
  std::list<std::string> GetModuleDependencies() override {
    std::list<std::string> dependencies{
        AudioEngine::kModuleId, SourceDiscoveryModule::kModuleId, StorageModule::kModuleId, TaskManager::kModuleId,
        SoftwareUpdateModule::kModuleId, Api::ExternalApiModule::kModuleId,
        // Finds recording servers and answers their "GetCurrentServer" and "ListServers".
        ZqStorageDiscoveryModule::kModuleId,
        // Relays the live sources and the stored recordings on port 8081 (RelayEndpoint).
        ServerStreamsProvider::kModuleId,
        // Runs the diagnostic tasks (device set-up of production arrays, camera tests).
        ZqDiagnosticsModule::kModuleId,
        // Lists and runs the debug commands of the connected arrays.
        ArrayDebugModule::kModuleId};
    if (mUnit) dependencies.push_back(NodeConfigurationModule::kModuleId);
    return dependencies;
  }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = "zq-api-host";
    parameters.discoverNetworkCameras = true;
    // It records into the window's recordings folder: the same endings.
    parameters.bundleExtension = ".veld";
    parameters.singleFileExtension = ".vel";
    parameters.slicedExtension = ".vels";
  }
  void OnModulesLoaded() override {
    if (auto* storage = mEngine != nullptr ? FindModule<StorageModule>(*mEngine) : nullptr) {
      if (const std::shared_ptr<RecordingManager> recordings = storage->GetRecordingManager()) {
        mRecordingAttributes = ConnectToRecordingAttributes(recordings->GetAddRecordingAttributesSignal());
      }
    }
  }

 private:
  const bool mUnit;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<SignalPath> mSignalPath;
  // The product's attributes in every new recording while the modules are loaded.
  ZqScopedConnection mRecordingAttributes;
};

// The host's life: the shared modules registered and loaded as every product does, then the
// token-authenticated API on "/" until SIGINT or SIGTERM.
class ApiHostProduct final : public ProductConfiguration {
 public:
  ApiHostProduct(bool simulator, std::filesystem::path simulation, bool simulationOnInput, bool recordHostActions,
                 bool opcua, std::optional<uint64_t> relayQueueLimit, std::optional<size_t> relaySelectionLimit,
                 bool unit, std::filesystem::path updateKeys, bool recordingServer, bool websocketDownloads)
      : mSimulator(simulator),
        mSimulation(std::move(simulation)),
        mSimulationOnInput(simulationOnInput),
        mRecordHostActions(recordHostActions),
        mOpcUa(opcua),
        mRelayQueueLimit(relayQueueLimit),
        mRelaySelectionLimit(relaySelectionLimit),
        mUnit(unit),
        mUpdateKeys(std::move(updateKeys)),
        mRecordingServer(recordingServer),
        mWebsocketDownloads(websocketDownloads) {}

  void RegisterProductModules(ZqEngine& engine) override {
    mEngine = &engine;
    engine.RegisterModule(std::make_unique<ZqDiagnosticsModule>());
  }

  void Run() override {
    auto* api = FindModule<Api::ExternalApiModule>(*mEngine);
    auto* update = FindModule<SoftwareUpdateModule>(*mEngine);
    if (SoftwareUpdater* updater = update != nullptr ? update->GetSoftwareUpdater() : nullptr) {
      if (!mUpdateKeys.empty()) updater->SetTrustedKeysFile(mUpdateKeys);
    }
    mUpkeepCommands = AddUpkeepCommands(*api, update);
    const std::shared_ptr<Api::ExternalApiController> controller = api->GetExternalApiController();
    mUnitCommands = AddUnitControlCommands(*api, mRecordHostActions);
    // The diagnostics commands, every one at the extended access level.
    mDiagnosticsCommands = api->AddCommandRegistration(
        [diagnostics = FindModule<ZqDiagnosticsModule>(*mEngine)](Api::ExternalApi& client) {
          Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), client, diagnostics);
        });
    // The arrays' debug commands, at the extended access level.
    mArrayDebugCommands =
        api->AddCommandRegistration([debug = FindModule<ArrayDebugModule>(*mEngine)](Api::ExternalApi& client) {
          Api::ArrayDebugApi::RegisterCommands(Api::CommandCategory("Array debug"), client, debug);
        });
    // The discovered servers, and on the unit the relays to them.
    mDiscoveryCommands =
        api->AddCommandRegistration([diagnostics = FindModule<ZqDiagnosticsModule>(*mEngine), unit = mUnit,
                                     node = mUnit ? FindModule<NodeConfigurationModule>(*mEngine) : nullptr,
                                     storage = FindModule<StorageModule>(*mEngine)](Api::ExternalApi& client) {
          Api::WduDiscoveryApi::RegisterCommands(Api::CommandCategory("Discovery"), client,
                                                 diagnostics->GetWduDiscovery(), unit);
          // The unit's QA runs and factory setup.
          if (unit) {
            Api::WduDiagnosticsApi::RegisterCommands(Api::CommandCategory("Unit QA"), client, diagnostics, node,
                                                     storage != nullptr ? storage->GetRecordingManager() : nullptr,
                                                     true);
          }
        });
    auto authenticator = std::make_shared<Api::ExternalApiAuthenticator>();
    authenticator->accessController = controller;
    api->RegisterExternalApi(
        "/", std::make_unique<Api::ExternalApiAuthenticatedServlet>(
                 [api](Api::AccessLevel level,
                       const std::string& remoteAddress) -> std::unique_ptr<Api::IExternalApi<ZqKeyValueList>> {
                   return api->CreateExternalApi(level, remoteAddress);
                 },
                 controller, authenticator));
    const HostPublishing publishing(*api, authenticator, mOpcUa);
    // Held back, the simulation starts on this thread once the line has come (below).
    std::optional<InputLine> simulationLine;
    if (mSimulator && mSimulationOnInput) {
      simulationLine.emplace([this] {
        std::lock_guard<std::mutex> lock(mMutex);
        mSimulationAsked = true;
        mStopped.notify_all();
      });
    } else if (mSimulator) {
      StartSimulation();
    }
    ApplyStoredLivePolicies(mEngine->GetPolicyManager());
    RelayEndpoint relay(*mEngine, mRelayQueueLimit, mRelaySelectionLimit);
    std::optional<RecordingServer> recordingServer;
    if (mRecordingServer) recordingServer.emplace(*mEngine, relay, mWebsocketDownloads);
    std::optional<ServerFiles> serverFiles;
    if (mRecordingServer) serverFiles.emplace(*mEngine, relay);
    const int port = api->GetServingPort();
    if (port != 0) {
      std::printf("SERVING %d %s\n", port, controller->RequireSecureWebsocket() ? "wss" : "ws");
    } else {
      std::printf("NOT SERVING\n");
    }
    if (relay.GetPort() != 0) {
      std::printf("RELAYING %d %s\n", relay.GetPort(), relay.GetSessionIdFile().c_str());
    }
    if (recordingServer && recordingServer->IsServing()) std::printf("RECORDING SERVER %d\n", relay.GetPort());
    if (serverFiles && serverFiles->GetFilesPort() != 0)
      std::printf("RECORDING FILES %d\n", serverFiles->GetFilesPort());
    std::fflush(stdout);
    std::unique_lock<std::mutex> lock(mMutex);
    while (true) {
      mStopped.wait(lock,
                    [this] { return mStopSignal != 0 || mRebootRequested || mShutdownRequested || mSimulationAsked; });
      if (mStopSignal != 0 || mRebootRequested || mShutdownRequested) break;
      mSimulationAsked = false;
      lock.unlock();
      ZqPrintMessage("zq-api-host: starting the simulation held back until now");
      StartSimulation();
      lock.lock();
    }
    // The engine's end stops the server before the servlet goes.
    const bool shutdown = mStopSignal == 0 && !mRebootRequested;
    if (mStopSignal != 0) {
      ZqPrintMessage("zq-api-host: ending on signal %d", mStopSignal);
    } else if (mRebootRequested) {
      ZqPrintMessage("zq-api-host: ending for the reboot");
    } else {
      ZqPrintMessage("zq-api-host: ending for the shutdown");
    }
    lock.unlock();
    simulationLine.reset();
    if (shutdown) StopRecordings();
    // The port's connections end before the faces that serve them go; the command channels
    // end first, while the port still runs.
    if (recordingServer) recordingServer->Stop();
    relay.TakeDown();
    mUpkeepCommands = ZqScopedConnection();
  }

  void OnTerminate() override {}

  void HandleSignal(int signal) override {
    if (signal != SIGINT && signal != SIGTERM) {
      ProductConfiguration::HandleSignal(signal);
      return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mStopSignal = signal;
    mStopped.notify_all();
  }

  // The simulated unit's reboot: the host ends as on a signal and says so in its exit code. Called
  // on the thread of the command that asked; it only wakes Run.
  void RequestReboot() {
    ZqPrintMessage("zq-api-host: the simulated unit reboots");
    std::lock_guard<std::mutex> lock(mMutex);
    mRebootRequested = true;
    mStopped.notify_all();
  }

  bool RebootRequested() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRebootRequested;
  }

  // The simulated unit's shutdown: the host stops its recordings and ends as on a signal. Called
  // on the thread that asked (a command's, the screens' or a pool's); it only wakes Run.
  void RequestShutdown() {
    ZqPrintMessage("zq-api-host: the simulated unit shuts down");
    std::lock_guard<std::mutex> lock(mMutex);
    mShutdownRequested = true;
    mStopped.notify_all();
  }

 private:
  const bool mSimulator;
  const std::filesystem::path mSimulation;
  const bool mSimulationOnInput;
  const bool mRecordHostActions;
  const bool mOpcUa;
  const std::optional<uint64_t> mRelayQueueLimit;
  const std::optional<size_t> mRelaySelectionLimit;
  const bool mUnit;
  const std::filesystem::path mUpdateKeys;
  const bool mRecordingServer;
  const bool mWebsocketDownloads;
  ZqScopedConnection mUnitCommands;
  ZqScopedConnection mDiagnosticsCommands;
  ZqScopedConnection mArrayDebugCommands;
  ZqScopedConnection mDiscoveryCommands;
  ZqEngine* mEngine = nullptr;
  ZqScopedConnection mUpkeepCommands;
  std::mutex mMutex;
  std::condition_variable mStopped;
  int mStopSignal = 0;
  bool mRebootRequested = false;
  bool mShutdownRequested = false;
  bool mSimulationAsked = false;

  void StartSimulation() {
    auto* sources = FindModule<SourceDiscoveryModule>(*mEngine);
    if (!sources->StartSimulator(DemoSimulation::Install(mSimulation))) {
      ZqPrintWarning("zq-api-host: the simulation %s did not start; serving without it", mSimulation.c_str());
    }
  }

  // Every recording is closed into the archive before the engine ends.
  void StopRecordings() {
    try {
      if (auto* storage = FindModule<StorageModule>(*mEngine)) {
        if (const std::shared_ptr<RecordingManager> recordings = storage->GetRecordingManager()) {
          const std::vector<std::string> stopped = recordings->StopAllRecordings(Recording::DiscardFifo::No);
          ZqPrintMessage("zq-api-host: %zu recording(s) stopped for the shutdown", stopped.size());
        }
      }
    } catch (const std::exception& e) {
      ZqPrintError("zq-api-host: the recordings could not be stopped for the shutdown: %s", e.what());
    }
  }
};

int Serve(int argc, const char** argv, const std::vector<std::string>& arguments) {
  bool simulator = true;
  bool recordHostActions = false;
  bool opcua = false;
  std::filesystem::path simulation = ZQ_DEMO_SIMULATION_DIR;
  bool simulationOnInput = false;
  std::filesystem::path staging;
  std::string machine;
  std::filesystem::path updateKeys;
  std::optional<uint64_t> relayQueueLimit;
  std::optional<size_t> relaySelectionLimit;
  bool handheld = false;
  std::filesystem::path unitSimulation;
  bool keepFrames = false;
  std::string hardwareName;
  bool arrayNetwork = false;
  bool recordingServer = false;
  bool websocketDownloads = true;
  std::filesystem::path usbBus;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--unit") {
      handheld = true;
    } else if (arguments[i] == "--unit-simulation" && i + 1 < arguments.size()) {
      handheld = true;
      unitSimulation = arguments[++i];
    } else if (arguments[i] == "--unit-hardware" && i + 1 < arguments.size()) {
      hardwareName = arguments[++i];
    } else if (arguments[i] == "--frames") {
      keepFrames = true;
    } else if (arguments[i] == "--array-network") {
      arrayNetwork = true;
    } else if (arguments[i] == "--recording-server") {
      recordingServer = true;
    } else if (arguments[i] == "--no-websocket-downloads") {
      websocketDownloads = false;
    } else if (arguments[i] == "--usb-bus" && i + 1 < arguments.size()) {
      usbBus = arguments[++i];
    } else if (arguments[i] == "--no-simulator") {
      simulator = false;
    } else if (arguments[i] == "--record-host-actions") {
      recordHostActions = true;
    } else if (arguments[i] == "--opcua") {
      opcua = true;
    } else if (arguments[i] == "--simulation-on-input") {
      simulationOnInput = true;
    } else if (arguments[i] == "--simulation" && i + 1 < arguments.size()) {
      simulation = arguments[++i];
    } else if (arguments[i] == "--staging-folder" && i + 1 < arguments.size()) {
      staging = arguments[++i];
    } else if (arguments[i] == "--machine" && i + 1 < arguments.size()) {
      machine = arguments[++i];
    } else if (arguments[i] == "--update-keys" && i + 1 < arguments.size()) {
      updateKeys = std::filesystem::absolute(arguments[++i]);
    } else if (arguments[i] == "--relay-queue-limit" && i + 1 < arguments.size()) {
      const std::string& bytes = arguments[++i];
      relayQueueLimit = WholeNumberIn(bytes, kFewestQueueBytes, kMostQueueBytes);
      if (!relayQueueLimit) {
        std::fprintf(stderr, "--relay-queue-limit takes a number of bytes from %llu to %llu, not \"%s\"\n%s",
                     static_cast<unsigned long long>(kFewestQueueBytes),
                     static_cast<unsigned long long>(kMostQueueBytes), bytes.c_str(), kUsage);
        return 2;
      }
    } else if (arguments[i] == "--relay-selection-limit" && i + 1 < arguments.size()) {
      const std::string& count = arguments[++i];
      const std::optional<uint64_t> selections = WholeNumberIn(count, 1, kMostSelections);
      if (!selections) {
        std::fprintf(stderr, "--relay-selection-limit takes a count of selections from 1 to %llu, not \"%s\"\n%s",
                     static_cast<unsigned long long>(kMostSelections), count.c_str(), kUsage);
        return 2;
      }
      relaySelectionLimit = static_cast<size_t>(*selections);
    } else {
      std::fprintf(stderr, "Unknown argument: %s\n%s", arguments[i].c_str(), kUsage);
      return 2;
    }
  }
  if (staging.empty() != machine.empty()) {
    std::fprintf(stderr, "--staging-folder and --machine go together\n%s", kUsage);
    return 2;
  }
  if (!hardwareName.empty() && unitSimulation.empty()) {
    std::fprintf(stderr, "--unit-hardware goes with --unit-simulation\n%s", kUsage);
    return 2;
  }
  if (handheld && !staging.empty()) {
    std::fprintf(stderr, "--unit and --staging-folder exclude each other\n%s", kUsage);
    return 2;
  }
  if (!usbBus.empty() && !unitSimulation.empty()) {
    std::fprintf(stderr, "--usb-bus and --unit-simulation exclude each other\n%s", kUsage);
    return 2;
  }
  // The USB devices a test serves, in place of the machine's.
  std::unique_ptr<ZqRemoteUsbBus> remoteUsb;
  std::optional<ZqScopedUsbBusOverride> remoteUsbOverride;
  if (!usbBus.empty()) {
    remoteUsb = std::make_unique<ZqRemoteUsbBus>(usbBus);
    remoteUsbOverride.emplace(*remoteUsb);
  }
  std::unique_ptr<ScopedUnitPlatform> unit;
  if (!staging.empty()) unit = std::make_unique<ScopedUnitPlatform>(staging, machine);
  // The handheld unit: its unit controller and controller card hardware.
  std::unique_ptr<UnitSimulation> simulatedUnit;
  if (!unitSimulation.empty()) simulatedUnit = std::make_unique<UnitSimulation>(unitSimulation, keepFrames);
  // The product that a reboot or shutdown of the simulated unit ends, while it runs.
  std::atomic<ApiHostProduct*> running{nullptr};
  std::unique_ptr<FendralUnitPlatform> handheldPlatform;
  std::optional<ZqScopedPlatformOverride> handheldOverride;
  if (simulatedUnit) {
    handheldPlatform = std::make_unique<FendralUnitPlatform>(
        *ZqPlatform::GetInstance(), UnitSimulation::CommandRunner(), simulatedUnit->GetTimeController(),
        std::make_shared<SimulatedUnitNetwork>());
    handheldPlatform->SetHardwareName(hardwareName);
    handheldPlatform->SetRebootHandler([&running] {
      if (ApiHostProduct* product = running.load()) product->RequestReboot();
    });
    handheldPlatform->SetShutdownHandler([&running] {
      if (ApiHostProduct* product = running.load()) product->RequestShutdown();
    });
  } else if (handheld) {
    handheldPlatform = std::make_unique<FendralUnitPlatform>(*ZqPlatform::GetInstance());
  }
  if (handheldPlatform) {
    handheldOverride.emplace(*handheldPlatform);
    // The node module starts the unit controller once the modules have loaded.
    if (!ZqMainControllerCardPresent()) ZqPrintMessage("Unit: no controller card present");
  }
  signal(SIGPIPE, SIG_IGN);
  // USB arrays are found always; the network arrays' discovery runs on request only, as it
  // broadcasts to the array network.
  const ZqScopedNetMicrophoneArrayGenerations networkArrays(ZqNetMicrophoneArrayDevices());
  ZqMicrophoneArrayDrivers::List drivers;
  if (arrayNetwork) drivers.push_back(std::make_shared<ZqNetMicrophoneArrayDriver>());
  drivers.push_back(std::make_shared<ZqUsbMicrophoneArrayDriver>());
  const ZqScopedMicrophoneArrayDrivers arrayDrivers(drivers);
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  // The simulated unit's array buffers as the unit's own does: what its endpoint skipped on a busy
  // machine is published late instead of left out, so that the unit's recordings (its QA run
  // checks them for gaps) hold every block; the unit's clock set ahead or back is a jump.
  std::optional<ArraySimulatorImpl::ScopedContiguousPacing> contiguous;
  if (simulatedUnit) contiguous.emplace();
  ApiHostProduct product(simulator, simulation, simulationOnInput, recordHostActions, opcua, relayQueueLimit,
                         relaySelectionLimit, handheld, updateKeys, recordingServer, websocketDownloads);
  if (simulatedUnit) running = &product;
  const int code = product.Main(argc, argv, std::make_unique<ApiHostModule>(handheld));
  running = nullptr;
  if (code == 0 && product.RebootRequested()) return kRebootExitCode;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of 128 KiB and more (video frames, array data) are mapped for themselves and go back
  // to the system when freed. Left to glibc, the threshold rises to the largest block freed, such
  // blocks then come from the threads' heaps, and what they leave free there stays resident: with
  // the demo the host grew by some 60 MB in its first seconds, clients or not.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  // Small blocks freed join their free neighbours at once rather than waiting in glibc's fast
  // bins: the millions a large command's tree leaves would be merged by the next command's first
  // large block, which then pays for them (a 1 MB list of numbers read after a 29 MB list of
  // nested arrays took a quarter longer).
  mallopt(M_MXFAST, 0);
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    ZqPrintUsePlatformLogFolder();
    ZqPrintSetLogLevel(3);
    if (const std::optional<int> settings = RunSettingsCommand(arguments)) return *settings;
    // As the program does: the FFT plans measured at one start serve the next.
    ZqFft::ZqRealFourierTransform::KeepPlansIn(
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) /
        ZqFft::ZqRealFourierTransform::kPlansFileName);
    if (const std::optional<int> calculated = RunOfflineCalculation(arguments)) return *calculated;
    return Serve(argc, const_cast<const char**>(argv), arguments);
  } catch (const std::exception& error) {
    ZqPrintError("zq-api-host: %s", error.what());
    std::fprintf(stderr, "zq-api-host: %s\n", error.what());
    return 1;
  }
}
