#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The hot-plug events of the host's device database (udev here), handed to an owner as device
// contexts: the base of the storage and USB device monitors. Reports nothing until
// StartMonitoring; the devices present then are reported first, then each one that comes or
// goes, on the monitor's own thread, until EndMonitoring.
class ZqGenericDeviceMonitor {
 public:
  // What a device is: a part of a device (a partition, a USB interface) or a whole one (a drive,
  // a USB device). UsbDevice selects the USB device a device hangs from in attribute lookups.
  enum class DeviceType : int { Part = 0, Whole = 1, UsbDevice = 2, Other = -1 };

  // Subsystems of the device database; the numbers are stable.
  enum class Subsystem : int { Block = 0, Usb = 1, Mmc = 4, Scsi = 8, Nvme = 9 };

  // Which devices to report: those of the subsystem and of the device type, where given.
  struct DeviceFilter {
    std::optional<Subsystem> subsystem;
    std::optional<DeviceType> deviceType;
  };

  // What the monitor knows of one device that has come up. Valid during the call it is given to.
  class DeviceContext {
   public:
    virtual ~DeviceContext() = default;
    virtual DeviceType GetDeviceType() const = 0;
    // The device node ("/dev/sdb1"), else the device's place in the database; a removal carries
    // the same path.
    virtual std::filesystem::path GetPath() const = 0;
    // The file system on the device and its label; empty when it has none.
    virtual std::string GetFileSystemType() const = 0;
    virtual std::string GetFileSystemLabel() const = 0;
    // A property of the device's event ("ID_PATH", ...).
    virtual std::optional<std::string> GetProperty(const std::string& name) const = 0;
    // An attribute of the device itself, when it is of the subsystem (and the type).
    virtual std::optional<std::string> GetAttribute(const std::string& name, Subsystem subsystem,
                                                    std::optional<DeviceType> type) const = 0;
    // An attribute of the nearest device it hangs from that is of the subsystem (and the type).
    virtual std::optional<std::string> GetParentAttribute(const std::string& name, Subsystem subsystem,
                                                          std::optional<DeviceType> type) const = 0;
    // Whether the device or one it hangs from belongs to the subsystem.
    virtual bool HasSubsystem(Subsystem subsystem) const = 0;
  };

  // Answers whether the owner took the device. An exception is logged and the device not taken.
  using AddedFunction = std::function<bool(const DeviceContext&)>;
  using RemovedFunction = std::function<void(DeviceType, const std::filesystem::path&)>;
  using Factory = std::function<std::unique_ptr<ZqGenericDeviceMonitor>(const DeviceFilter&, const AddedFunction&,
                                                                        const RemovedFunction&)>;

  // The host's monitor, on the device access in force (ZqUdevAccess). Nothing is reported yet.
  static std::unique_ptr<ZqGenericDeviceMonitor> CreateDeviceMonitor(const DeviceFilter& filter,
                                                                     const AddedFunction& added,
                                                                     const RemovedFunction& removed);

  virtual ~ZqGenericDeviceMonitor() = default;
  // Throws std::runtime_error "Already started" while monitoring, and ZqException when the
  // device database cannot be watched.
  virtual void StartMonitoring() = 0;
  virtual bool IsMonitoring() const = 0;
  // Stops the reports and waits for the monitor's thread; a function already running finishes.
  // Throws std::runtime_error "Not started" when not monitoring. Not from the functions.
  virtual void EndMonitoring() = 0;
};
