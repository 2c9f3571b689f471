#pragma once

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqErrorText.h"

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

// The family is the first of these that the exception is.
inline ZqMorvaneThrown ZqMorvaneThrownOf(const std::exception& e) {
  if (const auto* mv = dynamic_cast<const ZqMorvaneDevice::MvException*>(&e)) {
    return {"MvException", e.what(), mv->GetErrorCode()};
  }
  if (dynamic_cast<const MvApiNotSupportedException*>(&e)) return {"NotSupported", e.what(), 0};
  if (const auto* usb = dynamic_cast<const ZqUsbDeviceException*>(&e)) {
    return {"UsbException", e.what(), usb->GetErrorCode()};
  }
  if (dynamic_cast<const ZqException*>(&e)) return {"ZqException", e.what(), 0};
  return {"other", e.what(), 0};
}

inline ZqMorvaneThrown ZqMorvaneThrownBy(const std::function<void()>& call) {
  return ZqDescribeThrown<std::exception>(call, ZqMorvaneThrownOf, ZqMorvaneThrown{});
}

// What a gated operation throws while a firmware upgrade runs.
inline const ZqMorvaneThrown kZqMorvaneUpgradeRefusal{"MvException", "Firmware upgrade in progress.", -1};

// The 16-byte header of a runtime-data request (generation 1.1.4 on).
inline std::vector<uint8_t> ZqMorvaneRuntimeHeader(uint16_t id, uint16_t length, uint32_t offset = 0) {
  std::vector<uint8_t> header(16, 0);
  header[0] = 0x10;
  header[1] = 0x02;
  header[2] = static_cast<uint8_t>(id);
  header[3] = static_cast<uint8_t>(id >> 8);
  header[4] = static_cast<uint8_t>(length);
  header[5] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return header;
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
