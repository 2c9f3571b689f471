#pragma once

#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/usb/access/ZqUsbBus.h>

#include "usb/access/ZqSimulatedUsbDevice.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A simulated USB bus in place of libusb hot plug: the hot-plug source of the USB array
// discovery (HotPlug), and of every ZqUsbDiscovery under a ZqScopedUsbBusOverride of it, over simulated devices that
// the test attaches and detaches. As the libusb discovery does, a source reports the devices attached when it starts
// and then every attachment and detachment; deliveries run on a work queue of the Internal pool, at most the source's
// concurrency at a time, begun in the order of the events. A source that goes reports a
// departure for every device it announced that is still attached, then waits for the deliveries
// in progress. Devices may attach and detach devices from within a delivery (a controller that
// reboots).
class ZqSimulatedUsbBus : public ZqUsbBus {
 public:
  using DeviceFunction = ZqUsbBus::Handler;
  using HotPlugSourceFactory =
      std::function<std::unique_ptr<ZqUsbHotPlugSource>(DeviceFunction, DeviceFunction, size_t)>;

  ZqSimulatedUsbBus() = default;
  ZqSimulatedUsbBus(const ZqSimulatedUsbBus&) = delete;
  ZqSimulatedUsbBus& operator=(const ZqSimulatedUsbBus&) = delete;

  // The factory for ZqUsbMicrophoneArrayDiscovery::Environment; the bus outlives its sources.
  HotPlugSourceFactory HotPlug() {
    return [this](DeviceFunction added, DeviceFunction removed, size_t maxConcurrency) {
      return StartHotPlug(std::move(added), std::move(removed), maxConcurrency);
    };
  }

  // ZqUsbBus: what ZqUsbDiscovery follows under a ZqScopedUsbBusOverride of this bus.
  std::unique_ptr<ZqUsbHotPlugSource> StartHotPlug(DeviceFunction added, DeviceFunction removed,
                                                   size_t maxConcurrency) override {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mRefusal) throw std::runtime_error(*mRefusal);
    auto source = std::make_unique<Source>(*this, std::move(added), std::move(removed), maxConcurrency);
    mSource = source.get();
    mMaxConcurrency = std::max(mMaxConcurrency, maxConcurrency);
    ++mSources;
    for (const auto& device : mAttached) mSource->Arrive(device);
    return source;
  }
  std::vector<std::shared_ptr<ZqUsbDevice>> AttachedDevices() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mAttached.begin(), mAttached.end()};
  }

  // Sources made from now on fail with std::runtime_error `reason`, as on a machine without USB.
  void RefuseSources(std::string reason) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefusal = std::move(reason);
  }

  void Attach(std::shared_ptr<ZqSimulatedUsbDevice> device) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached.push_back(device);
    if (mSource) mSource->Arrive(device);
  }

  // The device leaves the bus (its IsDisconnected turns true) and its departure is reported.
  void Detach(const ZqSimulatedUsbDevice& device) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found =
        std::find_if(mAttached.begin(), mAttached.end(), [&](const auto& d) { return d.get() == &device; });
    if (found == mAttached.end()) return;
    std::shared_ptr<ZqSimulatedUsbDevice> leaving = *found;
    mAttached.erase(found);
    leaving->Unplug();
    if (mSource) mSource->Leave(leaving);
  }

  // Deliveries queued and not begun; begun and not ended.
  size_t Queued() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mQueued;
  }
  size_t Running() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunning;
  }
  // Sources made so far, and the largest concurrency one was made with.
  size_t SourcesMade() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  size_t MaxConcurrency() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMaxConcurrency;
  }

 private:
  // One hot-plug source; its members other than the queue are guarded by the bus's mutex.
  class Source : public ZqUsbHotPlugSource {
   public:
    Source(ZqSimulatedUsbBus& bus, DeviceFunction added, DeviceFunction removed, size_t maxConcurrency)
        : mBus(bus),
          mAdded(std::move(added)),
          mRemoved(std::move(removed)),
          mQueue(ZqThreadPoolSingleton::GetInstance()
                     .GetThreadPool(ZqThreadPoolType::Internal)
                     .CreateQueue("SimulatedUsbBus", static_cast<int>(maxConcurrency))) {}

    ~Source() override {
      {
        std::lock_guard<std::mutex> lock(mBus.mMutex);
        if (mBus.mSource == this) mBus.mSource = nullptr;
        for (const auto& device : std::vector<std::shared_ptr<ZqSimulatedUsbDevice>>(mKnown)) Leave(device);
      }
      mQueue.reset();  // waits for the deliveries
    }

    // Both under the bus's mutex.
    void Arrive(const std::shared_ptr<ZqSimulatedUsbDevice>& device) {
      mKnown.push_back(device);
      Deliver(mAdded, device);
    }
    void Leave(const std::shared_ptr<ZqSimulatedUsbDevice>& device) {
      const auto found = std::find(mKnown.begin(), mKnown.end(), device);
      if (found == mKnown.end()) return;
      mKnown.erase(found);
      Deliver(mRemoved, device);
    }

   private:
    void Deliver(const DeviceFunction& handler, std::shared_ptr<ZqUsbDevice> device) {
      ++mBus.mQueued;
      ZqSimulatedUsbBus& bus = mBus;
      mQueue->EmplaceWork([&bus, handler, device] {
        {
          std::lock_guard<std::mutex> lock(bus.mMutex);
          --bus.mQueued;
          ++bus.mRunning;
        }
        try {
          handler(device);
        } catch (...) {
          // The discovery's handlers catch what they log; nothing else may end a worker.
        }
        std::lock_guard<std::mutex> lock(bus.mMutex);
        --bus.mRunning;
      });
    }

    ZqSimulatedUsbBus& mBus;
    DeviceFunction mAdded;
    DeviceFunction mRemoved;
    std::vector<std::shared_ptr<ZqSimulatedUsbDevice>> mKnown;
    std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
  };

  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<ZqSimulatedUsbDevice>> mAttached;
  Source* mSource = nullptr;
  std::optional<std::string> mRefusal;
  size_t mQueued = 0;
  size_t mRunning = 0;
  size_t mSources = 0;
  size_t mMaxConcurrency = 0;
};
