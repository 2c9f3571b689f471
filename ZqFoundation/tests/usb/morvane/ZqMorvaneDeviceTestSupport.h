#pragma once

#include <zqf/input/usb/ZqUsbDeviceException.h>
#include <zqf/usb/morvane/MvApiNotSupportedException.h>
#include <zqf/usb/morvane/ZqMorvaneDevice.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "usb/morvane/ZqSimulatedArray.h"

// What a driver call threw: the exception's family, its text and, for MvException and the USB
// exceptions, its code.
struct ZqMorvaneThrown {
  std::string kind = "nothing";  // "MvException", "NotSupported", "UsbException", "ZqException", "other"
  std::string text;
  int32_t code = 0;

  bool operator==(const ZqMorvaneThrown&) const = default;
};

inline std::ostream& operator<<(std::ostream& stream, const ZqMorvaneThrown& thrown) {
  return stream << thrown.kind << " '" << thrown.text << "' (" << thrown.code << ")";
}

inline ZqMorvaneThrown ZqMorvaneThrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZqMorvaneDevice::MvException& e) {
    return {"MvException", e.what(), e.GetErrorCode()};
  } catch (const MvApiNotSupportedException& e) {
    return {"NotSupported", e.what(), 0};
  } catch (const ZqUsbDeviceException& e) {
    return {"UsbException", e.what(), e.GetErrorCode()};
  } catch (const ZqException& e) {
    return {"ZqException", e.what(), 0};
  } catch (const std::exception& e) {
    return {"other", e.what(), 0};
  }
  return {};
}

// The factory with pauses that only count.
struct ZqMorvaneTestFactory {
  int pauses = 0;
  std::chrono::milliseconds paused{0};

  std::unique_ptr<ZqMorvaneDevice> Create(std::shared_ptr<ZqUsbDevice> usbDevice) {
    return ZqMorvaneDevice::CreateMorvaneDevice(std::move(usbDevice), [this](std::chrono::milliseconds pause) {
      ++pauses;
      paused += pause;
    });
  }
};
