#pragma once

#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/SystemEventHandler.h>
#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineMainModule.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsArchive;
class EventDatabase;
class LmdbMetricsLogger;
class ProductConfiguration;
class ProductMetricsLog;
class ScopedProcessingSettings;
class SystemEventJournal;
class ZqDataBlock;
class ZqEngine;
class ZqEventLogger;
class ZqKeyValueList;

// The base of every product's main module: the product's identity and configuration record,
// and the system-wide services that are no module of their own (system events and errors, the
// event database, the metrics log, the diagnostics archive), each an object it owns and hands
// the calls on to. The engine registers it first, loads it last and deletes it after every other
// module.
class ProductMainModule : public ZqEngineMainModule, public CommandHandler, public SystemEventHandler {
 public:
  // The role every main module fills.
  static constexpr const char* kRoleId = "com.brellix.modules.ProductMainModule";

  ProductMainModule();
  ~ProductMainModule() override;

  // The one role kRoleId.
  std::list<std::string> GetModuleRoles() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // The product writes its own values over the defaults.
  virtual void SetConfigParameters(ProductConfigurationParameters& parameters) = 0;
  // Endings of recording files, without the dot; the same for every product.
  virtual std::vector<std::string> ListValidRecordingExtensions() const;

  // System events and errors. LogSystemEvent writes the event to the log and, when the event
  // database is open, stores it there (any thread). A failed write is retried once; only a
  // database that no longer reads completely is deleted and opened anew. Throws
  // std::runtime_error "Unknown severity level: <n>" for a severity outside the enumeration.
  void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                      const std::string& message, const ZqKeyValueList& listable) override;
  // Records (or replaces) the error under its key, firing SystemErrorAddedSignal when it is new
  // or changed, and logs "SystemWarningRaised" or "SystemErrorRaised" on every call. Throws
  // std::runtime_error for a severity other than Warning and Error.
  void AddSystemError(const SystemEventHandler::SystemError& error) override;
  // Copies of the recorded errors in key order.
  std::list<SystemEventHandler::SystemError> GetSystemErrors() override;
  // Clears the error of the key, or every error whose key begins with the text before a trailing
  // "*", in key order, each with its event and SystemErrorClearedSignal.
  void ClearSystemError(const std::string& key) override;
  // "ClearSystemEvents" {"clearingTimestamp": time} -> {"timestampOfLastClearEvent": time}.
  // Throws std::runtime_error without event database, without the argument and for any other
  // command.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // Takes the configuration parameters, puts the product's processing settings in force (until
  // this module is destroyed) and opens the stores. Throws std::runtime_error
  // "ProductMainModule::Setup() Error, product name not set by in
  // ProductMainModule::SetConfigParameters method" when the product set no name.
  void Setup(ProductConfiguration* configuration);
  // What Terminate runs to end the product: the configuration's termination hook (once) and the
  // destruction of the engine. The product configuration sets it when it starts the product;
  // without one, Terminate only calls `done`.
  void SetTerminateFunction(std::function<void()> terminate);
  // Called by the engine once every loaded module has been told that loading has finished.
  void MainModuleBaseInit(ZqEngine& engine) override;
  // Ends the product from any thread: on a thread of the Internal pool, runs the terminate
  // function (the configuration's termination hook, once, and the destruction of the engine with
  // every module), then calls `done`.
  void Terminate(std::function<void()> done);

  const ProductConfigurationParameters& GetConfigParameters() const { return mConfigParameters; }
  std::string GetProductName() const override { return mConfigParameters.productName; }
  uint32_t GetProductId() const { return mConfigParameters.productId; }
  // "PV", "HN", "MAST", "TK", "NX", "TIDE" or "MOSS" for the ids 0 to 6; std::runtime_error
  // "Unknown product ID" otherwise.
  std::string GetProductIdString() const;
  // The libraries' version, the same for every product.
  ZqVersion GetProductVersion() const override;
  // Adds "ProductID" and "ProductVersion"; fails on a key already present.
  void AddRecordingAttributes(ZqKeyValueList& attributes) const;
  // Has every recording that the signal announces (the recording manager's add-recording-
  // attributes signal) carry this product's "ProductID" and "ProductVersion", in place of those
  // of a recorded recording's source. The connection ends before the module goes.
  ZqScopedConnection ConnectToRecordingAttributes(ZqSignal<void(ZqKeyValueList&)>& signal) const;
  // True when the path's ending is one of ListValidRecordingExtensions(), case-sensitively.
  bool HasValidRecordingExtension(const std::string& path) const;

  // Copies of the store pointers, empty when the store is not open. Any thread.
  std::shared_ptr<ZqEventLogger> GetDatabaseLogger();
  std::shared_ptr<LmdbMetricsLogger> GetMetricsLogger();

  // A zip archive built in memory of what support needs to know about this unit: product and
  // host, recent system events, log and status files, recorded metrics. Environment variables
  // whose names suggest secrets are redacted. Entries that cannot be added are logged and listed
  // in the archive's "missing_entries.json". Runs on the caller's thread; throws when the archive
  // itself cannot be built.
  std::shared_ptr<ZqDataBlock> GetDiagnosticsArchive();

  ZqSignal<void(const SystemEventHandler::SystemError&)> SystemErrorAddedSignal;
  ZqSignal<void(const SystemEventHandler::SystemError&)> SystemErrorClearedSignal;

 protected:
  // The configuration given to the last Setup; null before.
  ProductConfiguration* GetProductConfiguration() const { return mProductConfiguration; }

 private:
  ProductConfigurationParameters mConfigParameters;
  ProductConfiguration* mProductConfiguration = nullptr;
  std::function<void()> mTerminate;
  std::unique_ptr<ScopedProcessingSettings> mProcessingSettings;
  // The services; each uses only those before it, so that they can go in reverse order.
  std::unique_ptr<EventDatabase> mEventDatabase;
  std::unique_ptr<SystemEventJournal> mJournal;
  std::unique_ptr<ProductMetricsLog> mMetricsLog;
  std::unique_ptr<DiagnosticsArchive> mDiagnosticsArchive;
  // Set when the engine starts the main module; the diagnostics archive finds modules through it.
  ZqEngine* mEngine = nullptr;
};
