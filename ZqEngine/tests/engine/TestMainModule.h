#pragma once

#include <core/engine/ProductMainModule.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLogger.h>

#include <zqf/time/ZqTimeRange.h>

#include <list>
#include <string>
#include <vector>

// A product main module whose name, id, event database switch and dependencies a test chooses.
class TestMainModule : public ProductMainModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.Main";

  explicit TestMainModule(std::string name, uint32_t productId = 4, bool useEventDatabase = false,
                          std::list<std::string> dependencies = {})
      : mName(std::move(name)),
        mProductId(productId),
        mUseEventDatabase(useEventDatabase),
        mDependencies(std::move(dependencies)) {}
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Test"; }
  std::list<std::string> GetModuleDependencies() override { return mDependencies; }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = mName;
    parameters.productId = mProductId;
    parameters.useEventDatabase = mUseEventDatabase;
  }

  // Every stored event, newest first, cleared ones included.
  std::vector<SystemEvent> StoredEvents() {
    ZqEventLoggerQuery query;
    query.includeCleared = true;
    return GetDatabaseLogger()->ListLogEntries(ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()),
                                               query);
  }

 private:
  std::string mName;
  uint32_t mProductId;
  bool mUseEventDatabase;
  std::list<std::string> mDependencies;
};
