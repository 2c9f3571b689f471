#pragma once

#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/platform/ZqBatteryAccess.h>
#include <zqf/platform/ZqMachineProduct.h>
#include <zqf/platform/ZqPreferredSamplerate.h>
#include <zqf/usb/access/ZqUsbTypes.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class ZqDataBlock;
class TrunnelFactorySetup;
class ZqFirewallController;
class ZqGnssDevice;
class ZqKeyValueList;
class ZqNetworkController;
class ZqRecoveryInterfaceController;
class ZqStorageManager;
class ZqTimeController;
class ZqUnitController;
class ZqUsbDevice;
struct ZqPlatformTest;
template <typename Hardware>
class ZqHardwareController;
struct uWDU;
struct Fendral;

// The one access point to what differs between the platforms the system runs on: well-known
// folders, host facts, capabilities, the unit and storage controllers, host actions (reboot,
// shutdown, factory reset), opening files and addresses with the desktop, other engine
// processes, and two hardware details of USB arrays. Created on first use; lives until the
// process ends. Operations a platform does not offer answer with empty results unless they say
// otherwise. Read-only operations may run on any thread.
class ZqPlatform {
 public:
  // Well-known folders; the numbers are stable.
  enum class SystemDirectory : int {
    Desktop = 0,
    Home = 1,
    Logs = 2,
    Settings = 3,  // settings, preferences, metrics and event databases; a factory reset empties it
    Staging = 4,   // the large working folder of units (update uploads, backups)
    Resources = 5,
    WebUi = 6,            // "webui" in the program's data folder (share/<program> beside bin/)
    ArrayProcessing = 7,  // "array-processing" in Resources: the protected array resources
    Temporary = 8,        // the user's runtime folder, where start-up markers of the unit lie
  };

  // Optional capabilities; the numbers are stable. A value of 19 or more is never supported.
  // The values 1, 2, 3, 9, 10, 11 and 18 are answered but asked by no part of the system.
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

  // Host operating systems; the numbers are stable. The software-update rules compare them.
  enum class OperatingSystem : int {
    MacOs = 0,
    CentOs = 1,
    Linux = 2,
  };

  // Processor ticks of one core since boot: all of them, and those spent working. A core's load
  // between two samples is 100 x (busy difference) / (total difference).
  struct ComputeUsageCounter {
    uint64_t total = 0;
    uint64_t busy = 0;
  };

  // The handheld unit's hardware controller, when the platform has one.
  using UnitHardwareController = std::variant<std::monostate, std::shared_ptr<ZqHardwareController<uWDU>>,
                                              std::shared_ptr<ZqHardwareController<Fendral>>>;

  // The process-wide platform object, created at the first call (safe against concurrent first
  // calls; "Hardware platform: linux (ZqLinuxPlatform)" is logged once, just before). A failure
  // while creating it propagates; a later call tries again. Never null; never freed by callers.
  static ZqPlatform* GetInstance();

  virtual ~ZqPlatform() = default;
  ZqPlatform(const ZqPlatform&) = delete;
  ZqPlatform& operator=(const ZqPlatform&) = delete;

  // The platform's self-tests for the unit's diagnostics; none here.
  virtual std::vector<std::shared_ptr<ZqPlatformTest>> GetTests() const;
  // Throws std::runtime_error "Trunnel factory setup is unsupported on this platform".
  virtual std::shared_ptr<TrunnelFactorySetup> GetFactorySetup() const;
  // The folder of the given kind. Throws ZqException "Unknown directory: <number>" for a kind the
  // platform does not offer, and file-system errors when a folder it must create cannot be made.
  virtual std::filesystem::path GetDirectory(const SystemDirectory& kind) const = 0;
  // With an empty name the running executable; else the helper executable of that name.
  virtual std::filesystem::path GetProductExecutablePath(std::string name) const = 0;
  // A picture of the host: among those of the format and orientation, the one nearest the wanted
  // size (sum of the width and height differences; the earlier wins a tie). Empty when none,
  // as here.
  virtual std::shared_ptr<ZqAvatar> GetPlatformAvatar(ZqAvatar::ImageFormat format, ZqAvatar::Orientation orientation,
                                                      ZqSize2<int> size) const;
  // The controller of the unit the system runs on; empty here.
  virtual std::shared_ptr<ZqUnitController> GetUnitController() const;
  // The platform's one storage manager; here ZqGetPlatformStorageManager (the desktop
  // platform's, or a ZqScopedStorageManagerOverride's).
  virtual std::shared_ptr<ZqStorageManager> GetStorageManager() const;
  // Empty where the system does not manage the host's network or clock.
  virtual std::shared_ptr<ZqNetworkController> GetNetworkController() const;
  virtual std::shared_ptr<ZqTimeController> GetTimeController() const;
  // The unit's battery; none on desktop computers.
  virtual ZqBatteryAccess GetBatteryAccess() const { return std::monostate(); }

  // Facts about the host. A reading the host does not offer (no thermal zones, no frequency
  // scaling, as in containers) is left out, never an error.
  virtual bool GetCapabilitySupported(const Capability& capability) const;
  // The array sample rates the platform can run, preferred first; none here.
  virtual std::vector<Features::PreferredSamplerate> ListSupportedSamplerates() const;
  // The operating system and its version; MacOs and no version here.
  virtual std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const;
  // Begins with the operating system's name.
  virtual std::string GetHostOperatingSystemString() const;
  // The kind of machine, as software updates name it; Other here.
  virtual ZqLinuxUtils::MachineProduct GetMachineProduct() const;
  virtual std::string GetHardwareName() const;
  // False here; true where the program runs as installed.
  virtual bool IsDeployed() const;
  virtual std::string GetHostname() const;
  // Installed memory in bytes.
  virtual uint64_t GetPhysicalSystemMemory() const;
  // Degrees Celsius per thermal zone, named "host.Thermal<n>".
  virtual std::vector<std::pair<std::string, double>> GetThermalZoneTemperatures() const;
  // One counter per processor core, named "host.CPU.Core<n>", in core order.
  virtual std::vector<std::pair<std::string, ComputeUsageCounter>> GetComputeUtilizationCounters() const;
  // Current frequency in MHz per core, named "host.CPU.Frequency<n>".
  virtual std::vector<std::pair<std::string, double>> GetCpuFrequencies() const;

  // Erases the stored settings and restarts (through RebootHostMachine). Nothing here.
  virtual void ResetToFactoryDefaults(bool flag);
  // Reported to the external API as "shutdownCapability". False here.
  virtual bool CanShutdownMachine() const;
  // The host restarts or, where it cannot, the program does. Nothing here.
  virtual void RebootHostMachine();
  virtual void ShutdownHostMachine();
  // Identifiers of the other engine processes running; empty when this is the only one.
  virtual std::vector<std::string> GetOtherEngineProcessesIfRunning() const;
  // Returns when no more than the tolerated number of other engine processes runs; otherwise
  // the program ends or restarts. Returns at once here.
  virtual void BlockUiUntilOtherProcessesAreQuit();
  // True for the desktop programs that tolerate other engine processes beside them.
  virtual bool IsDualRoleApplication() const;
  // How many other engine processes may run beside this program before it waits for them.
  size_t ToleratedOtherEngineProcesses() const { return IsDualRoleApplication() ? 10 : 0; }
  // True exactly when GetOtherEngineProcessesIfRunning lists a process: another engine process
  // runs on the machine and owns the arrays. Any thread.
  virtual bool ServerProcessAlreadyPresent() const;

  // Named snapshots of the host's own logs for diagnostics.
  virtual std::map<std::string, std::shared_ptr<ZqDataBlock>> GetSystemLogSnapshots() const;
  // Host details for diagnostics.
  virtual ZqKeyValueList GetHostDebugInfo() const;
  // Whether the file lies on a removable volume; false when that cannot be told.
  virtual bool FileResidesOnRemovableStorage(const std::filesystem::path& path) const;
  // Hand a file, a web address (a text that begins with "http") or a file's folder to the
  // desktop. Failures are logged, not thrown. Nothing here.
  virtual void SystemOpenFile(const std::filesystem::path& path) const;
  // The same, and `ended` is called once with whether the desktop took the file: false when its
  // opener could not be started or ended with a failure (no program for the file, such as no
  // browser for a page). Called on another thread once the opener has ended, or on the calling
  // thread before this returns when it cannot start. Here nothing takes it: ended(false) at once.
  virtual void SystemOpenFile(const std::filesystem::path& path, std::function<void(bool opened)> ended) const;
  virtual void SystemOpenUrl(const std::string& text) const;
  virtual void SystemShowFile(const std::filesystem::path& path) const;

  // The handheld unit's hardware: the empty alternative here and on the desktop, whatever is on
  // the USB bus; a unit's platform answers its own hardware controller.
  virtual UnitHardwareController GetUnitHardwareController();
  // Empty: no recovery interface, no firewall.
  virtual std::shared_ptr<ZqRecoveryInterfaceController> GetRecoveryInterfaceController() const;
  virtual std::shared_ptr<ZqFirewallController> GetFirewallController() const;
  // The unit's GNSS receiver (zqf/geopos/ZqGnssDevice.h), owned by the caller; empty when
  // the platform has none, as the base and desktop computers. Any thread.
  virtual std::unique_ptr<ZqGnssDevice> CreateGnssDevice() const;

  // The isochronous set-up with which a USB array streams from `endpoint` of `device`, by the
  // endpoint's address: 0x87 gives the bytes 8, 8, 4, 4; 0x88 gives 8, 8, 4, 2; 0x89 gives 2, 8,
  // 2, 0 (`device` is not used here). Any other address throws ZqMorvaneDeviceException (the
  // array driver's MvException) "Not a supported iso endpoint address." with code -8. Any thread.
  virtual ZqUsbIsoEndpointConfig GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice> device,
                                                                          ZqUsbEndpoint endpoint) const;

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
