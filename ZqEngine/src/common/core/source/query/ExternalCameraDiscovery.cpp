#include <core/source/query/ExternalCameraDiscovery.h>

#include <core/camera/ExternalCameraFeed.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraDiscovery.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>

struct ExternalCameraDiscovery::State {
  State(bool ip, bool usb) : discoverIpCameras(ip), discoverUsbCameras(usb) {}

  const bool discoverIpCameras;
  const bool discoverUsbCameras;
  bool active = false;
  std::shared_ptr<ZqVideoCameraDiscovery> cameraDiscovery;
  std::vector<ZqScopedConnection> cameraConnections;
  mutable std::mutex feedLock;
  std::map<std::string, std::shared_ptr<ExternalCameraFeed>> feeds;
  // Held by each handler throughout: a camera's report and its loss, which come on different
  // threads, take effect one after the other.
  std::mutex handlerLock;

  // Handlers hold this shared while they run; the destructor clears owner under it exclusively,
  // so a handler never reaches a discoverer that is being destroyed.
  std::shared_mutex ownerLock;
  ExternalCameraDiscovery* owner = nullptr;
};

namespace {

void LogCameraEvent(const char* name, const std::string& text) {
  ZqEngine::GetMainModule().LogSystemEvent("CameraConnectivity", name, SystemEventSeverity::Message, text,
                                           ZqKeyValueList());
}

}  // namespace

ExternalCameraDiscovery::ExternalCameraDiscovery(bool discoverIpCameras, bool discoverUsbCameras)
    : mState(std::make_shared<State>(discoverIpCameras, discoverUsbCameras)) {
  mState->owner = this;
}

ExternalCameraDiscovery::~ExternalCameraDiscovery() {
  {
    std::unique_lock<std::shared_mutex> lock(mState->ownerLock);
    mState->owner = nullptr;
  }
  mState->cameraConnections.clear();
  mState->cameraDiscovery.reset();
  std::map<std::string, std::shared_ptr<ExternalCameraFeed>> feeds;
  std::lock_guard<std::mutex> lock(mState->feedLock);
  feeds.swap(mState->feeds);
}

bool ExternalCameraDiscovery::IsDiscovering() const { return mState->active; }

void ExternalCameraDiscovery::StartDiscovering() {
  if (mState->active) {
    throw std::runtime_error("ExternalCameraDiscovery::StartDiscovering already active");
  }
  auto discovery =
      ZqVideoCameraDiscovery::GetVideoCameraDiscovery(mState->discoverIpCameras, mState->discoverUsbCameras);
  const std::weak_ptr<State> weakState = mState;
  const std::weak_ptr<ZqVideoCameraDiscovery> weakDiscovery = discovery;
  auto added = [weakState, weakDiscovery](std::shared_ptr<ZqVideoCamera> camera) {
    const std::shared_ptr<State> state = weakState.lock();
    if (!state) {
      return;
    }
    std::shared_lock<std::shared_mutex> ownerLock(state->ownerLock);
    if (!state->owner) {
      return;
    }
    std::lock_guard<std::mutex> handling(state->handlerLock);
    const int32_t type = camera->GetCameraDescription().GetCameraType();
    if ((type == ZqVideoCamera::Usb && !state->discoverUsbCameras) ||
        (type == ZqVideoCamera::Network && !state->discoverIpCameras)) {
      return;
    }
    // The cameras present at the start are reported on the pool, a loss on the discovery's own
    // thread: a camera lost before its report came gets no feed that nothing would withdraw.
    if (const auto cameraDiscovery = weakDiscovery.lock()) {
      const auto present = cameraDiscovery->GetVideoCameras();
      if (std::find(present.begin(), present.end(), camera) == present.end()) {
        return;
      }
    }
    try {
      auto feed = std::make_shared<ExternalCameraFeed>(camera);
      {
        std::lock_guard<std::mutex> lock(state->feedLock);
        state->feeds[camera->GetDeviceIdentifier()] = feed;
      }
      LogCameraEvent("CameraDiscovered", "Discovered camera " + camera->GetDeviceName());
      state->owner->ConnectionAdded(feed);
    } catch (const std::exception& e) {
      ZqPrintError("Could not create camera feed: %s", e.what());
    }
  };
  auto removed = [weakState](std::shared_ptr<ZqVideoCamera> camera) {
    const std::shared_ptr<State> state = weakState.lock();
    if (!state) {
      return;
    }
    std::shared_lock<std::shared_mutex> ownerLock(state->ownerLock);
    if (!state->owner) {
      return;
    }
    std::lock_guard<std::mutex> handling(state->handlerLock);
    std::shared_ptr<ExternalCameraFeed> feed;
    {
      std::lock_guard<std::mutex> lock(state->feedLock);
      auto found = state->feeds.find(camera->GetDeviceIdentifier());
      if (found != state->feeds.end()) {
        LogCameraEvent("CameraLost", "Lost contact with camera " + camera->GetDeviceName());
        feed = std::move(found->second);
        state->feeds.erase(found);
      }
    }
    if (feed) {
      state->owner->ConnectionRemoved(feed);
    }
  };
  mState->cameraDiscovery = std::move(discovery);
  mState->cameraConnections = mState->cameraDiscovery->ConnectToVideoCamerasChanged(added, removed, true);
  mState->active = true;
}

void ExternalCameraDiscovery::StopDiscovering() {
  if (!mState->active) {
    throw std::runtime_error("ExternalCameraDiscovery::StopDiscovering not active");
  }
  mState->active = false;
  mState->cameraConnections.clear();
  mState->cameraDiscovery.reset();
}

std::vector<std::shared_ptr<InputStreamGroup>> ExternalCameraDiscovery::GetConnections() const {
  std::map<std::string, std::shared_ptr<ExternalCameraFeed>> feeds;
  {
    std::lock_guard<std::mutex> lock(mState->feedLock);
    feeds = mState->feeds;
  }
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
  connections.reserve(feeds.size());
  for (auto& [identifier, feed] : feeds) {
    connections.push_back(std::move(feed));
  }
  return connections;
}

bool ExternalCameraDiscovery::DiscoverIpCameras() const { return mState->discoverIpCameras; }

bool ExternalCameraDiscovery::DiscoverUsbCameras() const { return mState->discoverUsbCameras; }
