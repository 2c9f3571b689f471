/*
 * Keeps a live list of microphone arrays, fed by one discovery source per registered driver, and
 * tells listeners about changes. GetMicrophoneArrayDiscovery hands out one shared instance and
 * starts it; sources then report into ArrayAdded and ArrayRemoved, which update the list and emit
 * a signal. Two mutexes divide the work: mStartStopMutex serialises starting and stopping, while
 * mMutex guards the list. The split lets sources report arrays while a start or stop is in
 * progress.
 */
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscoverySource.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <exception>
#include <mutex>

class ZqMicrophoneArrayDiscoveryImpl {
 public:
  using ArrayFunction = ZqMicrophoneArrayDiscovery::ArrayFunction;

  // The drivers are read once, so a later change to the driver list doesn't reach an existing
  // instance.
  explicit ZqMicrophoneArrayDiscoveryImpl(bool timingEnabled) {
    for (const auto& driver : ZqMicrophoneArrayDrivers::Get()) {
      mSources.push_back(driver->CreateDiscovery(timingEnabled));
    }
  }

  ~ZqMicrophoneArrayDiscoveryImpl() {
    // An exception leaving a destructor would end the program, so a failure to stop is logged
    // instead.
    try {
      Stop();
    } catch (const std::exception& e) {
      ZqPrintError("%s caught error in dtor: %s", "ZqMicrophoneArrayDiscoveryImpl::~ZqMicrophoneArrayDiscoveryImpl()",
                   e.what());
    }
    mConnections.clear();
    // The USB discovery goes before the network discovery.
    while (!mSources.empty()) {
      mSources.pop_back();
    }
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mStartStopMutex);
    if (mStarted) {
      return;
    }
    // Returns without setting mStarted, so a later Start tests for the server process again.
    if (ZqPlatform::GetInstance()->ServerProcessAlreadyPresent()) {
      return;
    }
    try {
      // All sources are connected before any is started, so an array found by the first source at
      // once isn't lost.
      for (auto& source : mSources) {
        auto connections = source->ConnectToArraysChanged(
            [this](std::shared_ptr<ZqMicrophoneArray> array) { ArrayAdded(std::move(array)); },
            [this](std::shared_ptr<ZqMicrophoneArray> array) { ArrayRemoved(std::move(array)); });
        mConnections.insert(mConnections.end(), connections.begin(), connections.end());
      }
      for (auto& source : mSources) {
        source->Start();
      }
    } catch (...) {
      // Leave nothing running, so that the next request starts from scratch.
      StopSources();
      throw;
    }
    mStarted = true;
  }

  // Does nothing unless started, so repeated calls and the one from the destructor are harmless.
  // Start can be called again afterwards.
  void Stop() {
    std::lock_guard<std::mutex> lock(mStartStopMutex);
    if (!mStarted) {
      return;
    }
    StopSources();
    mStarted = false;
  }

  std::vector<std::shared_ptr<ZqMicrophoneArray>> GetArrays() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mArrays;
  }

  std::vector<ZqScopedConnection> Connect(ArrayFunction added, ArrayFunction removed, bool announceExisting) {
    std::vector<std::shared_ptr<ZqMicrophoneArray>> present;
    std::vector<ZqScopedConnection> connections;
    {
      // Connecting and copying the list under one lock leaves no gap: an array stored after the
      // snapshot is signalled once this connection exists.
      std::lock_guard<std::mutex> lock(mMutex);
      // Passes a copy, because the callback is needed again for announcing the present arrays
      // below.
      connections.push_back(ZqScopedConnection::Create(mAdded.connect(added)));
      connections.push_back(ZqScopedConnection::Create(mRemoved.connect(std::move(removed))));
      if (!announceExisting) {
        return connections;
      }
      present = mArrays;
    }
    // Arrays already present are announced from a pool thread, possibly after this method has
    // returned. The task owns its callback and snapshot, so no lock is held while user code runs.
    // If the callback throws, the remaining arrays of the snapshot aren't announced.
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [added = std::move(added), present = std::move(present)] {
              try {
                for (const auto& array : present) {
                  added(array);
                }
              } catch (const std::exception& e) {
                ZqPrintWarning(
                    "%s : %s",
                    "auto ZqMicrophoneArrayDiscoveryImpl::ConnectToMicrophoneArraysChanged(std::function<void "
                    "(std::shared_ptr<ZqMicrophoneArray>)>, std::function<void "
                    "(std::shared_ptr<ZqMicrophoneArray>)>, bool)::(anonymous class)::operator()() const",
                    e.what());
              }
            },
            std::string());
    return connections;
  }

 private:
  void ArrayAdded(std::shared_ptr<ZqMicrophoneArray> array) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mArrays.push_back(array);
    }
    // Emitted after the lock is released, because a listener that calls GetArrays would otherwise
    // lock the non-recursive mMutex twice.
    mAdded(array);
  }

  void ArrayRemoved(std::shared_ptr<ZqMicrophoneArray> array) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (auto found = std::find(mArrays.begin(), mArrays.end(), array); found != mArrays.end()) {
        mArrays.erase(found);
      }
    }
    // Emitted even if the array wasn't in the list.
    mRemoved(array);
  }

  // The sources have joined their threads once Stop returns, so the list is no longer written.
  void StopSources() {
    // mMutex mustn't be held here: a source thread waiting for it in ArrayAdded could never be
    // joined.
    for (auto& source : mSources) {
      source->Stop();
    }
    mConnections.clear();
    std::lock_guard<std::mutex> lock(mMutex);
    // Empties the list without emitting mRemoved for the arrays dropped here.
    mArrays.clear();
  }

  mutable std::mutex mMutex;  // the array list and the connect-and-snapshot step
  std::vector<std::shared_ptr<ZqMicrophoneArray>> mArrays;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mAdded;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mRemoved;
  std::vector<std::unique_ptr<ZqMicrophoneArrayDiscoverySource>> mSources;  // network first, then USB
  std::vector<ZqScopedConnection> mConnections;
  std::mutex mStartStopMutex;
  bool mStarted = false;
};

namespace {

std::mutex gInstanceMutex;
// Weak, so the discovery lives only as long as its users hold it, and the next request after that
// builds a new one.
std::weak_ptr<ZqMicrophoneArrayDiscovery> gInstance;

}  // namespace

std::shared_ptr<ZqMicrophoneArrayDiscovery> ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(
    bool timingEnabled) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery = gInstance.lock();
  if (discovery) {
    if (!timingEnabled) {
      // timingEnabled counts only for the call that creates the instance.
      ZqPrintWarning("Ignoring parameter to disable timing algorithm");
    }
  } else {
    discovery = std::make_shared<ZqMicrophoneArrayDiscovery>(timingEnabled);
    gInstance = discovery;
  }
  // Runs for an existing instance too, which restarts one that was halted by StopDiscovery.
  discovery->Start();
  return discovery;
}

ZqMicrophoneArrayDiscovery::ZqMicrophoneArrayDiscovery(bool timingEnabled)
    : mImpl(std::make_shared<ZqMicrophoneArrayDiscoveryImpl>(timingEnabled)) {}

ZqMicrophoneArrayDiscovery::~ZqMicrophoneArrayDiscovery() = default;

std::vector<std::shared_ptr<ZqMicrophoneArray>> ZqMicrophoneArrayDiscovery::GetMicrophoneArrays() const {
  return mImpl->GetArrays();
}

std::vector<ZqScopedConnection> ZqMicrophoneArrayDiscovery::ConnectToMicrophoneArraysChanged(ArrayFunction added,
                                                                                             ArrayFunction removed,
                                                                                             bool announceExisting) {
  return mImpl->Connect(std::move(added), std::move(removed), announceExisting);
}

void ZqMicrophoneArrayDiscovery::StopDiscovery() { mImpl->Stop(); }

void ZqMicrophoneArrayDiscovery::Start() { mImpl->Start(); }
