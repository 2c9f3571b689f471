#pragma once

#include <zqf/platform/ZqBatteryAccess.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqDataBlock;
class ZqGnssDevice;
class ZqKeyValueList;
class ZqUnitController;
class ZqUsbDevice;

// The one access point to what differs between the platforms the system runs on. Created on
// first use; lives until the process ends.
class ZqPlatform {
 public:
  // Well-known folders; the numbers are stable.
  enum class SystemDirectory : int {
    Desktop = 0,
    Home = 1,
    Logs = 2,
    Settings = 3,
    Staging = 4,
    Resources = 5,
    WebUi = 6,            // "webui" in the program's data folder (share/<program> beside bin/)
    ArrayProcessing = 7,  // "array-processing" in Resources: the protected array resources
    Temporary = 8,
  };

  // Optional capabilities; the numbers are stable. A value of 19 or more is never supported.
  enum class Capability : int {
    SoftwareUpdate = 0,
    FullBeamforming = 4,
    MetricsLog = 5,
    PermanentlyAttachedArray = 6,
    RecoveryBoot = 7,
    PositionStream = 8,
    Security = 12,
    RecordingFileSplitting = 13,
    AudioIntensityPlotting = 14,
    LargeArrayRecording = 15,
    FilePlayback = 16,
    MicrophoneMonitorComplexity = 17,
  };

  // Processor ticks of one core since boot: all of them, and those spent working.
  struct ComputeUsageCounter {
    uint64_t total = 0;
    uint64_t busy = 0;
  };

  // The process-wide platform object, created at the first call (safe against concurrent first
  // calls). A failure while creating it propagates; a later call tries again. Never null.
  static ZqPlatform* GetInstance();

  virtual ~ZqPlatform() = default;
  ZqPlatform(const ZqPlatform&) = delete;
  ZqPlatform& operator=(const ZqPlatform&) = delete;

  // The folder of the given kind. Throws ZqException "Unknown directory: <number>" for a kind the
  // platform does not offer, and file-system errors when a folder it must create cannot be made.
  virtual std::filesystem::path GetDirectory(const SystemDirectory& kind) const = 0;
  // With an empty name the running executable; else the helper executable of that name.
  virtual std::filesystem::path GetProductExecutablePath(std::string name) const = 0;
  // The unit's battery; none on desktop computers.
  virtual ZqBatteryAccess GetBatteryAccess() const { return std::monostate(); }

  // Facts about the host. The base answers with empty results; a reading the host does not
  // offer (no thermal zones, no frequency scaling, as in containers) is left out, never an error.
  virtual bool GetCapabilitySupported(const Capability& capability) const;
  // Degrees Celsius per thermal zone, named "host.Thermal<n>".
  virtual std::vector<std::pair<std::string, double>> GetThermalZoneTemperatures() const;
  // One counter per processor core, named "host.CPU.Core<n>", in core order.
  virtual std::vector<std::pair<std::string, ComputeUsageCounter>> GetComputeUtilizationCounters() const;
  // Current frequency in MHz per core, named "host.CPU.Frequency<n>".
  virtual std::vector<std::pair<std::string, double>> GetCpuFrequencies() const;
  virtual std::string GetHostname() const;
  // Begins with the operating system's name.
  virtual std::string GetHostOperatingSystemString() const;
  virtual std::string GetHardwareName() const;
  // Installed memory in bytes.
  virtual uint64_t GetPhysicalSystemMemory() const;
  // Host details for diagnostics.
  virtual ZqKeyValueList GetHostDebugInfo() const;
  // Named snapshots of the host's own logs for diagnostics.
  virtual std::map<std::string, std::shared_ptr<ZqDataBlock>> GetSystemLogSnapshots() const;
  // The controller of the unit the system runs on; empty on desktop computers.
  virtual std::shared_ptr<ZqUnitController> GetUnitController() const;
  // True when another engine process runs on the machine and owns the arrays. The base answers
  // false. Any thread.
  virtual bool ServerProcessAlreadyPresent() const;

  // The isochronous set-up with which a USB array streams from `endpoint` of `device`, by the
  // endpoint's address: 0x87 and 0x88 give 8 micro frames, 8 frames per transfer and 4 transfers
  // in flight; 0x89 gives 2, 8 and 2. Any other address throws ZqMorvaneDeviceException (the
  // array driver's MvException) "Not a supported iso endpoint address." with code -8. Any thread.
  virtual ZqUsbIsoEndpointConfig GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice> device,
                                                                          ZqUsbEndpoint endpoint) const;
  // The unit's GNSS receiver (zqf/geopos/ZqGnssDevice.h), owned by the caller; empty when
  // the platform has none, as the base and desktop computers. Any thread.
  virtual std::unique_ptr<ZqGnssDevice> CreateGnssDevice() const;

  // Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1
  // ShowItems over the session bus, through gdbus). Returns at once; when no file manager
  // answers nothing is shown and a line is logged. Any thread.
  virtual void SystemShowFile(const std::filesystem::path& path) const;
  // Opens the file with the desktop's opener for its type (xdg-open). Returns at once; a
  // failure is logged. Any thread.
  virtual void SystemOpenFile(const std::filesystem::path& path) const;

 protected:
  ZqPlatform() = default;
};

// Tells the logger (ZqPrintSetLogFolder) to write its files into the platform's log folder,
// named after the running executable. Start-up calls it before raising the log level; errors
// of the folder look-up pass to the caller.
void ZqPrintUsePlatformLogFolder();

// Makes ZqPlatform::GetInstance() return another platform while it lives (tests). One at a time.
class ZqScopedPlatformOverride {
 public:
  explicit ZqScopedPlatformOverride(ZqPlatform& platform);
  ~ZqScopedPlatformOverride();
  ZqScopedPlatformOverride(const ZqScopedPlatformOverride&) = delete;
  ZqScopedPlatformOverride& operator=(const ZqScopedPlatformOverride&) = delete;
};
