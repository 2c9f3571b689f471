#pragma once

#include <zqf/error/ZqException.h>

#include <cstdint>
#include <string>

// A failure of the USB layer. Callers catch this type and branch on the predicates: a pipe error
// is a stalled endpoint, a missing device means it was unplugged.
class ZqUsbDeviceException : public ZqException {
 public:
  using ZqException::ZqException;
  ~ZqUsbDeviceException() override = default;

  virtual int32_t GetErrorCode() const = 0;
  virtual bool IsNoDevice() const = 0;
  virtual bool IsTimeout() const = 0;
  virtual bool IsPipeError() const = 0;
  virtual bool IsIoError() const = 0;
  virtual bool IsOtherError() const = 0;
};

// A failed libusb call: the message is the libusb error name (or "Device removed"), the code the
// libusb error code.
class ZqLibUsbDeviceException : public ZqUsbDeviceException {
 public:
  ZqLibUsbDeviceException(const std::string& message, int32_t errorCode);

  int32_t GetErrorCode() const override { return errorCode_; }
  // LIBUSB_ERROR_NO_DEVICE (-4), LIBUSB_ERROR_TIMEOUT (-7), LIBUSB_ERROR_PIPE (-9),
  // LIBUSB_ERROR_IO (-1), LIBUSB_ERROR_OTHER (-99).
  bool IsNoDevice() const override { return errorCode_ == -4; }
  bool IsTimeout() const override { return errorCode_ == -7; }
  bool IsPipeError() const override { return errorCode_ == -9; }
  bool IsIoError() const override { return errorCode_ == -1; }
  bool IsOtherError() const override { return errorCode_ == -99; }

 private:
  int32_t errorCode_;
};
