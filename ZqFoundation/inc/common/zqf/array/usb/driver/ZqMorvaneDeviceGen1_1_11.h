#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_10.h>

// The driver generation for array firmware that reports API 1.11: the I2C devices behind the FPGA
// also over the data endpoint, which reads and writes take while the data interface is claimed
// (asked on every call).
class ZqMorvaneDeviceGen1_1_11 : public ZqMorvaneDeviceGen1_1_10 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_11(std::shared_ptr<ZqUsbDevice> usbDevice);

  // The data-endpoint form while the data interface is claimed, else the control-endpoint form.
  std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDevice(uint16_t transaction, uint16_t part, uint16_t instance,
                                                      uint16_t address, MvDeviceAddressSize addressSize,
                                                      MvDeviceBytesPerAddress bytesPerAddress,
                                                      uint16_t length) override;
  // Writes the record as runtime data id 64, then reads the data as runtime data id 66 with the
  // sequence number as offset. Throws MvException "Reading too much data." (-43) above the
  // runtime buffer, before any request, and the runtime-data failures.
  std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDeviceUsingDataEndpoint(uint16_t transaction, uint16_t part,
                                                                       uint16_t instance, uint16_t address,
                                                                       MvDeviceAddressSize addressSize,
                                                                       MvDeviceBytesPerAddress bytesPerAddress,
                                                                       uint16_t length) override;
  // Gated; the data-endpoint form while the data interface is claimed, else the control-endpoint
  // form.
  using ZqMorvaneDeviceGen1_1_10::WriteToFpgaI2cDevice;
  void WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
                            MvDeviceBytesPerAddress bytesPerAddress, std::shared_ptr<const ZqDataBlock> data) override;
  // Writes the record and the data as runtime data id 66, with no wait. Throws MvException
  // "Writing too much data." (-43) when the data exceeds the runtime buffer less the record,
  // before any request; "Writing too much runtime data in one go." (code: the request size)
  // when the data fits that but not the request with its 16-byte header; the other runtime-data
  // failures. A null block writes no data.
  void _WriteToFpgaI2cDeviceUsingDataEndpoint(uint16_t part, uint16_t instance, uint16_t address,
                                              MvDeviceAddressSize addressSize, MvDeviceBytesPerAddress bytesPerAddress,
                                              std::shared_ptr<const ZqDataBlock> data) override;
};
