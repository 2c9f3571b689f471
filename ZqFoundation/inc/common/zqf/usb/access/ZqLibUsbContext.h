#pragma once

#include <memory>

struct libusb_context;
class ZqLibUsbApi;

// Owner of one libusb context. Always held shared: the discovery that made it and every device
// made from it hold it, so the context outlives its devices.
class ZqLibUsbContext {
 public:
  // libusb_init on the real libusb; a failure raises std::runtime_error with the libusb error
  // name of the code.
  ZqLibUsbContext();
  // The same through the given libusb calls (tests give a fake).
  explicit ZqLibUsbContext(std::shared_ptr<ZqLibUsbApi> api);
  // libusb_exit.
  ~ZqLibUsbContext();

  ZqLibUsbContext(const ZqLibUsbContext&) = delete;
  ZqLibUsbContext& operator=(const ZqLibUsbContext&) = delete;

  libusb_context* Get() const { return context_; }
  ZqLibUsbApi& Api() const { return *api_; }
  const std::shared_ptr<ZqLibUsbApi>& ApiPointer() const { return api_; }

 private:
  std::shared_ptr<ZqLibUsbApi> api_;
  libusb_context* context_ = nullptr;
};
