/*
 * Gathers the cameras found by several discoverers into one list and tells listeners about
 * changes. Each wanted back end supplies a discoverer, whose callbacks update the list and then
 * fire the added or removed signal. One instance is shared through a weak pointer and lives as
 * long as somebody holds it. Starting and stopping have their own mutex, apart from the one
 * guarding the camera list, so cameras can arrive while Start() is still running.
 */
#include <zqf/camera/video/ZqVideoCameraDiscovery.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

// Does the work behind ZqVideoCameraDiscovery. Where both mutexes are needed, mStartStopMutex is
// taken before mMutex; keep that order to avoid a deadlock.
class ZqVideoCameraDiscoveryImpl {
 public:
  using CameraFunction = ZqVideoCameraDiscovery::CameraFunction;

  ZqVideoCameraDiscoveryImpl(bool discoverNetwork, bool discoverUsb) {
    for (const auto& backend : ZqVideoCameraBackends::Get()) {
      // Kinds other than Network follow the USB flag.
      const bool wanted = backend->GetKind() == ZqVideoCameraBackend::Kind::Network ? discoverNetwork : discoverUsb;
      if (wanted) {
        mDiscoverers.push_back(backend->CreateDiscoverer());
      }
    }
  }

  // The discoverers' callbacks capture this object, so discoverers are stopped and destroyed
  // before the signals and the camera list go away.
  ~ZqVideoCameraDiscoveryImpl() {
    Stop();
    mDiscoverers.clear();
  }

  // Each discoverer is connected and started on its own: one that fails is logged, stopped
  // and left out, so that the cameras of the others still arrive.
  void Start() {
    std::lock_guard<std::mutex> lock(mStartStopMutex);
    if (mStarted) {
      return;
    }
    for (auto& discoverer : mDiscoverers) {
      std::vector<ZqScopedConnection> connections;
      try {
        // Connected before Start(), so that a camera reported during the start is not missed.
        connections = discoverer->ConnectToCamerasChanged(
            [this](std::shared_ptr<ZqVideoCamera> camera) { CameraAdded(std::move(camera)); },
            [this](std::shared_ptr<ZqVideoCamera> camera) { CameraRemoved(std::move(camera)); });
        discoverer->Start();
      } catch (const std::exception& e) {
        ZqPrintError("Could not start camera discovery: %s", e.what());
        connections.clear();
        discoverer->Stop();
        continue;
      }
      // Reached only after a successful start; these connections keep the callbacks attached until
      // Stop().
      mConnections.insert(mConnections.end(), connections.begin(), connections.end());
    }
    // Set even if some or all discoverers failed, so a later Start() does not retry them; only a
    // Stop() in between allows that.
    mStarted = true;
  }

  // Stops the discoverers first, then cuts the connections and empties the list. Listeners get no
  // removed signal for the cameras cleared here.
  void Stop() {
    std::lock_guard<std::mutex> lock(mStartStopMutex);
    if (!mStarted) {
      return;
    }
    for (auto& discoverer : mDiscoverers) {
      discoverer->Stop();
    }
    mConnections.clear();
    std::lock_guard<std::mutex> camerasLock(mMutex);
    mCameras.clear();
    mStarted = false;
  }

  std::vector<std::shared_ptr<ZqVideoCamera>> GetCameras() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCameras;
  }

  // Registers both callbacks and, if asked, also reports the cameras already present. That report
  // runs on the internal thread pool, so it can arrive before or after this method returns, and on
  // another thread than the caller's.
  std::vector<ZqScopedConnection> Connect(CameraFunction added, CameraFunction removed, bool reportExisting) {
    std::vector<std::shared_ptr<ZqVideoCamera>> present;
    std::vector<ZqScopedConnection> connections;
    {
      // Connecting and copying under one lock: a camera added meanwhile reaches the callback
      // either live or in the copy.
      std::lock_guard<std::mutex> lock(mMutex);
      // Connects a copy of the callback, as the original is still needed for the report of
      // existing cameras.
      connections.push_back(ZqScopedConnection::Create(mAdded.connect(added)));
      connections.push_back(ZqScopedConnection::Create(mRemoved.connect(std::move(removed))));
      if (!reportExisting) {
        return connections;
      }
      present = mCameras;
    }
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [added = std::move(added), present = std::move(present)] {
              // The try block surrounds the whole loop: if the callback throws on the second of
              // three cameras, the third is not reported.
              try {
                for (const auto& camera : present) {
                  added(camera);
                }
              } catch (const std::exception& e) {
                ZqPrintWarning("Could not report camera: %s", e.what());
              }
            },
            std::string("Camera report"));
    return connections;
  }

 private:
  void CameraAdded(std::shared_ptr<ZqVideoCamera> camera) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCameras.push_back(camera);
    }
    // Fired after mMutex is released, so a listener can call GetCameras() or Connect() without
    // blocking on itself.
    mAdded(camera);
  }

  void CameraRemoved(std::shared_ptr<ZqVideoCamera> camera) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Erases one matching pointer. A camera that is not in the list is still passed on to the
      // removed signal.
      if (auto found = std::find(mCameras.begin(), mCameras.end(), camera); found != mCameras.end()) {
        mCameras.erase(found);
      }
    }
    mRemoved(camera);
  }

  mutable std::mutex mMutex;  // the camera list and the connect-and-copy step
  std::vector<std::shared_ptr<ZqVideoCamera>> mCameras;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> mAdded;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> mRemoved;
  std::vector<std::unique_ptr<ZqVideoCameraDiscoverer>> mDiscoverers;
  std::vector<ZqScopedConnection> mConnections;
  std::mutex mStartStopMutex;
  bool mStarted = false;
};

namespace {

std::mutex gInstanceMutex;
// Weak, so this global does not keep discovery running once the last user lets go.
std::weak_ptr<ZqVideoCameraDiscovery> gInstance;

}  // namespace

// The two flags count only when a new instance is made. If a first caller passes (true, false) and
// still holds the result, a second caller passing (false, true) gets that same network-only
// instance.
std::shared_ptr<ZqVideoCameraDiscovery> ZqVideoCameraDiscovery::GetVideoCameraDiscovery(bool discoverNetwork,
                                                                                        bool discoverUsb) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  std::shared_ptr<ZqVideoCameraDiscovery> discovery = gInstance.lock();
  if (!discovery) {
    discovery = std::make_shared<ZqVideoCameraDiscovery>(discoverNetwork, discoverUsb);
    gInstance = discovery;
  }
  // Does nothing on an instance that is already started.
  discovery->Start();
  return discovery;
}

// Returns null when nobody holds an instance, and neither creates nor starts one.
std::shared_ptr<ZqVideoCameraDiscovery> ZqVideoCameraDiscovery::GetVideoCameraDiscoveryIfExists() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance.lock();
}

ZqVideoCameraDiscovery::ZqVideoCameraDiscovery(bool discoverNetwork, bool discoverUsb)
    : mImpl(std::make_shared<ZqVideoCameraDiscoveryImpl>(discoverNetwork, discoverUsb)) {}

ZqVideoCameraDiscovery::~ZqVideoCameraDiscovery() = default;

std::vector<std::shared_ptr<ZqVideoCamera>> ZqVideoCameraDiscovery::GetVideoCameras() const {
  return mImpl->GetCameras();
}

std::vector<ZqScopedConnection> ZqVideoCameraDiscovery::ConnectToVideoCamerasChanged(CameraFunction added,
                                                                                     CameraFunction removed,
                                                                                     bool reportExisting) {
  return mImpl->Connect(std::move(added), std::move(removed), reportExisting);
}

void ZqVideoCameraDiscovery::Start() { mImpl->Start(); }
