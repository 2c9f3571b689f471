#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The USB half of a host callback table over a ZqUsbDevice, for the library's tests: each slot
// runs the transfer on the device (control transfers with a 5 s time-out, bulk 1 s, interrupt
// 20 ms) and passes its byte count on as the device moved it, so that a device's short or empty
// transfer reaches the library as it is. A device error becomes the host failure 0x80000000; an
// interrupt read that times out is a success with no byte. Every call is logged.
class ZqTestHalUsbHost {
 public:
  static constexpr uint32_t kFailure = 0x80000000u;

  struct Call {
    std::string slot;
    uint8_t request = 0;  // control transfers; the endpoint of bulk and interrupt transfers
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;
  };

  explicit ZqTestHalUsbHost(std::shared_ptr<ZqUsbDevice> device) : device_(std::move(device)) {}

  // The table with slots 1 to 8 filled; the others NULL.
  libzqhal_callback_functions_t Table() const {
    libzqhal_callback_functions_t table{};
    table.claim_interface = &Claim;
    table.release_interface = &Release;
    table.control_read = &ControlRead;
    table.control_write = &ControlWrite;
    table.bulk_read = &BulkRead;
    table.bulk_write = &BulkWrite;
    table.interrupt_max_packet_size = &InterruptMaxPacketSize;
    table.interrupt_read = &InterruptRead;
    return table;
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // The calls of one slot ("bulk write", "control read", ...).
  std::vector<Call> CallsOf(const std::string& slot) const {
    std::vector<Call> found;
    for (const auto& call : Calls()) {
      if (call.slot == slot) found.push_back(call);
    }
    return found;
  }

  // The slots; their user data is the host (a host of more slots forwards to them).
  static uint32_t Claim(uint8_t number, void* userData) {
    auto& self = Self(userData);
    self.Log({"claim interface", number, 0, 0, 0});
    return Guarded([&] {
      self.device_->ClaimInterface(self.device_->GetInterface(number));
      return 0u;
    });
  }
  static uint32_t Release(uint8_t number, void* userData) {
    auto& self = Self(userData);
    self.Log({"release interface", number, 0, 0, 0});
    if (self.device_->IsDisconnected()) return 0;
    return Guarded([&] {
      self.device_->ReleaseInterface(self.device_->GetInterface(number));
      return 0u;
    });
  }
  static uint32_t ControlRead(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                              uint16_t length, uint16_t* received, void* userData) {
    auto& self = Self(userData);
    self.Log({"control read", request, value, index, length});
    return Guarded([&] {
      int32_t transferred = 0;
      self.device_->ControlTransfer(type, request, value, index, buffer, length, transferred, 5000);
      *received = static_cast<uint16_t>(transferred);
      return 0u;
    });
  }
  static uint32_t ControlWrite(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                               uint16_t length, void* userData) {
    auto& self = Self(userData);
    self.Log({"control write", request, value, index, length});
    return Guarded([&] {
      std::vector<unsigned char> copy(length);
      if (data != nullptr && length > 0) std::memcpy(copy.data(), data, length);
      int32_t transferred = 0;
      self.device_->ControlTransfer(type, request, value, index, data != nullptr ? copy.data() : nullptr, length,
                                    transferred, 5000);
      return transferred == length ? 0u : kFailure;
    });
  }
  static uint32_t BulkRead(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received, void* userData) {
    auto& self = Self(userData);
    self.Log({"bulk read", endpoint, 0, 0, length});
    return Guarded([&] {
      int32_t transferred = 0;
      self.device_->BulkTransfer(endpoint, buffer, static_cast<int32_t>(length), transferred, 1000);
      *received = static_cast<uint32_t>(transferred);
      return 0u;
    });
  }
  static uint32_t BulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* sent, void* userData) {
    auto& self = Self(userData);
    self.Log({"bulk write", endpoint, 0, 0, length});
    return Guarded([&] {
      std::vector<unsigned char> copy(data, data + length);
      int32_t transferred = 0;
      self.device_->BulkTransfer(endpoint, copy.data(), static_cast<int32_t>(length), transferred, 1000);
      *sent = static_cast<uint32_t>(transferred);
      return 0u;
    });
  }
  static uint32_t InterruptMaxPacketSize(uint8_t endpoint, uint16_t* size, void* userData) {
    auto& self = Self(userData);
    self.Log({"interrupt max packet size", endpoint, 0, 0, 0});
    return Guarded([&] {
      *size = self.device_->GetMaxIsoPacketSize(endpoint);
      return 0u;
    });
  }
  static uint32_t InterruptRead(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received,
                                void* userData) {
    auto& self = Self(userData);
    self.Log({"interrupt read", endpoint, 0, 0, length});
    try {
      int32_t transferred = 0;
      self.device_->InterruptTransfer(endpoint, buffer, static_cast<int32_t>(length), transferred, 20);
      *received = static_cast<uint32_t>(transferred);
      return 0;
    } catch (const ZqUsbDeviceException& e) {
      if (e.IsTimeout()) {
        *received = 0;
        return 0;
      }
      return kFailure;
    } catch (const std::exception&) {
      return kFailure;
    }
  }

 private:
  static ZqTestHalUsbHost& Self(void* userData) { return *static_cast<ZqTestHalUsbHost*>(userData); }
  void Log(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  template <typename F>
  static uint32_t Guarded(F&& body) {
    try {
      return body();
    } catch (const std::exception&) {
      return kFailure;
    }
  }

  std::shared_ptr<ZqUsbDevice> device_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};
