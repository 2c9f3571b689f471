#pragma once

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "usb/access/ZqSimulatedUsbDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A simulated USB bus in place of libusb hot plug: the hot-plug source of the USB array
// discovery (HotPlug) over simulated devices that the test attaches and detaches. As the libusb
// discovery does, a source reports the devices attached when it starts and then every attachment
// and detachment; deliveries run on a work queue of the Internal pool, at most the source's
// concurrency at a time, begun in the order of the events. A source that goes reports a
// departure for every device it announced that is still attached, then waits for the deliveries
// in progress. Devices may attach and detach devices from within a delivery (a controller that
// reboots).
class ZqSimulatedUsbBus {
 public:
  using DeviceFunction = ZqUsbMicrophoneArrayDiscovery::DeviceFunction;

  ZqSimulatedUsbBus() = default;
  ZqSimulatedUsbBus(const ZqSimulatedUsbBus&) = delete;
  ZqSimulatedUsbBus& operator=(const ZqSimulatedUsbBus&) = delete;

  // The factory for ZqUsbMicrophoneArrayDiscovery::Environment; the bus outlives its sources.
  ZqUsbMicrophoneArrayDiscovery::HotPlugSourceFactory HotPlug() {
    return [this](DeviceFunction added, DeviceFunction removed,
                  size_t maxConcurrency) -> std::unique_ptr<ZqUsbMicrophoneArrayDiscovery::HotPlugSource> {
      std::unique_lock<std::mutex> lock(mMutex);
      if (mRefusal) throw std::runtime_error(*mRefusal);
      auto source = std::make_unique<Source>(*this, std::move(added), std::move(removed), maxConcurrency);
      mSource = source.get();
      mMaxConcurrency = std::max(mMaxConcurrency, maxConcurrency);
      ++mSources;
      for (const auto& device : mAttached) mSource->Arrive(device);
      return source;
    };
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
  class Source : public ZqUsbMicrophoneArrayDiscovery::HotPlugSource {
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

// A Cypress FX3 controller in its ROM boot loader (vendor 0x04B4, product 0x00F3) on a simulated
// bus. RAM writes (0x40/0xA0, wValue and wIndex the halves of the address) land in its RAM; the
// start request (no data) records the entry address, takes the loader off the bus and attaches
// the device it boots into, as a booted controller comes back.
class ZqSimulatedBootLoader : public ZqSimulatedUsbDevice {
 public:
  static Identity BootLoaderIdentity() {
    Identity identity;
    identity.bus = 2;
    identity.port = 1;
    identity.address = 7;
    identity.ids = {0x04B4, 0x00F3};
    return identity;
  }

  ZqSimulatedBootLoader(ZqSimulatedUsbBus& bus, std::shared_ptr<ZqSimulatedUsbDevice> bootsInto,
                        Identity identity = BootLoaderIdentity())
      : ZqSimulatedUsbDevice(identity), mBus(bus), mBootsInto(std::move(bootsInto)) {
    SetControlHandler([this](const ControlRequest& r, unsigned char* data) {
      if (r.requestType != 0x40 || r.request != 0xA0) return static_cast<int>(LIBUSB_ERROR_PIPE);
      const uint32_t target = (static_cast<uint32_t>(r.index) << 16) | r.value;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        for (uint16_t i = 0; i < r.length; ++i) mRam[target + i] = data[i];
        if (r.length == 0) mEntry = target;
      }
      if (r.length == 0) {
        mBus.Detach(*this);
        if (mBootsInto) mBus.Attach(mBootsInto);
      }
      return static_cast<int>(r.length);
    });
  }

  std::map<uint32_t, uint8_t> Ram() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRam;
  }
  // The entry address of the start request, once it came.
  std::optional<uint32_t> Entry() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntry;
  }

 private:
  ZqSimulatedUsbBus& mBus;
  std::shared_ptr<ZqSimulatedUsbDevice> mBootsInto;
  mutable std::mutex mMutex;
  std::map<uint32_t, uint8_t> mRam;
  std::optional<uint32_t> mEntry;
};
