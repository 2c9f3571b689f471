#pragma once

#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ProductMainModule.h>

#include <zqf/value/ZqKeyValueList.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

// A product main module that keeps every system event logged through it, for tests that check
// which events a part of the system raises.
class RecordingMainModule : public ProductMainModule {
 public:
  struct Event {
    std::string type;
    std::string subtype;
    SystemEventSeverity severity;
    std::string message;
    ZqKeyValueList listable;

    bool operator==(const Event&) const = default;
  };

  static constexpr const char* kModuleId = "com.brellix.test.RecordingMain";

  // `identifiersInFileNames`: the product's choice of source identifiers in recording file names.
  explicit RecordingMainModule(bool identifiersInFileNames = false) : mIdentifiersInFileNames(identifiersInFileNames) {}

  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Recording"; }
  std::list<std::string> GetModuleDependencies() override { return {}; }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = "Recording";
    parameters.uniqueIdInFileNames = mIdentifiersInFileNames;
  }

  void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                      const std::string& message, const ZqKeyValueList& listable) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back({type, subtype, severity, message, listable});
  }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

 private:
  bool mIdentifiersInFileNames;
  mutable std::mutex mMutex;
  std::vector<Event> mEvents;
};
