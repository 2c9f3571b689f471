#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class ZqSimulatedControllerCard;

// The USB face of a simulated controller card: a device with the card's identity (vendor 0x2E33,
// the card's product; bus 1, port 1, address 2), one configuration (value 1, none active until
// one is set) whose interface 0 has bulk OUT 0x01, bulk IN 0x82 and interrupt IN 0x83 (its
// maximum packet size the card's event packet size), and the card's handlers for every transfer.
// It keeps the device interface's contract as a libusb device does: transfers need the device
// opened, a failed transfer throws ZqLibUsbDeviceException with libusb's name and code of the
// error, and a device that left the bus refuses everything with LIBUSB_ERROR_NO_DEVICE.
//
// An interrupt read waits for an event of the card, as the endpoint of a real card does: it
// returns the event packet of an event raised while it waits, fails with LIBUSB_ERROR_TIMEOUT
// when none came within its time-out (0: no time-out) and with LIBUSB_ERROR_NO_DEVICE when the
// device is unplugged meanwhile.
//
// Faults of the USB layer are injected per transfer (InjectFault), beside the card's own
// (ZqSimulatedControllerCard::InjectFault): short transfers, time-outs, stalls (an endpoint
// other than endpoint 0 stays halted until its halt is cleared) and the device leaving the bus.
// Isochronous transfers are refused with LIBUSB_ERROR_NOT_SUPPORTED.
//
// Threads: every member may be called from any thread. The card must outlive the device.
class ZqSimulatedControllerCardUsbDevice final : public ZqUsbDevice {
 public:
  static constexpr uint8_t kBulkOut = 0x01;
  static constexpr uint8_t kBulkIn = 0x82;
  static constexpr uint8_t kInterruptIn = 0x83;

  enum class FaultKind { ShortTransfer, Timeout, Stall, Removed };
  struct Fault {
    FaultKind kind;
    int endpoint = -1;  // -1: the next transfer on any endpoint; control transfers are 0x00 and 0x80
    int32_t bytes = 0;  // ShortTransfer: bytes moved at most; Timeout: bytes moved before it
    int32_t skip = 0;   // matching transfers let through before the one it hits
  };

  explicit ZqSimulatedControllerCardUsbDevice(ZqSimulatedControllerCard& card);
  ZqSimulatedControllerCardUsbDevice(const ZqSimulatedControllerCardUsbDevice&) = delete;
  ZqSimulatedControllerCardUsbDevice& operator=(const ZqSimulatedControllerCardUsbDevice&) = delete;

  ZqSimulatedControllerCard& Card() const { return card_; }
  void InjectFault(Fault fault);
  // The device leaves the bus: IsDisconnected turns true and interrupt reads waiting end.
  void Unplug();
  // Whether the endpoint stalled and its halt was not cleared since.
  bool IsHalted(uint8_t endpoint) const;
  // Interrupt reads that wait for an event now.
  size_t WaitingInterruptReads() const;

  // ZqUsbDevice
  uint8_t GetBusNumber() override { return 1; }
  uint8_t GetPortNumber() override { return 1; }
  uint8_t GetDeviceAddress() override { return 2; }
  Speed GetDeviceSpeed() override { return Speed::High; }
  DeviceVendorAndProductId GetDeviceDescriptor() override;
  uint16_t GetVendorId() override;
  uint16_t GetProductId() override;
  void Open() override;
  bool IsOpen() override;
  void Close() override;
  bool IsDisconnected() override;
  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption option) override;
  bool HasConfigurationWithValue(int32_t value) override;
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t value) override;
  uint8_t GetConfigurationCount() override;
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override;
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) override;
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override;
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) override;
  void ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) override;
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) override;
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface, uint8_t setting) override;
  void ClearEndpointHalt(uint8_t endpointAddress) override;
  void ClearInterfaceHalts(int32_t interfaceNumber) override;
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data,
                       uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) override;
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override;
  void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                    uint32_t timeoutMs) override;
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                    uint32_t timeoutMs) override;
  void InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) override;
  void InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                         uint32_t timeoutMs) override;
  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t endpoint, ZqUsbIsoEndpointConfig config, uint32_t timeoutMs,
                                                    IsoCallback callback) override;
  void TeardownIsoTransfer(ZqUsbIsoContext& context) override;
  void IsoTransfer(ZqUsbIsoContext& context) override;
  uint16_t GetMaxIsoPacketSize(uint8_t endpointAddress) override;
  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override;
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  void CheckRemoved() const;
  void CheckOpen() const;
  [[noreturn]] void Raise(int code);
  ZqUsbEndpointStatistics& StatisticsLocked(uint8_t address);
  template <typename Run>
  int ApplyFault(uint8_t address, Run&& run, int32_t& partialBytes, ZqUsbEndpointStatistics*& statistics);
  int ReadEvent(unsigned char* data, int32_t length, uint32_t timeoutMs);
  void Transfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred, uint32_t timeoutMs);

  ZqSimulatedControllerCard& card_;
  std::shared_ptr<ZqUsbConfig> offered_;
  std::atomic<bool> removed_{false};
  std::atomic<bool> open_{false};
  std::atomic<size_t> waitingReads_{0};
  mutable std::mutex mutex_;  // the configurations, the faults and the halts
  std::vector<std::shared_ptr<ZqUsbConfig>> cache_;
  std::shared_ptr<ZqUsbConfig> active_;
  int32_t activeValue_ = 0;
  std::deque<Fault> faults_;
  std::set<uint8_t> halted_;
  std::array<std::shared_ptr<ZqUsbEndpointStatistics>, 32> statistics_;
};
