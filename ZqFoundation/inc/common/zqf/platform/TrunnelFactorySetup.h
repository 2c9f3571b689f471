#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One step of a unit's factory setup: its name and the action, which reports its progress (0 to
// 1) through the function it is given and answers (name, value) pairs of what it did.
struct FactorySetupTask {
  std::string name;
  std::function<std::vector<std::pair<std::string, std::string>>(std::function<void(double)>)> action;
};

// The factory setup of a unit's platform (ZqPlatform::GetFactorySetup).
class TrunnelFactorySetup {
 public:
  virtual ~TrunnelFactorySetup() = default;
  // The steps that write the settings, in running order.
  virtual std::vector<FactorySetupTask> GetSetupTasks(const ZqKeyValueList& settings) const = 0;
  // Throws a std::exception saying what differs when the unit holds other settings.
  virtual void VerifySettings(const ZqKeyValueList& settings) const = 0;
  // The factory settings the unit holds now.
  virtual ZqKeyValueList ReadSettings() const = 0;
  // The JSON schema of a settings list.
  virtual ZqKeyValueList GetSettingsSchema() const = 0;
};
