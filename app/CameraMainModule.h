#pragma once

#include <core/product/ProductMainModule.h>
#include <core/ui/FileOpenHandler.h>

// The application's main module: loads the modules the application works with.
class CameraMainModule : public ProductMainModule, public FileOpenHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.app.CameraMainModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  void SetConfigParameters(ProductConfigurationParameters& parameters) override;

  // No document windows yet: the request is logged.
  void OpenFile(const std::string& path) override;

 private:
  ZqEngine* mEngine = nullptr;
};
