#pragma once

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "usb/access/ZqSimulatedUsbBus.h"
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
