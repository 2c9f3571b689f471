#pragma once

#include <core/engine/CommandHandler.h>
#include <core/engine/ZqEngineModule.h>
#include <core/product/ProductConfigurationParameters.h>
#include <core/product/SystemEventHandler.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LmdbMetricsLogger;
class ProductConfiguration;
class ZqDataBlock;
class ZqEngine;
class ZqEventLogger;
class ZqKeyValueList;

// The base of every product's main module: the product's identity and configuration record,
// and the system-wide services that are no module of their own (system events and errors, the
// event database, the metrics log). The engine registers it first, loads it last and deletes it
// after every other module.
class ProductMainModule : public ZqEngineModule, public CommandHandler, public SystemEventHandler {
 public:
  ProductMainModule();
  ~ProductMainModule() override;

  // "com.brellix.modules.ProductMainModule".
  std::list<std::string> GetModuleRoles() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // The product writes its own values over the defaults.
  virtual void SetConfigParameters(ProductConfigurationParameters& parameters) = 0;
  // Endings of recording files, without the dot; the same for every product.
  virtual std::vector<std::string> ListValidRecordingExtensions() const;

  // System events and errors.
  void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                      const std::string& message, const ZqKeyValueList& listable) override;
  void AddSystemError(const SystemEventHandler::SystemError& error) override;
  std::list<SystemEventHandler::SystemError> GetSystemErrors() override;
  void ClearSystemError(const std::string& key) override;
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // Takes the configuration parameters and opens the stores. Throws std::runtime_error
  // "ProductMainModule::Setup() Error, product name not set by in
  // ProductMainModule::SetConfigParameters method" when the product set no name.
  void Setup(ProductConfiguration* configuration);
  // Called by the engine once every loaded module has been told that loading has finished.
  void MainModuleBaseInit(ZqEngine& engine);
  // Ends the product from any thread: on a thread of the Internal pool, runs the configuration's
  // termination hook (once) and destroys the engine with every module, then calls `done`.
  void Terminate(std::function<void()> done);

  const ProductConfigurationParameters& GetConfigParameters() const { return mConfigParameters; }
  std::string GetProductName() const { return mConfigParameters.productName; }
  uint32_t GetProductId() const { return mConfigParameters.productId; }
  // "PV", "HN", "MAST", "TK", "NX", "TIDE" or "MOSS" for the ids 0 to 6; std::runtime_error
  // "Unknown product ID" otherwise.
  std::string GetProductIdString() const;
  // The libraries' version, the same for every product.
  ZqVersion GetProductVersion() const;
  // Adds "ProductID" and "ProductVersion"; fails on a key already present.
  void AddRecordingAttributes(ZqKeyValueList& attributes) const;
  // True when the path's ending is one of ListValidRecordingExtensions(), case-sensitively.
  bool HasValidRecordingExtension(const std::string& path) const;

  // Copies of the store pointers, empty when the store is not open.
  std::shared_ptr<ZqEventLogger> GetDatabaseLogger() { return mEventDatabase; }
  std::shared_ptr<LmdbMetricsLogger> GetMetricsLogger() { return mMetricsLogger; }

  ZqSignal<void(const SystemEventHandler::SystemError&)> SystemErrorAddedSignal;
  ZqSignal<void(const SystemEventHandler::SystemError&)> SystemErrorClearedSignal;

 protected:
  // The configuration given to the last Setup; null before.
  ProductConfiguration* GetProductConfiguration() const { return mProductConfiguration; }

 private:
  // Event database: opened in the settings folder, replacing the one open; its daily cleanup.
  void CreateEventDatabase(bool forceDelete);
  void ScheduleEventDatabaseCleanup();
  // Metrics log: opened in the settings folder when the platform keeps one; its host jobs.
  void OpenMetricsLog();
  void StartMetricsJobs();

  std::recursive_mutex mErrorsLock;
  std::map<std::string, SystemEventHandler::SystemError> mSystemErrors;
  ProductConfigurationParameters mConfigParameters;
  ProductConfiguration* mProductConfiguration = nullptr;
  std::shared_ptr<ZqEventLogger> mEventDatabase;
  std::shared_ptr<LmdbMetricsLogger> mMetricsLogger;
  ZqEngine* mEngine = nullptr;
};
