/*
 * Registers the upkeep commands on each API and can substitute a platform that has a staging
 * folder. Whether software update is offered is settled once, by asking the current platform for
 * its staging folder; the storage manager is instead looked up whenever the registration callback
 * runs. UnitPlatform answers the staging folder and machine kind itself and forwards the other
 * calls to the platform it wraps. A ScopedUnitPlatform must therefore be in force before
 * AddUpkeepCommands runs, or the update commands are decided by the host's own platform.
 */
#include "UpkeepCommands.h"

#include <modules/api/ExternalApiModule.h>

#include <core/update/SoftwareUpdateModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/maintenance/ProfilerApi.h>
#include <zqf/api/maintenance/SoftwareUpdateApi.h>
#include <zqf/api/maintenance/ZqStorageApi.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/update/SoftwareUpdateMetadata.h>
#include <zqf/update/SoftwareUpdater.h>

#include <exception>

namespace {

// The host's platform with a staging folder and a machine kind.
class UnitPlatform final : public ZqPlatform {
 public:
  UnitPlatform(ZqPlatform& base, std::filesystem::path staging, ZqLinuxUtils::MachineProduct machine)
      : mBase(base), mStaging(std::move(staging)), mMachine(machine) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    // Staging never reaches the base, so the lookup succeeds even where the base would throw for
    // it.
    return kind == SystemDirectory::Staging ? mStaging : mBase.GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }
  ZqLinuxUtils::MachineProduct GetMachineProduct() const override { return mMachine; }
  std::shared_ptr<ZqStorageManager> GetStorageManager() const override { return mBase.GetStorageManager(); }
  std::shared_ptr<ZqUnitController> GetUnitController() const override { return mBase.GetUnitController(); }
  std::shared_ptr<ZqNetworkController> GetNetworkController() const override { return mBase.GetNetworkController(); }
  std::shared_ptr<ZqTimeController> GetTimeController() const override { return mBase.GetTimeController(); }
  std::shared_ptr<ZqRecoveryInterfaceController> GetRecoveryInterfaceController() const override {
    return mBase.GetRecoveryInterfaceController();
  }
  bool GetCapabilitySupported(const Capability& capability) const override {
    return mBase.GetCapabilitySupported(capability);
  }
  std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const override {
    return mBase.GetHostOperatingSystem();
  }
  std::string GetHostOperatingSystemString() const override { return mBase.GetHostOperatingSystemString(); }
  std::string GetHostname() const override { return mBase.GetHostname(); }
  bool CanShutdownMachine() const override { return mBase.CanShutdownMachine(); }

 private:
  // Held by reference, so the wrapped platform must outlive this object.
  ZqPlatform& mBase;
  const std::filesystem::path mStaging;
  const ZqLinuxUtils::MachineProduct mMachine;
};

}  // namespace

ZqScopedConnection AddUpkeepCommands(Api::ExternalApiModule& module, SoftwareUpdateModule* update) {
  SoftwareUpdater* updater = update != nullptr ? update->GetSoftwareUpdater() : nullptr;
  try {
    // The path is discarded: the call only tests whether the platform throws for Staging. A throw
    // clears `updater`, which drops the update commands but keeps the storage and profiler
    // registrations.
    ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Staging);
  } catch (const std::exception& error) {
    ZqPrintMessage("zq-api-host: no software update here (%s)", error.what());
    updater = nullptr;
  }
  if (updater != nullptr) {
    ZqPrintMessage("zq-api-host: software updates are taken when signed by a key of %s",
                   updater->GetTrustedKeysFile().c_str());
  }
  // The callback keeps the raw `updater` pointer, which is why the update module has to outlive
  // the returned connection.
  return module.AddCommandRegistration([updater](Api::ExternalApi& api) {
    if (updater != nullptr) {
      Api::SoftwareUpdateApi::RegisterCommands(Api::CommandCategory("Configuration"), api, updater->GetProductVersion(),
                                               updater);
    }
    Api::ZqStorageApi::RegisterCommands(Api::CommandCategory("Storage"), api,
                                        ZqPlatform::GetInstance()->GetStorageManager());
    Api::ProfilerApi::RegisterCommands(Api::CommandCategory("Other"), api);
  });
}

struct ScopedUnitPlatform::Impl {
  // GetInstance() is evaluated before `active` exists, so the wrapper forwards to the previous
  // platform and not to itself. The staging path is made absolute here, so a later change of
  // working directory doesn't move it: "staging" given in /tmp/t stays /tmp/t/staging. An unknown
  // machine name throws before any override is in place.
  Impl(const std::filesystem::path& staging, const std::string& machine)
      : platform(*ZqPlatform::GetInstance(), std::filesystem::absolute(staging),
                 zqf::SoftwareUpdate::ParseMachineProduct(machine)),
        active(platform) {}
  // Must stay declared before `active`: members are destroyed in reverse order, so the override
  // ends while the platform it refers to still exists.
  UnitPlatform platform;
  ZqScopedPlatformOverride active;
};

ScopedUnitPlatform::ScopedUnitPlatform(const std::filesystem::path& staging, const std::string& machine)
    : mImpl(std::make_unique<Impl>(staging, machine)) {}

// Defaulted here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
ScopedUnitPlatform::~ScopedUnitPlatform() = default;
