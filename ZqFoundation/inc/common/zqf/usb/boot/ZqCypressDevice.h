#pragma once

#include <memory>

class ZqDataBlock;
class ZqInputStream;
class ZqUsbDevice;
class ZqCypressDeviceImpl;

// A Cypress FX3 USB controller in its ROM boot loader (vendor 0x04B4, product 0x00F3). It takes
// a controller firmware image, writes its records into the controller's RAM with vendor control
// requests on endpoint 0 (0x40/0xA0, wValue and wIndex the low and high halves of the target
// address, at most 2048 bytes and 1000 ms each) and starts it with the same request carrying the
// entry address and no data. The booted controller leaves the bus and comes back as a new device.
//
// The caller opens the USB device before a download and closes it after; no configuration is
// selected and no interface claimed. Copies share the device. One thread at a time.
class ZqCypressDevice {
 public:
  // Throws ZqException "This implementation should only be run with a Cypress FX3 USB device"
  // for any other device.
  explicit ZqCypressDevice(std::shared_ptr<ZqUsbDevice> device);

  // Whether the device is an FX3 boot loader; test with it before constructing.
  static bool IsCypressFx3Device(const std::shared_ptr<ZqUsbDevice>& device);

  std::shared_ptr<ZqUsbDevice> GetUsbDevice() const;

  // The whole image, header included, after its header has been checked
  // (ZqCypressBootImage::ReadImage, with its errors).
  static std::shared_ptr<ZqDataBlock> GetControllerBinaryImage(ZqInputStream& stream);

  // Reads the image and checks all of it (header, records, checksum; the errors of
  // ZqCypressBootImage) before the first request, so a damaged image sends nothing. Then sends
  // every record in order, in pieces of at most 2048 bytes, and the start request. The first
  // failing request ends the download (no retry), with ZqException:
  //   "FX3 RAM write control request returned an unexpected number of bytes (<count>).",
  //   "FX3 RAM write control request libusb error (<code>: <USB error text>).",
  //   "Final write to FX3 RAM returned an unexpected number of bytes (<count>).",
  //   "Final write to FX3 RAM control request libusb error (<code>: <USB error text>).".
  // Other failures of the device (such as "Not opened") pass unchanged.
  void WriteControllerImageToRam(ZqInputStream& stream) const;

 private:
  std::shared_ptr<ZqCypressDeviceImpl> impl_;
};
