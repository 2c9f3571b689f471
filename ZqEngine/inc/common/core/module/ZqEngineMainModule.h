#pragma once

#include <core/module/ZqEngineModule.h>
#include <core/store/events/SystemEventSeverity.h>

#include <zqf/version/ZqVersion.h>

#include <string>

class ZqKeyValueList;

// The main module as the engine sees it: registered first, loaded last, deleted after every other
// module. It names the product in the engine's "SystemStarted" and "SystemShutdown" events and
// logs them. ProductMainModule implements it.
class ZqEngineMainModule : public ZqEngineModule {
 public:
  virtual std::string GetProductName() const = 0;
  virtual ZqVersion GetProductVersion() const = 0;
  // Logs a system event; any thread.
  virtual void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                              const std::string& message, const ZqKeyValueList& listable) = 0;
  // Called by the engine once every loaded module has been told that loading has finished.
  virtual void MainModuleBaseInit(ZqEngine& engine) = 0;
};
