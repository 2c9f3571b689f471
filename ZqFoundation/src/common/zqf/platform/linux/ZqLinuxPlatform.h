#pragma once

#include <zqf/platform/ZqPlatform.h>

// The platform on a Linux desktop. Folders follow the XDG base-directory rules:
// logs in $XDG_STATE_HOME/Brellix/Logs (default ~/.local/state/Brellix/Logs), the program's
// settings and stores in $XDG_DATA_HOME/Brellix/<program name> (default ~/.local/share/...),
// resources in $XDG_DATA_HOME/Brellix/Resources. No battery, no unit controller. Host readings
// come from the kernel's files (thermal zones, /proc/stat, cpufreq, /etc/os-release), uname and
// sysconf; what the host does not offer is left out.
class ZqLinuxPlatform : public ZqPlatform {
 public:
  ZqLinuxPlatform();
  // Reads the kernel's and the system's files below `sourceRoot` instead of "/".
  explicit ZqLinuxPlatform(std::filesystem::path sourceRoot);

  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override;
  std::filesystem::path GetProductExecutablePath(std::string name) const override;

  // The capabilities of a desktop: 1, 3, 4, 5 and 13 to 18.
  bool GetCapabilitySupported(const Capability& capability) const override;
  std::vector<std::pair<std::string, double>> GetThermalZoneTemperatures() const override;
  std::vector<std::pair<std::string, ComputeUsageCounter>> GetComputeUtilizationCounters() const override;
  std::vector<std::pair<std::string, double>> GetCpuFrequencies() const override;
  std::string GetHostname() const override;
  // PRETTY_NAME of os-release (else "Linux"), then ", ", the kernel's name and release.
  std::string GetHostOperatingSystemString() const override;
  // The machine's architecture as uname names it.
  std::string GetHardwareName() const override;
  uint64_t GetPhysicalSystemMemory() const override;
  // "cpuCount" (processors online) and "uptimeInSeconds".
  ZqKeyValueList GetHostDebugInfo() const override;
  // The first process that asks takes a write lock on "Brellix/engine.lock" in $XDG_RUNTIME_DIR
  // (else in the state folder) and keeps it until it ends; the others find it taken and answer
  // true. False when the lock file cannot be made.
  bool ServerProcessAlreadyPresent() const override;

 private:
  std::filesystem::path mSourceRoot;
};
