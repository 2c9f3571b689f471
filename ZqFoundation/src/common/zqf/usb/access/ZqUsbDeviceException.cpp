#include <zqf/usb/access/ZqUsbDeviceException.h>

ZqLibUsbDeviceException::ZqLibUsbDeviceException(const std::string& message, int32_t errorCode)
    : ZqUsbDeviceException(message), errorCode_(errorCode) {}
