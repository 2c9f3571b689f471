#include <zqf/platform/ZqPlatform.h>

#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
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

ZqPlatform* ZqPlatform::GetInstance() {
  if (ZqPlatform* platform = gOverride.load()) {
    return platform;
  }
  static ZqLinuxPlatform* platform = [] {
    ZqPrintMessage("Hardware platform: %s (%s)", "linux", "ZqLinuxPlatform");
    return new ZqLinuxPlatform();
  }();
  return platform;
}

void ZqPrintUsePlatformLogFolder() {
  // Asked before the logger is told: the platform logs when it is created.
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  const std::filesystem::path folder = platform->GetDirectory(ZqPlatform::SystemDirectory::Logs);
  ZqPrintSetLogFolder(folder.string(), platform->GetProductExecutablePath("").stem().string());
}

bool ZqPlatform::GetCapabilitySupported(const Capability&) const { return false; }

std::vector<std::pair<std::string, double>> ZqPlatform::GetThermalZoneTemperatures() const { return {}; }

std::vector<std::pair<std::string, ZqPlatform::ComputeUsageCounter>> ZqPlatform::GetComputeUtilizationCounters() const {
  return {};
}

std::vector<std::pair<std::string, double>> ZqPlatform::GetCpuFrequencies() const { return {}; }

std::string ZqPlatform::GetHostname() const { return {}; }

std::string ZqPlatform::GetHostOperatingSystemString() const { return {}; }

std::string ZqPlatform::GetHardwareName() const { return {}; }

uint64_t ZqPlatform::GetPhysicalSystemMemory() const { return 0; }

ZqKeyValueList ZqPlatform::GetHostDebugInfo() const { return {}; }

std::map<std::string, std::shared_ptr<ZqDataBlock>> ZqPlatform::GetSystemLogSnapshots() const { return {}; }

std::shared_ptr<ZqUnitController> ZqPlatform::GetUnitController() const { return nullptr; }

std::shared_ptr<ZqStorageManager> ZqPlatform::GetStorageManager() const { return ZqGetPlatformStorageManager(); }

bool ZqPlatform::ServerProcessAlreadyPresent() const { return false; }

ZqUsbIsoEndpointConfig ZqPlatform::GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice>,
                                                                            ZqUsbEndpoint endpoint) const {
  switch (endpoint.address) {
    case 0x87:
    case 0x88:
      return ZqUsbIsoEndpointConfig{8, 8, 4, 0};
    case 0x89:
      return ZqUsbIsoEndpointConfig{2, 8, 2, 0};
    default:
      throw ZqMorvaneDeviceException("Not a supported iso endpoint address.", -8);
  }
}

std::unique_ptr<ZqGnssDevice> ZqPlatform::CreateGnssDevice() const { return nullptr; }

ZqScopedPlatformOverride::ZqScopedPlatformOverride(ZqPlatform& platform) {
  ZqPlatform* expected = nullptr;
  if (!gOverride.compare_exchange_strong(expected, &platform)) {
    throw std::logic_error("ZqScopedPlatformOverride: another platform override is in place");
  }
}

ZqScopedPlatformOverride::~ZqScopedPlatformOverride() { gOverride = nullptr; }
