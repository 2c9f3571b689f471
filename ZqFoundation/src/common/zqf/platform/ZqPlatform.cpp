#include <zqf/platform/ZqPlatform.h>

#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatformTest.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>

#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<ZqPlatform*> gOverride{nullptr};

}  // namespace

namespace {

// The platform of this machine, made at the first call and kept until the process ends.
ZqLinuxPlatform& DesktopPlatform() {
  static ZqLinuxPlatform* platform = [] {
    ZqPrintMessage("Hardware platform: %s (%s)", "linux", "ZqLinuxPlatform");
    return new ZqLinuxPlatform();
  }();
  return *platform;
}

}  // namespace

ZqPlatform* ZqPlatform::GetInstance() {
  if (ZqPlatform* platform = gOverride.load()) {
    return platform;
  }
  return &DesktopPlatform();
}

std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager() {
  if (std::shared_ptr<ZqStorageManager> scoped = ZqScopedStorageManagerOverride::Current()) return scoped;
  return DesktopPlatform().GetStorageManager();
}

void ZqPrintUsePlatformLogFolder() {
  // Asked before the logger is told: the platform logs when it is created.
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  const std::filesystem::path folder = platform->GetDirectory(ZqPlatform::SystemDirectory::Logs);
  ZqPrintSetLogFolder(folder.string(), platform->GetProductExecutablePath("").stem().string());
}

std::vector<std::shared_ptr<ZqPlatformTest>> ZqPlatform::GetTests() const { return {}; }

std::shared_ptr<TrunnelFactorySetup> ZqPlatform::GetFactorySetup() const {
  throw std::runtime_error("Trunnel factory setup is unsupported on this platform");
}

std::shared_ptr<ZqAvatar> ZqPlatform::GetPlatformAvatar(ZqAvatar::ImageFormat, ZqAvatar::Orientation,
                                                        ZqSize2<int>) const {
  return nullptr;
}

std::shared_ptr<ZqUnitController> ZqPlatform::GetUnitController() const { return nullptr; }

std::shared_ptr<ZqStorageManager> ZqPlatform::GetStorageManager() const { return ZqGetPlatformStorageManager(); }

std::shared_ptr<ZqNetworkController> ZqPlatform::GetNetworkController() const { return nullptr; }

std::shared_ptr<ZqTimeController> ZqPlatform::GetTimeController() const { return nullptr; }

bool ZqPlatform::GetCapabilitySupported(const Capability&) const { return false; }

std::vector<Features::PreferredSamplerate> ZqPlatform::ListSupportedSamplerates() const { return {}; }

std::pair<ZqPlatform::OperatingSystem, ZqVersion> ZqPlatform::GetHostOperatingSystem() const {
  return {OperatingSystem::MacOs, ZqVersion()};
}

std::string ZqPlatform::GetHostOperatingSystemString() const { return {}; }

ZqLinuxUtils::MachineProduct ZqPlatform::GetMachineProduct() const { return ZqLinuxUtils::MachineProduct::Other; }

std::string ZqPlatform::GetHardwareName() const { return {}; }

bool ZqPlatform::IsDeployed() const { return false; }

std::string ZqPlatform::GetHostname() const { return {}; }

uint64_t ZqPlatform::GetPhysicalSystemMemory() const { return 0; }

std::vector<std::pair<std::string, double>> ZqPlatform::GetThermalZoneTemperatures() const { return {}; }

std::vector<std::pair<std::string, ZqPlatform::ComputeUsageCounter>> ZqPlatform::GetComputeUtilizationCounters() const {
  return {};
}

std::vector<std::pair<std::string, double>> ZqPlatform::GetCpuFrequencies() const { return {}; }

void ZqPlatform::ResetToFactoryDefaults(bool) {}

bool ZqPlatform::CanShutdownMachine() const { return false; }

void ZqPlatform::RebootHostMachine() {}

void ZqPlatform::ShutdownHostMachine() {}

std::vector<std::string> ZqPlatform::GetOtherEngineProcessesIfRunning() const { return {}; }

void ZqPlatform::BlockUiUntilOtherProcessesAreQuit() {}

bool ZqPlatform::IsDualRoleApplication() const { return false; }

bool ZqPlatform::ServerProcessAlreadyPresent() const { return !GetOtherEngineProcessesIfRunning().empty(); }

std::map<std::string, std::shared_ptr<ZqDataBlock>> ZqPlatform::GetSystemLogSnapshots() const { return {}; }

ZqKeyValueList ZqPlatform::GetHostDebugInfo() const { return {}; }

bool ZqPlatform::FileResidesOnRemovableStorage(const std::filesystem::path&) const { return false; }

void ZqPlatform::SystemOpenFile(const std::filesystem::path&) const {}

void ZqPlatform::SystemOpenFile(const std::filesystem::path&, std::function<void(bool)> ended) const {
  if (ended) ended(false);
}

void ZqPlatform::SystemOpenUrl(const std::string&) const {}

void ZqPlatform::SystemShowFile(const std::filesystem::path&) const {}

ZqPlatform::UnitHardwareController ZqPlatform::GetUnitHardwareController() { return std::monostate(); }

std::shared_ptr<ZqRecoveryInterfaceController> ZqPlatform::GetRecoveryInterfaceController() const { return nullptr; }

std::shared_ptr<ZqFirewallController> ZqPlatform::GetFirewallController() const { return nullptr; }

std::unique_ptr<ZqGnssDevice> ZqPlatform::CreateGnssDevice() const { return nullptr; }

ZqUsbIsoEndpointConfig ZqPlatform::GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice>,
                                                                            ZqUsbEndpoint endpoint) const {
  switch (endpoint.address) {
    case 0x87:
      return ZqUsbIsoEndpointConfig{8, 8, 4, 4};
    case 0x88:
      return ZqUsbIsoEndpointConfig{8, 8, 4, 2};
    case 0x89:
      return ZqUsbIsoEndpointConfig{2, 8, 2, 0};
    default:
      throw ZqMorvaneDeviceException("Not a supported iso endpoint address.", -8);
  }
}

ZqScopedPlatformOverride::ZqScopedPlatformOverride(ZqPlatform& platform) {
  ZqPlatform* expected = nullptr;
  if (!gOverride.compare_exchange_strong(expected, &platform)) {
    throw std::logic_error("ZqScopedPlatformOverride: another platform override is in place");
  }
}

ZqScopedPlatformOverride::~ZqScopedPlatformOverride() { gOverride = nullptr; }
