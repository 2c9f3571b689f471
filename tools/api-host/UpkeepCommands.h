#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <filesystem>
#include <memory>
#include <string>

class SoftwareUpdateModule;

namespace Api {
class ExternalApiModule;
}

// Adds the unit's upkeep commands to every client's API, as the platform offers them: the
// software update (on the update module's updater) where the platform has a staging folder, the
// iSCSI commands where its storage manager has a SCSI controller, and the profiler where one is
// supported. The desktop has none of them. In force while the returned connection lives; the
// update module must outlive it.
ZqScopedConnection AddUpkeepCommands(Api::ExternalApiModule& module, SoftwareUpdateModule* update);

// For tests: while it lives the platform is the host's as a unit of the machine kind (a name of
// update descriptions, "graylith-imx8" ...) whose staging folder is `staging`. Throws
// std::runtime_error "Unknown OS: <name>" for another name.
class ScopedUnitPlatform {
 public:
  ScopedUnitPlatform(const std::filesystem::path& staging, const std::string& machine);
  ~ScopedUnitPlatform();
  ScopedUnitPlatform(const ScopedUnitPlatform&) = delete;
  ScopedUnitPlatform& operator=(const ScopedUnitPlatform&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
