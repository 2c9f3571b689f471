#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>

#include <cstdint>
#include <mutex>

// The driver generation for array firmware that reports API 1.10: the multi-camera toggle and I2C
// devices behind the FPGA over endpoint 0.
//
// An I2C read is a set-up record that names a sequence number, then a fetch of the data by that
// number. The object numbers its reads (the first carries 1, 65535 is followed by 0) and keeps
// each set-up paired with its fetch: reads from several threads are served one at a time, each
// with a number of its own.
class ZqMorvaneDeviceGen1_1_10 : public ZqMorvaneDeviceGen1_1_9 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_10(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Camera toggle. Not gated.
  bool HasSupportForMultiCameraToggle() override;
  // Gated. Writes the task operation of the state to the camera's part and instance: Off 0x50,
  // On 0x51, any other value 0. Throws the task-data failures.
  void ToggleCameraState(uint16_t part, uint16_t instance, MvToggleState state) override;
  // Gated. On when the camera's task data of operation 0x50 holds 1, else Off.
  MvToggleState GetCameraToggleState(uint16_t part, uint16_t instance) override;

  // I2C devices behind the FPGA. Not gated.
  bool SupportsFpgaI2cDeviceReadWrite() override;
  // Gated. Reads `length` bytes from the register `address` of the I2C device at the part and
  // instance (the short form with one byte per address) under the next sequence number, which a
  // failed read uses up too. Throws MvException "Reading zero bytes." (-43) for length 0, and
  // the failures of _ReadFromFpgaI2cDevice.
  std::shared_ptr<ZqDataBlock> ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                                     MvDeviceAddressSize addressSize, uint16_t length) override;
  std::shared_ptr<ZqDataBlock> ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                                     MvDeviceAddressSize addressSize,
                                                     MvDeviceBytesPerAddress bytesPerAddress, uint16_t length) override;
  // Set-up OUT 0xDB (the 12-byte record, 1000 ms), the wait for the device's internal operation,
  // then fetch IN 0xDC (wValue the sequence number, 2000 ms). Throws MvException "Reading too
  // much data." (-43) above 4096 bytes, before any request; "Fpga i2c device read setup control
  // request returned an unexpected number of bytes." and "Fpga i2c device read control request
  // returned an unexpected number of bytes." (code: the count moved); the wait's failure.
  std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDeviceUsingControlEndpoint(uint16_t transaction, uint16_t part,
                                                                          uint16_t instance, uint16_t address,
                                                                          MvDeviceAddressSize addressSize,
                                                                          MvDeviceBytesPerAddress bytesPerAddress,
                                                                          uint16_t length) override;
  // OUT 0xDD with the record and the data (1000 ms), then the wait for the device. Throws
  // MvException "Writing too much data." (-43) above 4084 data bytes, before any request; "Fpga
  // i2c device write control request returned an unexpected number of bytes." (code: the count
  // moved); the wait's failure. A null block writes no data.
  void _WriteToFpgaI2cDeviceUsingControlEndpoint(uint16_t part, uint16_t instance, uint16_t address,
                                                 MvDeviceAddressSize addressSize,
                                                 MvDeviceBytesPerAddress bytesPerAddress,
                                                 std::shared_ptr<const ZqDataBlock> data) override;

 private:
  // Held from taking a sequence number until the read is done.
  std::mutex i2cReadMutex_;
  uint16_t i2cSequenceNumber_ = 0;
};
