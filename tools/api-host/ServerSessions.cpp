/*
 * Builds a session from a live, a file, an export and a signal-path resource, registers it under
 * an id and takes it down again. Two subclasses narrow what a client's commands reach: the file
 * resource has its path checked by the stream provider, and the signal path forwards two commands
 * by name. The registry holds the sessions, while mLive holds, under the same ids, the live
 * resources that must be told when their session ends. Close and the destructor take entries out
 * of mLive under the mutex and tear them down after releasing it.
 */
#include "ServerSessions.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <zqf/value/ZqValue.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A file resource that opens only what the relay may relay.
class ServerFileSessionResource final : public FileSessionResource {
 public:
  // The provider may be null: "OpenFile" is then refused for every path, while other commands
  // still reach the base class.
  explicit ServerFileSessionResource(ServerStreamsProvider* provider) : mProvider(provider) {}

  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    if (command != "OpenFile") return FileSessionResource::HandleCommand(command, arguments);
    const std::string path = arguments.Get("filename").GetString();
    const std::optional<std::string> canonical =
        mProvider != nullptr ? mProvider->CheckRecordingPath(path) : std::optional<std::string>();
    if (!canonical) throw std::invalid_argument("Refused " + path + ": not an indexed recording of a storage location");
    ZqKeyValueList checked = arguments;
    // The base class gets the path that the check returned, not the client's text, so that the
    // path checked is the path opened.
    checked.AddOrOverwrite({"filename", ZqValue(*canonical)});
    return FileSessionResource::HandleCommand(command, checked);
  }

 private:
  ServerStreamsProvider* const mProvider;
};

// The signal path of a server session for the pictures of its sources ("GetAvatar") and its
// selection ("GetResource"). The server's listening path is not its clients': every other command
// is answered as unknown, so that no client sets a graph up on the server's audio.
class ServerSignalPathSessionResource final : public SignalPathSessionResource {
 public:
  using SignalPathSessionResource::SignalPathSessionResource;

  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    // A list of what is allowed: a command added to the base class stays unknown here until it is
    // named.
    if (command != "GetAvatar" && command != "GetResource") throw ZqUnknownCommandError(command);
    return SignalPathSessionResource::HandleCommand(command, arguments);
  }
};

}  // namespace

ServerSessions::ServerSessions(ZqEngine& engine, RelaySessions& registry) : mEngine(engine), mRegistry(registry) {}

ServerSessions::~ServerSessions() {
  std::map<std::string, std::shared_ptr<LiveSessionResource>> open;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The swap leaves mLive empty, so the loop below runs without the mutex and a Close meanwhile
    // finds nothing to end twice.
    open.swap(mLive);
  }
  for (const auto& [id, live] : open) {
    mRegistry.Remove(id);
    live->SessionWillTerminate();
  }
}

std::string ServerSessions::Open() {
  auto* discovery = FindModule<SourceDiscoveryModule>(mEngine);
  // Checked before anything is built or registered, so a failure leaves no half-made session
  // behind.
  if (discovery == nullptr) throw std::runtime_error("no server session without the source discovery");
  DiscoveryOptions options;
  options.discoverArrays = true;
  options.discoverSimulatedArrays = true;
  options.discoverIpCameras = true;
  auto session = std::make_shared<Session>();
  auto live =
      std::make_shared<LiveSessionResource>(&mEngine, discovery->GetSourceDiscovery()->AskForLiveSources(options));
  auto file = std::make_shared<ServerFileSessionResource>(FindModule<ServerStreamsProvider>(mEngine));
  auto signalPath = std::make_shared<ServerSignalPathSessionResource>(&mEngine);
  signalPath->AddResource(live);
  signalPath->AddResource(file);
  session->AddSessionResource(live);
  session->AddSessionResource(file);
  // The live exports go to the storage's recording partitions and are indexed by its archive.
  ExporterSessionResource::Storage storage;
  // Looks the module up on each call and gives null when the engine has none. The captured engine
  // pointer must stay valid as long as the session.
  storage.locations = [engine = &mEngine] {
    StorageModule* module = FindModule<StorageModule>(*engine);
    return module != nullptr ? module->GetStorageLocations() : nullptr;
  };
  storage.archive = [engine = &mEngine] {
    StorageModule* module = FindModule<StorageModule>(*engine);
    return module != nullptr ? module->GetRecordingArchive() : nullptr;
  };
  session->AddSessionResource(std::make_shared<ExporterSessionResource>(&mEngine, std::move(storage)));
  session->AddSessionResource(signalPath);
  // Runs once the session has all its resources, and before the registry makes it reachable by its
  // id.
  live->SetupForSession(*session);
  const std::string id = mRegistry.Add(session);
  std::lock_guard<std::mutex> lock(mMutex);
  mLive[id] = std::move(live);
  return id;
}

std::shared_ptr<Session> ServerSessions::Find(const std::string& id) const { return mRegistry.Find(id); }

void ServerSessions::Close(const std::string& id) {
  std::shared_ptr<LiveSessionResource> live;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mLive.find(id);
    // Of two calls for one id, the second finds no entry and returns, so SessionWillTerminate is
    // called once per session.
    if (found == mLive.end()) return;
    live = std::move(found->second);
    mLive.erase(found);
  }
  mRegistry.Remove(id);
  live->SessionWillTerminate();
}
