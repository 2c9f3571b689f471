#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <vector>

// The vendor and product id of a USB device (classified by ZqUsbUtils::IdentifyDeviceClass);
// ordered by vendor, then product.
struct DeviceVendorAndProductId {
  uint16_t vendorId = 0;
  uint16_t productId = 0;

  bool operator==(const DeviceVendorAndProductId&) const = default;
  auto operator<=>(const DeviceVendorAndProductId&) const = default;
};

// One endpoint of one alternate setting, as its descriptor gives it.
struct ZqUsbEndpoint {
  uint8_t address = 0;         // bEndpointAddress
  bool directionIn = false;    // bit 7 of the address
  uint16_t maxPacketSize = 0;  // wMaxPacketSize exactly as in the descriptor
  uint8_t interval = 0;        // bInterval
  int32_t extraLength = 0;     // bytes of further descriptors after the endpoint descriptor

  bool operator==(const ZqUsbEndpoint&) const = default;
};

// One interface of a configuration. `number` is its position in the configuration's interface
// list and is what libusb is given when it is claimed, released or switched.
class ZqUsbInterface {
 public:
  virtual ~ZqUsbInterface() = default;

  uint8_t number = 0;
  uint8_t alternateSettingCount = 0;
  uint8_t alternateSetting = 0;  // currently selected
  // One endpoint list per alternate setting, in descriptor order.
  std::vector<std::vector<ZqUsbEndpoint>> endpoints;
  bool claimed = false;
};

// One configuration: its bConfigurationValue and its interfaces in descriptor order.
struct ZqUsbConfig {
  uint8_t value = 0;
  std::vector<std::shared_ptr<ZqUsbInterface>> interfaces;
};

// Traffic counters of one endpoint. Isochronous traffic is not counted. Copies are snapshots.
struct ZqUsbEndpointStatistics {
  uint8_t endpointAddress = 0;
  bool endpointDirectionIn = false;
  // Transfers that completed without error (a bulk or interrupt transfer cut short by its
  // time-out after some bytes counts here), the bytes they moved, and transfers that failed.
  std::atomic<uint64_t> transferCount{0};
  std::atomic<uint64_t> byteCount{0};
  std::atomic<uint64_t> errorCount{0};

  ZqUsbEndpointStatistics() = default;
  explicit ZqUsbEndpointStatistics(uint8_t address)
      : endpointAddress(address), endpointDirectionIn((address & 0x80) != 0) {}
  ZqUsbEndpointStatistics(const ZqUsbEndpointStatistics& other) { *this = other; }
  ZqUsbEndpointStatistics& operator=(const ZqUsbEndpointStatistics& other) {
    endpointAddress = other.endpointAddress;
    endpointDirectionIn = other.endpointDirectionIn;
    transferCount = other.transferCount.load();
    byteCount = other.byteCount.load();
    errorCount = other.errorCount.load();
    return *this;
  }
};

// The shape of isochronous streaming on one endpoint: one transfer carries
// microFrames x frameCount packets; `transfers` is how many the caller keeps in flight.
struct ZqUsbIsoEndpointConfig {
  uint8_t microFrames = 0;
  uint8_t frameCount = 0;
  uint8_t transfers = 0;
  uint8_t reserved = 0;  // carried, not used by the USB layer

  bool operator==(const ZqUsbIsoEndpointConfig&) const = default;
};
