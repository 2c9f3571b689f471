#pragma once

#include <zqf/platform/ZqBatteryAccess.h>

#include <filesystem>
#include <string>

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
    WebUi = 6,
    ArrayProcessing = 7,
    Temporary = 8,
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

 protected:
  ZqPlatform() = default;
};
