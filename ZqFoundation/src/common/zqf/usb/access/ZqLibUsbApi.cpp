#include <zqf/usb/access/internal/ZqLibUsbApi.h>

namespace {

class RealLibUsb final : public ZqLibUsbApi {
 public:
  int Init(libusb_context** context) override { return libusb_init(context); }
  void Exit(libusb_context* context) override { libusb_exit(context); }
  uint8_t GetBusNumber(libusb_device* device) override { return libusb_get_bus_number(device); }
  uint8_t GetPortNumber(libusb_device* device) override { return libusb_get_port_number(device); }
  uint8_t GetDeviceAddress(libusb_device* device) override { return libusb_get_device_address(device); }
  int GetDeviceSpeed(libusb_device* device) override { return libusb_get_device_speed(device); }
  int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
    return libusb_get_device_descriptor(device, descriptor);
  }
  libusb_device* RefDevice(libusb_device* device) override { return libusb_ref_device(device); }
  void UnrefDevice(libusb_device* device) override { libusb_unref_device(device); }
  ssize_t GetDeviceList(libusb_context* context, libusb_device*** list) override {
    return libusb_get_device_list(context, list);
  }
  void FreeDeviceList(libusb_device** list, int unrefDevices) override { libusb_free_device_list(list, unrefDevices); }
  int Open(libusb_device* device, libusb_device_handle** handle) override { return libusb_open(device, handle); }
  void Close(libusb_device_handle* handle) override { libusb_close(handle); }
  int SetAutoDetachKernelDriver(libusb_device_handle* handle, int enable) override {
    return libusb_set_auto_detach_kernel_driver(handle, enable);
  }
  int GetConfiguration(libusb_device_handle* handle, int* value) override {
    return libusb_get_configuration(handle, value);
  }
  int GetConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** config) override {
    return libusb_get_config_descriptor(device, index, config);
  }
  void FreeConfigDescriptor(libusb_config_descriptor* config) override { libusb_free_config_descriptor(config); }
  int SetConfiguration(libusb_device_handle* handle, int value) override {
    return libusb_set_configuration(handle, value);
  }
  int ClaimInterface(libusb_device_handle* handle, int number) override {
    return libusb_claim_interface(handle, number);
  }
  int ReleaseInterface(libusb_device_handle* handle, int number) override {
    return libusb_release_interface(handle, number);
  }
  int SetInterfaceAltSetting(libusb_device_handle* handle, int number, int setting) override {
    return libusb_set_interface_alt_setting(handle, number, setting);
  }
  int ClearHalt(libusb_device_handle* handle, unsigned char endpoint) override {
    return libusb_clear_halt(handle, endpoint);
  }
  int ControlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) override {
    return libusb_control_transfer(handle, requestType, request, value, index, data, length, timeoutMs);
  }
  int BulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                   int* transferred, unsigned int timeoutMs) override {
    return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
  }
  int InterruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                        int* transferred, unsigned int timeoutMs) override {
    return libusb_interrupt_transfer(handle, endpoint, data, length, transferred, timeoutMs);
  }
  int GetMaxIsoPacketSize(libusb_device* device, unsigned char endpoint) override {
    return libusb_get_max_iso_packet_size(device, endpoint);
  }
  libusb_transfer* AllocTransfer(int isoPackets) override { return libusb_alloc_transfer(isoPackets); }
  void FreeTransfer(libusb_transfer* transfer) override { libusb_free_transfer(transfer); }
  int SubmitTransfer(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
  int CancelTransfer(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
  int HotplugRegisterCallback(libusb_context* context, int events, int flags, int vendorId, int productId,
                              int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                              libusb_hotplug_callback_handle* handle) override {
    return libusb_hotplug_register_callback(context, events, flags, vendorId, productId, deviceClass, callback,
                                            userData, handle);
  }
  void HotplugDeregisterCallback(libusb_context* context, libusb_hotplug_callback_handle handle) override {
    libusb_hotplug_deregister_callback(context, handle);
  }
  int HandleEventsTimeout(libusb_context* context, timeval* timeout) override {
    return libusb_handle_events_timeout(context, timeout);
  }
};

}  // namespace

std::shared_ptr<ZqLibUsbApi> ZqLibUsbApi::Real() {
  static const std::shared_ptr<ZqLibUsbApi> real = std::make_shared<RealLibUsb>();
  return real;
}
