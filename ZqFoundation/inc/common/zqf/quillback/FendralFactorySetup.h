#pragma once

#include <zqf/platform/TrunnelFactorySetup.h>

#include <filesystem>

// The simulated unit's factory setup: the settings (without the request keys "command" and "id")
// kept as one JSON object in a file, written whole, read back and compared key by key.
class FendralFactorySetup final : public TrunnelFactorySetup {
 public:
  static constexpr const char* kFileName = "factory_settings.json";

  // The file lies in the folder (the unit's settings folder).
  explicit FendralFactorySetup(std::filesystem::path folder);

  // One task, "write_factory_settings", which writes the file and answers the number of keys.
  std::vector<FactorySetupTask> GetSetupTasks(const ZqKeyValueList& settings) const override;
  // Throws std::runtime_error "Factory setting '<key>' differs: expected <json>, found <json>" or
  // "Factory setting '<key>' is missing" for the first key that does not match.
  void VerifySettings(const ZqKeyValueList& settings) const override;
  // Throws std::runtime_error "No factory settings on this unit" before the first write.
  ZqKeyValueList ReadSettings() const override;
  // An object of any keys.
  ZqKeyValueList GetSettingsSchema() const override;

 private:
  std::filesystem::path mFile;
};
