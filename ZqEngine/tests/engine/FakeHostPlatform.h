#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A host whose readings a test chooses; folders are those of the real platform (point the XDG
// variables at temporary folders). Readings may change while metrics jobs read them.
class FakeHostPlatform : public ZqPlatform {
 public:
  using Readings = std::vector<std::pair<std::string, double>>;
  using Counters = std::vector<std::pair<std::string, ComputeUsageCounter>>;

  class UnitController : public GenericUnitController {
   public:
    explicit UnitController(std::optional<std::string> data) : mData(std::move(data)) {}
    std::optional<std::string> GetDiagnosticData() const override { return mData; }

   private:
    std::optional<std::string> mData;
  };

  FakeHostPlatform() : mReal(*ZqPlatform::GetInstance()) {}

  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    if (kind == SystemDirectory::Settings && mSettings) {
      return *mSettings;
    }
    return mReal.GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }

  bool GetCapabilitySupported(const Capability& capability) const override {
    return capability == Capability::MetricsLog && mMetricsLog;
  }
  Readings GetThermalZoneTemperatures() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThermal;
  }
  Counters GetComputeUtilizationCounters() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCounters;
  }
  Readings GetCpuFrequencies() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrequencies;
  }
  std::string GetHostname() const override { return "fakehost"; }
  std::string GetHostOperatingSystemString() const override { return "FakeOS 1.0, Linux 6.1"; }
  std::string GetHardwareName() const override { return "fakearch"; }
  uint64_t GetPhysicalSystemMemory() const override { return 8ull << 30; }
  ZqKeyValueList GetHostDebugInfo() const override {
    return ZqKeyValueList{{"cpuCount", 4}, {"uptimeInSeconds", 12.5}};
  }
  std::map<std::string, std::shared_ptr<ZqDataBlock>> GetSystemLogSnapshots() const override { return mSnapshots; }
  std::shared_ptr<ZqUnitController> GetUnitController() const override { return mUnitController; }

  void SetMetricsLog(bool kept) { mMetricsLog = kept; }
  void SetSettingsFolder(std::filesystem::path folder) { mSettings = std::move(folder); }
  void SetThermal(Readings readings) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThermal = std::move(readings);
  }
  void SetCounters(Counters counters) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCounters = std::move(counters);
  }
  void SetFrequencies(Readings readings) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFrequencies = std::move(readings);
  }
  void SetSnapshots(std::map<std::string, std::shared_ptr<ZqDataBlock>> snapshots) {
    mSnapshots = std::move(snapshots);
  }
  void SetUnitController(std::shared_ptr<ZqUnitController> controller) { mUnitController = std::move(controller); }

 private:
  ZqPlatform& mReal;
  mutable std::mutex mMutex;
  bool mMetricsLog = false;
  std::optional<std::filesystem::path> mSettings;
  Readings mThermal;
  Counters mCounters;
  Readings mFrequencies;
  std::map<std::string, std::shared_ptr<ZqDataBlock>> mSnapshots;
  std::shared_ptr<ZqUnitController> mUnitController;
};
