#pragma once

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqMicrophoneArray;
class ZqUsbDevice;

// The recovery of a generation-1 USB array whose firmware no longer starts
// (ZqUsbMicrophoneArrayGen1::ZombieVitalize): waits up to 5 s (on ZqMonotonicClock) for the
// array device on USB, marks the array the array discovery holds for it for removal, pauses 1 s
// so that the discovery lets go of it, then erases the flash, the EEPROM and the identification
// page and resets the device. Progress reports, in order: 0.0 "Discovering array...", 0.3
// "Found array. Erasing...", 0.4 "Opening device...", 0.5 "Erasing flash chip...", 0.6 "Erasing
// EEPROM chip...", 0.7 "Unlocking EEPROM ID page...", 0.8 "Erasing EEPROM ID page...", 0.9
// "Rebooting device...", 1.0 "Done"; or after the first 0.0 "ERROR: no usb array was found".
//
// Which device is taken: without a target label, the first array device (ZqUsbUtils::MorvaneArray)
// that the private hot-plug source reports. With a target label, the array device whose label
// equals it; failing that, one at the label's bus and port number with the label's vendor and
// product id, whatever its address (a device that re-enumerated got a new address). USB devices
// tell only the port number on their parent hub, so two arrays behind two hubs of one bus may
// share bus and port number: the exact label is preferred for that reason (a device at the place
// is taken one look later than an exact match would be), and the fallback takes only a device of
// the same ids. A label that does not have the form of
// MakeUsbDeviceLabel must equal the device's label whole. Once a device is taken no later
// arrival replaces it.
//
// The operation runs on the caller's thread; the hot-plug source's callback only hands the device
// over under a lock, and the waiting thread looks for it every 10 ms.
class ZqUsbArrayRecovery {
 public:
  using Progress = std::function<void(double, std::string)>;

  // The erase steps on the device found, called in this order.
  class Device {
   public:
    virtual ~Device() = default;
    virtual void ClearFlashProtection() = 0;
    virtual void EraseFlashChip() = 0;
    virtual void EraseEepromChip() = 0;
    virtual void UnlockEepromIdPage() = 0;
    virtual void WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) = 0;
    virtual void LockEepromIdPage() = 0;
    // The protocol driver's reset: the device restarts and leaves the bus.
    virtual void Reset() = 0;
  };

  // What the recovery reaches outside itself. An empty member takes the system's own: USB hot
  // plug through libusb (ZqUsbDiscovery); the arrays of the process-wide array discovery
  // (ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true)); and a device that opens the
  // USB device, creates its protocol driver (ZqMorvaneDevice::CreateMorvaneDevice) and its
  // production driver (ZqMorvaneProductionDevice::CreateMorvaneProductionDevice).
  struct Environment {
    ZqUsbMicrophoneArrayDiscovery::HotPlugSourceFactory hotPlug;
    std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()> arrays;
    std::function<std::unique_ptr<Device>(std::shared_ptr<ZqUsbDevice>)> openDevice;
  };

  static constexpr int64_t kWaitNanoseconds = 5'000'000'000;
  static constexpr int64_t kReleasePauseNanoseconds = 1'000'000'000;
  static constexpr int64_t kHandOverPollNanoseconds = 10'000'000;
  static constexpr uint16_t kIdPageBytes = 98;

  // The recovery as described above; `progress` must be callable (an empty one throws
  // std::bad_function_call at the first report). Throws ZqException (kind NotFound) "No usb
  // array was found" after its report when no matching device showed up within 5 s, and the
  // failures of the steps, which end the operation there.
  static void Run(const Progress& progress, const std::string& targetLabel, Environment environment = {});

  // How `device` matches `targetLabel` (see above): Exact for every device with an empty label.
  enum class Match { None, Exact, SamePlace };
  static Match MatchTarget(const std::string& targetLabel, ZqUsbDevice& device);
};
