#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ZqLibUsbContext;
struct libusb_config_descriptor;

// ZqUsbDevice on libusb-1.0. Made by the discovery (or its listing) from a libusb device, which it
// references for its whole life. Isochronous completions run on the thread that handles the
// context's events (the discovery's event thread).
class ZqLibUsbDevice : public ZqUsbDevice {
 public:
  // How a failed libusb call is handled: `onError` receives the code (an exception it raises
  // replaces the generic one), then the generic ZqLibUsbDeviceException is raised when `raise`.
  struct ErrorOption {
    std::function<void(int)> onError = [](int) {};
    bool raise = true;
  };

  ZqLibUsbDevice(libusb_device* device, std::shared_ptr<ZqLibUsbContext> context);
  // Closes the handle if one is held, then releases the libusb device and the context.
  ~ZqLibUsbDevice() override;

  ZqLibUsbDevice(const ZqLibUsbDevice&) = delete;
  ZqLibUsbDevice& operator=(const ZqLibUsbDevice&) = delete;

  // The device has left the bus: checked operations raise "Device removed" from now on.
  void MarkAsRemoved();

  uint8_t GetBusNumber() override;
  uint8_t GetPortNumber() override;
  uint8_t GetDeviceAddress() override;
  Speed GetDeviceSpeed() override;
  DeviceVendorAndProductId GetDeviceDescriptor() override;
  uint16_t GetVendorId() override;
  uint16_t GetProductId() override;

  // Also asks libusb to detach kernel drivers from interfaces this object claims.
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
  // A transfer that was never submitted is freed at once; one in flight is cancelled and freed
  // once libusb confirms, or left allocated (logged) when that takes more than 2 s.
  void TeardownIsoTransfer(ZqUsbIsoContext& context) override;
  void IsoTransfer(ZqUsbIsoContext& context) override;
  uint16_t GetMaxIsoPacketSize(uint8_t endpointAddress) override;

  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override;

  libusb_device* GetDevice() override { return device_; }
  libusb_device_handle* GetDeviceHandle() override { return handle_; }

  // The libusb completion routine of the isochronous transfers (user_data: the context). Lets no
  // exception out: a failing callback is logged and the transfer resubmitted; any other error is
  // logged and ends the transfer, so a teardown does not wait for it.
  static void OnIsoTransferCompleted(libusb_transfer* transfer);

 private:
  void CheckRemoved() const;
  void CheckOpen() const;
  // Status calls succeed with 0, count calls with any value of 0 or more.
  void CheckStatus(int result);
  void CheckStatus(int result, const ErrorOption& option);
  void CheckCount(int result);
  void RaiseError(int result, const ErrorOption& option);
  std::shared_ptr<ZqUsbConfig> ConstructConfig(std::shared_ptr<ZqUsbConfig> config,
                                               const libusb_config_descriptor& descriptor);
  ZqUsbEndpointStatistics& GetStatisticsObjectForEndpointWithAddress(uint8_t address);
  void SyncTransfer(bool interrupt, uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                    uint32_t timeoutMs);

  std::atomic<bool> removed_{false};
  std::shared_ptr<ZqLibUsbContext> context_;
  libusb_device* device_;
  libusb_device_handle* handle_ = nullptr;
  std::shared_ptr<ZqUsbConfig> activeConfig_;
  std::vector<std::shared_ptr<ZqUsbConfig>> configCache_;
  std::array<std::shared_ptr<ZqUsbEndpointStatistics>, 32> statistics_;
};
