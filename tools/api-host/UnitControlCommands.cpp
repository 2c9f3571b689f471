/*
 * Registers the commands for the platform, unit controller, handheld hardware, clock and network
 * through a callback handed to the API module. A flag swaps the object behind the platform
 * commands for one that prints reboot, reset and shutdown and forwards the rest; the other
 * registrations use the process-wide platform either way.
 */
#include "UnitControlCommands.h"

#include <modules/api/ExternalApiModule.h>

#include <zqf/api/commands/NetworkConfigurationApi.h>
#include <zqf/api/commands/TimeSyncApi.h>
#include <zqf/api/commands/ZqPlatformApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqPlatform.h>

#include <cstdio>
#include <memory>
#include <variant>

namespace {

// The process-wide platform, except that the host actions are printed instead of carried out.
class HostActionPrinter final : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    return Platform().GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return Platform().GetProductExecutablePath(std::move(name));
  }
  std::string GetHostname() const override { return Platform().GetHostname(); }
  std::shared_ptr<ZqNetworkController> GetNetworkController() const override {
    return Platform().GetNetworkController();
  }
  std::shared_ptr<ZqRecoveryInterfaceController> GetRecoveryInterfaceController() const override {
    return Platform().GetRecoveryInterfaceController();
  }
  bool CanShutdownMachine() const override { return Platform().CanShutdownMachine(); }
  void RebootHostMachine() override { Print("Reboot"); }
  void ResetToFactoryDefaults(bool keepNetworkSettings) override {
    Print(keepNetworkSettings ? "ResetToFactoryDefaults keeping the network settings" : "ResetToFactoryDefaults");
  }
  void ShutdownHostMachine() override { Print("ShutdownUnit"); }

 private:
  // Fetched on each call, so the printer keeps no platform pointer of its own.
  static ZqPlatform& Platform() { return *ZqPlatform::GetInstance(); }
  static void Print(const char* action) {
    std::printf("HOST ACTION %s\n", action);
    // Output to a pipe or file is buffered in blocks; the flush lets a waiting reader see the line
    // at once.
    std::fflush(stdout);
  }
};

}  // namespace

ZqScopedConnection AddUnitControlCommands(Api::ExternalApiModule& module, bool recordHostActions) {
  std::shared_ptr<ZqPlatform> printer = recordHostActions ? std::make_shared<HostActionPrinter>() : nullptr;
  // The commands are given a raw pointer to the printer; the shared pointer captured here keeps it
  // alive as long as the callback exists.
  return module.AddCommandRegistration([printer](Api::ExternalApi& api) {
    ZqPlatform* platform = ZqPlatform::GetInstance();
    const Api::CommandCategory category("Configuration");
    Api::ZqPlatformApi::RegisterCommands(category, api, printer ? printer.get() : platform, "http:");
    Api::ZqPlatformApi::RegisterCommands(category, api, platform->GetUnitController());
    const ZqPlatform::UnitHardwareController hardware = platform->GetUnitHardwareController();
    // Two cases register no hardware commands: the variant holds another kind of controller, or it
    // holds a null handheld one.
    if (const auto* handheld = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware)) {
      if (*handheld) Api::ZqPlatformApi::RegisterCommands(category, api, *handheld);
    }
    Api::TimeSyncApi::RegisterCommands(category, api, platform->GetTimeController());
    Api::NetworkConfigurationApi::RegisterCommands(category, api, platform->GetNetworkController());
  });
}
