/*
 * Stands in for a USB device by keeping an open flag, a queue of replies and a log of requests.
 * Both ControlTransfer overloads end in the raw pointer one, which checks the flag, logs the
 * request and then takes the next reply from the queue. A test calls Script and Open, runs the
 * code under test and reads Requests afterwards. A new Script replaces replies still waiting but
 * keeps the log. The queue and the log have no lock, so transfers must come from one thread at a
 * time.
 */
#pragma once

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/input/usb/ZqUsbDeviceException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A USB device for tests that answers control transfers from a script and records every
// request it was given, data bytes included. Without a scripted reply a request moves all of its
// bytes. Open and closed states are kept ("Not opened" as the real device raises it); every other
// operation fails the test with std::logic_error.
class ZqScriptedUsbDevice : public ZqUsbDevice {
 public:
  // ControlTransfer fills this by position, so the order of the fields must match its initializer.
  struct ControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> data;  // what the host sent (host-to-device requests)
  };

  // The answer to one request: a byte count, or a USB failure (code and text, as libusb gives
  // them: -7 "LIBUSB_ERROR_TIMEOUT", -9 "LIBUSB_ERROR_PIPE", -4 "Device removed").
  struct Reply {
    // Read only when errorCode is 0. A count of 0 is not the same as empty: Moves(0) reports 0
    // bytes, an empty count the full length.
    std::optional<int32_t> transferred;  // empty: the request's length
    int32_t errorCode = 0;
    std::string errorText;
  };

  static Reply Moves(int32_t count) { return Reply{count, 0, {}}; }
  // The code must not be 0, as a reply with code 0 counts as a success and moves the full length.
  static Reply Fails(int32_t code, std::string text) { return Reply{std::nullopt, code, std::move(text)}; }

  explicit ZqScriptedUsbDevice(DeviceVendorAndProductId id) : id_(id) {}

  // Replies for the next requests, in order; after them requests succeed in full.
  void Script(std::vector<Reply> replies) { replies_.assign(replies.begin(), replies.end()); }
  // The reference shows later transfers too, but a reference to a single element may dangle once
  // another request is added.
  const std::vector<ControlRequest>& Requests() const { return requests_; }

  // Two scripted devices report the same bus, port and address, so code that tells devices apart
  // by these sees them as one.
  uint8_t GetBusNumber() override { return 1; }
  uint8_t GetPortNumber() override { return 1; }
  uint8_t GetDeviceAddress() override { return 2; }
  Speed GetDeviceSpeed() override { return Speed::High; }
  DeviceVendorAndProductId GetDeviceDescriptor() override { return id_; }
  uint16_t GetVendorId() override { return id_.vendorId; }
  uint16_t GetProductId() override { return id_.productId; }

  // Open and Close only flip the flag: replies and log outlive a Close, and a reopened device goes
  // on with the next reply.
  void Open() override { open_ = true; }
  bool IsOpen() override { return open_; }
  void Close() override { open_ = false; }
  // Stays false even after a scripted "Device removed" failure.
  bool IsDisconnected() override { return false; }

  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       unsigned char* data, uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) override {
    // Checked first, so a transfer on a closed device is not logged and uses up no reply.
    if (!open_) throw ZqException("Not opened");
    ControlRequest request{bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs, {}};
    // Bit 7 of the request type is the direction: 0x40 sends to the device and its bytes are
    // copied, 0xC0 reads and data stays empty. The copy keeps the bytes after the caller reuses
    // its buffer.
    if (!(bmRequestType & 0x80) && data != nullptr) request.data.assign(data, data + wLength);
    requests_.push_back(std::move(request));
    Reply reply;
    if (!replies_.empty()) {
      reply = replies_.front();
      // Taken off before a failure is thrown, so a retry meets the next reply and not the same
      // failure again.
      replies_.pop_front();
    }
    if (reply.errorCode != 0) {
      transferred = reply.errorCode;
      throw ZqLibUsbDeviceException(reply.errorText, reply.errorCode);
    }
    // With wLength 8, no scripted reply reports 8 and Moves(3) reports 3, a short transfer. Only
    // the count is set; the buffer of a read is left as the caller passed it.
    transferred = reply.transferred.value_or(wLength);
  }
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override {
    // The block's size serves as wLength. data must not be null here, though the raw pointer
    // overload accepts null.
    ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                    static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
  }

  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption) override { Unscripted(); }
  bool HasConfigurationWithValue(int32_t) override { Unscripted(); }
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t) override { Unscripted(); }
  uint8_t GetConfigurationCount() override { Unscripted(); }
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override { Unscripted(); }
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig>) override { Unscripted(); }
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override { Unscripted(); }
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t) override { Unscripted(); }
  void ClaimInterface(std::shared_ptr<ZqUsbInterface>) override { Unscripted(); }
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface>) override { Unscripted(); }
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface>, uint8_t) override { Unscripted(); }
  void ClearEndpointHalt(uint8_t) override { Unscripted(); }
  void ClearInterfaceHalts(int32_t) override { Unscripted(); }
  void BulkTransfer(uint8_t, std::shared_ptr<ZqDataBlock>, int32_t&, uint32_t) override { Unscripted(); }
  void BulkTransfer(uint8_t, unsigned char*, int32_t, int32_t&, uint32_t) override { Unscripted(); }
  void InterruptTransfer(uint8_t, ZqDataBlock&, int32_t&, uint32_t) override { Unscripted(); }
  void InterruptTransfer(uint8_t, unsigned char*, int32_t, int32_t&, uint32_t) override { Unscripted(); }
  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t, ZqUsbIsoEndpointConfig, uint32_t, IsoCallback) override {
    Unscripted();
  }
  void TeardownIsoTransfer(ZqUsbIsoContext&) override { Unscripted(); }
  void IsoTransfer(ZqUsbIsoContext&) override { Unscripted(); }
  uint16_t GetMaxIsoPacketSize(uint8_t) override { Unscripted(); }
  // This and the two getters below answer without throwing; callers get no statistics and null
  // libusb pointers.
  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override { return {}; }
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  // noreturn lets the overrides that have a return type consist of this call alone, without a
  // return statement.
  [[noreturn]] static void Unscripted() { throw std::logic_error("ZqScriptedUsbDevice: operation not scripted"); }

  DeviceVendorAndProductId id_;
  bool open_ = false;
  std::deque<Reply> replies_;
  std::vector<ControlRequest> requests_;
};
