#pragma once

#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZqDataBlock;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

// One attached USB device: identity, open and close, configurations, interfaces, halts,
// synchronous control, bulk and interrupt transfers, isochronous streaming and per-endpoint
// statistics. Handed out as shared pointers by the USB discovery.
//
// Errors: a device that has left the bus raises ZqUsbDeviceException "Device removed" (code -4)
// from every checked operation; a failed USB call raises ZqUsbDeviceException with the libusb
// error name and code; misuse (not opened, no active configuration, unclaimed interface) raises a
// plain ZqException. Synchronous operations never retry; every timeout is the caller's, in
// milliseconds (0: none).
//
// Threads: identity, IsDisconnected and the statistics may be read from any thread. The owner
// uses the configuration and interface operations from one thread at a time; transfers on
// different endpoints may run at the same time, those of one endpoint from one thread at a time.
class ZqUsbDevice {
 public:
  // The link speed.
  enum class Speed : int { Low = 0, Full = 1, High = 2, Super = 3, SuperPlus = 4, Unknown = 5 };

  // How GetAvailableConfigurations reads: from the cache when it is not empty, or always anew.
  enum class ReadOption : int { Cached = 0, Reread = 1 };

  // What became of one isochronous transfer, for a caller that reports on its streaming.
  struct ZqUsbIsoEvent {
    enum class Kind {
      Completed,       // the transfer came back with `status`; its packets when it completed (0)
      Cancelled,       // the transfer came back cancelled (`status`) and is not resubmitted
      ResubmitFailed,  // a resubmission failed with `error`; `firstFailure` for the first of one return
      DeviceGone,      // a resubmission found the device gone (`error`): not resubmitted any more
      CancelNotFound,  // the teardown's cancel found no transfer in flight
      CancelFailed,    // the teardown's cancel failed with `error`
    };
    struct Packet {
      int32_t status = 0;
      uint32_t length = 0;  // asked for
      uint32_t actualLength = 0;
    };
    Kind kind = Kind::Completed;
    const void* transfer = nullptr;  // names the transfer in reports
    int32_t status = 0;
    int32_t error = 0;
    bool firstFailure = false;
    std::vector<Packet> packets;
  };

  // One asynchronous isochronous transfer and its delivery state. `mutex` guards `callback`,
  // `events`, `done` and `submitted`; the callback runs with it held, so a teardown waits for a
  // delivery in progress. The callback receives the gathered packets (empty pointer when none
  // arrived). `events`, when set (before the first submission), is told what becomes of each
  // return of the transfer, with the mutex held and before the delivery, until the teardown
  // ends.
  struct ZqUsbIsoContext : std::enable_shared_from_this<ZqUsbIsoContext> {
    using EventFunction = std::function<void(const ZqUsbIsoEvent&)>;
    libusb_transfer* transfer = nullptr;
    std::function<bool(std::shared_ptr<ZqDataBlock>)> callback;  // empty once teardown began
    EventFunction events;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;       // the transfer will not be resubmitted any more
    bool submitted = false;  // handed to the USB stack at least once
    int32_t bufferSize = 0;  // packets per transfer x maximum packet size
    // Set when teardown gives up waiting: a transfer left allocated keeps its context alive.
    std::shared_ptr<ZqUsbIsoContext> keepAlive;
    // Owned by the implementation that set the context up.
    std::shared_ptr<void> implementation;
  };

  using IsoCallback = std::function<bool(std::shared_ptr<ZqDataBlock>)>;

  virtual ~ZqUsbDevice() = default;

  // Identity; answered also when closed or removed.
  virtual uint8_t GetBusNumber() = 0;
  virtual uint8_t GetPortNumber() = 0;
  virtual uint8_t GetDeviceAddress() = 0;
  virtual Speed GetDeviceSpeed() = 0;
  virtual DeviceVendorAndProductId GetDeviceDescriptor() = 0;
  virtual uint16_t GetVendorId() = 0;
  virtual uint16_t GetProductId() = 0;

  virtual void Open() = 0;
  virtual bool IsOpen() = 0;
  // Closes the handle (nothing when closed). Claimed interfaces are not released first.
  virtual void Close() = 0;
  // True once the device has left the bus; never cleared.
  virtual bool IsDisconnected() = 0;

  virtual std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption option) = 0;
  // Reads the descriptors first when the cache is empty.
  virtual bool HasConfigurationWithValue(int32_t value) = 0;
  // From the cache only; ZqException "No matching configuration found".
  virtual std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t value) = 0;
  virtual uint8_t GetConfigurationCount() = 0;
  // ZqException "No active configuration. Please set one." when there is none.
  virtual std::shared_ptr<ZqUsbConfig> GetActiveConfig() = 0;
  // Selects the configuration on the device unless it is already active; the given object
  // becomes the active configuration in every case.
  virtual void SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) = 0;
  virtual std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() = 0;
  // ZqException "Interface not found".
  virtual std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) = 0;
  virtual void ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) = 0;
  // Clears `claimed` and resets the alternate setting to 0.
  virtual void ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) = 0;
  virtual void SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface, uint8_t setting) = 0;
  virtual void ClearEndpointHalt(uint8_t endpointAddress) = 0;
  // Clears the halt of every endpoint of the interface's current alternate setting, in order;
  // the first failure ends the loop.
  virtual void ClearInterfaceHalts(int32_t interfaceNumber) = 0;

  // Synchronous transfers. `transferred` receives the byte count; a short transfer is not an
  // error. A bulk or interrupt transfer that times out after some bytes returns that count.
  virtual void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                               unsigned char* data, uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) = 0;
  virtual void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                               std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) = 0;
  virtual void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                            uint32_t timeoutMs) = 0;
  virtual void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                            uint32_t timeoutMs) = 0;
  virtual void InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) = 0;
  virtual void InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                                 uint32_t timeoutMs) = 0;

  // Isochronous streaming: set up a context per transfer to keep in flight, submit each with
  // IsoTransfer; completed transfers deliver their packets to the callback (on the thread that
  // handles the device's USB events) and are resubmitted until TeardownIsoTransfer. Every
  // context must be torn down before its last reference goes.
  virtual std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t endpoint, ZqUsbIsoEndpointConfig config,
                                                            uint32_t timeoutMs, IsoCallback callback) = 0;
  virtual void TeardownIsoTransfer(ZqUsbIsoContext& context) = 0;
  virtual void IsoTransfer(ZqUsbIsoContext& context) = 0;
  virtual uint16_t GetMaxIsoPacketSize(uint8_t endpointAddress) = 0;

  // Snapshot of the counters of every endpoint used so far: OUT 0x00-0x0F, then IN 0x80-0x8F.
  virtual std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() = 0;

  // For code that drives libusb itself; null where there is none (closed, or not a libusb device).
  virtual libusb_device* GetDevice() = 0;
  virtual libusb_device_handle* GetDeviceHandle() = 0;
};
