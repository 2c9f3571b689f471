#pragma once

#include <libusb.h>

#include <memory>

// The libusb calls the USB layer makes, one virtual per call, so that tests put a fake libusb in
// its place. Real() forwards each to libusb unchanged.
class ZqLibUsbApi {
 public:
  virtual ~ZqLibUsbApi() = default;

  static std::shared_ptr<ZqLibUsbApi> Real();

  virtual int Init(libusb_context** context) = 0;
  virtual void Exit(libusb_context* context) = 0;

  virtual uint8_t GetBusNumber(libusb_device* device) = 0;
  virtual uint8_t GetPortNumber(libusb_device* device) = 0;
  virtual uint8_t GetDeviceAddress(libusb_device* device) = 0;
  virtual int GetDeviceSpeed(libusb_device* device) = 0;
  virtual int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) = 0;
  virtual libusb_device* RefDevice(libusb_device* device) = 0;
  virtual void UnrefDevice(libusb_device* device) = 0;
  virtual ssize_t GetDeviceList(libusb_context* context, libusb_device*** list) = 0;
  virtual void FreeDeviceList(libusb_device** list, int unrefDevices) = 0;

  virtual int Open(libusb_device* device, libusb_device_handle** handle) = 0;
  virtual void Close(libusb_device_handle* handle) = 0;
  virtual int SetAutoDetachKernelDriver(libusb_device_handle* handle, int enable) = 0;
  virtual int GetConfiguration(libusb_device_handle* handle, int* value) = 0;
  virtual int GetConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** config) = 0;
  virtual void FreeConfigDescriptor(libusb_config_descriptor* config) = 0;
  virtual int SetConfiguration(libusb_device_handle* handle, int value) = 0;
  virtual int ClaimInterface(libusb_device_handle* handle, int number) = 0;
  virtual int ReleaseInterface(libusb_device_handle* handle, int number) = 0;
  virtual int SetInterfaceAltSetting(libusb_device_handle* handle, int number, int setting) = 0;
  virtual int ClearHalt(libusb_device_handle* handle, unsigned char endpoint) = 0;

  virtual int ControlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) = 0;
  virtual int BulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                           int* transferred, unsigned int timeoutMs) = 0;
  virtual int InterruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                                int* transferred, unsigned int timeoutMs) = 0;

  virtual int GetMaxIsoPacketSize(libusb_device* device, unsigned char endpoint) = 0;
  virtual libusb_transfer* AllocTransfer(int isoPackets) = 0;
  virtual void FreeTransfer(libusb_transfer* transfer) = 0;
  virtual int SubmitTransfer(libusb_transfer* transfer) = 0;
  virtual int CancelTransfer(libusb_transfer* transfer) = 0;

  virtual int HotplugRegisterCallback(libusb_context* context, int events, int flags, int vendorId, int productId,
                                      int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                                      libusb_hotplug_callback_handle* handle) = 0;
  virtual void HotplugDeregisterCallback(libusb_context* context, libusb_hotplug_callback_handle handle) = 0;
  virtual int HandleEventsTimeout(libusb_context* context, timeval* timeout) = 0;

  // Pure: the name of a libusb error code.
  static const char* ErrorName(int code) { return libusb_error_name(code); }
};
