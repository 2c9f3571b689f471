#pragma once

#include <zqf/platform/ZqPlatform.h>

#include <chrono>
#include <functional>

// The platform on a Linux desktop. Folders follow the XDG base-directory rules:
// logs in $XDG_STATE_HOME/Brellix/Logs (default ~/.local/state/Brellix/Logs), the program's
// settings and stores in $XDG_DATA_HOME/Brellix/<program name> (default ~/.local/share/...),
// resources in $XDG_DATA_HOME/Brellix/Resources, the desktop as the XDG user folders name it.
// No battery; a unit controller without features (GenericUnitController). Host readings come
// from the kernel's files (thermal zones, /proc/stat, cpufreq, /etc/os-release, mountinfo), uname
// and sysconf; what the host does not offer is left out. The host is never rebooted or shut down:
// a reboot relaunches the program, a shutdown is only logged.
class ZqLinuxPlatform : public ZqPlatform {
 public:
  struct Options {
    // The kernel's and the system's files are read below it instead of "/".
    std::filesystem::path sourceRoot = "/";
    // The desktop's opener of files and addresses, given one argument.
    std::string opener = "xdg-open";
    // How long the relaunched program waits before it starts.
    std::chrono::milliseconds relaunchDelay{10000};
    // Asks the program to end after a relaunch was started; empty: SIGTERM to this process,
    // which the product's signal hook answers by quitting.
    std::function<void()> terminate;
  };

  ZqLinuxPlatform();
  // Reads the kernel's and the system's files below `sourceRoot` instead of "/".
  explicit ZqLinuxPlatform(std::filesystem::path sourceRoot);
  explicit ZqLinuxPlatform(Options options);

  // Every kind but Staging (4), which throws "Unknown directory: 4"; Desktop, Home, Resources,
  // WebUi and ArrayProcessing are never made, Logs and Settings are made when missing.
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override;
  std::filesystem::path GetProductExecutablePath(std::string name) const override;
  // The "computer" pictures of the desktop's icon themes at 32 to 1024 pixels, read from their
  // files when asked for their bytes.
  std::shared_ptr<ZqAvatar> GetPlatformAvatar(ZqAvatar::ImageFormat format, ZqAvatar::Orientation orientation,
                                              ZqSize2<int> size) const override;
  std::shared_ptr<ZqUnitController> GetUnitController() const override;
  // Its own ZqLinuxStorageManager over the Settings and Desktop folders and the mount table of
  // the source root, made with the platform (or the manager of a live
  // ZqScopedStorageManagerOverride).
  std::shared_ptr<ZqStorageManager> GetStorageManager() const override;

  // The capabilities of a desktop: 1, 3, 4, 5 and 13 to 18.
  bool GetCapabilitySupported(const Capability& capability) const override;
  // 44 100 Hz, then 16 537.5 Hz.
  std::vector<Features::PreferredSamplerate> ListSupportedSamplerates() const override;
  // Linux with the VERSION_ID of os-release (no version when it has none).
  std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const override;
  // PRETTY_NAME of os-release (else "Linux"), then ", ", the kernel's name and release.
  std::string GetHostOperatingSystemString() const override;
  // The machine's architecture as uname names it.
  std::string GetHardwareName() const override;
  bool IsDeployed() const override;
  // Read once, when the platform was made.
  std::string GetHostname() const override;
  uint64_t GetPhysicalSystemMemory() const override;
  std::vector<std::pair<std::string, double>> GetThermalZoneTemperatures() const override;
  std::vector<std::pair<std::string, ComputeUsageCounter>> GetComputeUtilizationCounters() const override;
  std::vector<std::pair<std::string, double>> GetCpuFrequencies() const override;

  // Empties the settings folder (GetDirectory(Settings)) and calls RebootHostMachine.
  void ResetToFactoryDefaults(bool flag) override;
  // Logs that the request is ignored and relaunches the program with its arguments
  // (Options::relaunchDelay later), then, a second later, asks it to end (Options::terminate).
  void RebootHostMachine() override;
  // Only logs.
  void ShutdownHostMachine() override;
  // The first process that asks takes a write lock on "Brellix/engine.lock" in $XDG_RUNTIME_DIR
  // (else in the state folder) and keeps it until it ends; the others find it taken and list its
  // holder as "<program name> (process <id>)". Empty when the lock file cannot be made.
  std::vector<std::string> GetOtherEngineProcessesIfRunning() const override;
  // With more other engine processes than tolerated (10 for a dual-role program, else 0) the
  // refusal is logged and the program is asked to end; no window can be shown from here.
  void BlockUiUntilOtherProcessesAreQuit() override;
  // True for the programs "Loomdesk", "Benchkit" and "Velmark-Ruvodezu-Camera".
  bool IsDualRoleApplication() const override;
  // True when another engine process holds the lock (GetOtherEngineProcessesIfRunning).
  bool ServerProcessAlreadyPresent() const override;

  // "cpuCount" (processors online) and "uptimeInSeconds".
  ZqKeyValueList GetHostDebugInfo() const override;
  // True on a FAT or exFAT volume of the mount table.
  bool FileResidesOnRemovableStorage(const std::filesystem::path& path) const override;
  // The opener gets a file URL of the path, of its folder for SystemShowFile, or a text that
  // begins with "http" as it is.
  void SystemOpenFile(const std::filesystem::path& path) const override;
  // Opened when the opener ends with exit status 0.
  void SystemOpenFile(const std::filesystem::path& path, std::function<void(bool opened)> ended) const override;
  void SystemOpenUrl(const std::string& text) const override;
  void SystemShowFile(const std::filesystem::path& path) const override;

  // The base table, but a device of product id 0x0006 gets bytes 2 and 3 of 8 and 0 for the
  // endpoints 0x87 and 0x88.
  ZqUsbIsoEndpointConfig GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice> device,
                                                                  ZqUsbEndpoint endpoint) const override;

 private:
  void RequestTermination() const;

  const Options mOptions;
  const std::string mHostname;
  const std::vector<std::shared_ptr<ZqAvatar>> mAvatars;
  const std::shared_ptr<ZqUnitController> mUnitController;
  const std::shared_ptr<ZqStorageManager> mStorageManager;
};
