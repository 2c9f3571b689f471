#pragma once

#include <zqf/platform/ZqPlatform.h>
#include <zqf/quillback/FendralUnitController.h>

#include <functional>
#include <memory>
#include <string>

// The platform of the Fendral handheld unit: the machine's platform whose unit controller is a
// FendralUnitController on the settings folder (directory 3), and whose unit hardware is that
// controller's hardware controller once it has started. Everything else is the base platform's.
class FendralUnitPlatform final : public ZqPlatform {
 public:
  explicit FendralUnitPlatform(ZqPlatform& base);
  // A simulated unit: its unit controller runs `runCommand` for the kernel log, its clock is
  // `timeController`'s and its network `networkController`'s (each the base platform's when
  // empty).
  FendralUnitPlatform(ZqPlatform& base, FendralUnitController::CommandRunner runCommand,
                      std::shared_ptr<ZqTimeController> timeController,
                      std::shared_ptr<ZqNetworkController> networkController = nullptr);
  // Stops the unit controller.
  ~FendralUnitPlatform() override;

  // A simulated unit's reboot: RebootHostMachine calls `reboot` instead of the base platform's
  // (set before the platform is in use).
  void SetRebootHandler(std::function<void()> reboot);
  // A simulated unit's shutdown: ShutdownHostMachine calls `shutdown` instead of the base
  // platform's, and CanShutdownMachine answers true (set before the platform is in use). The
  // handler runs on the thread that asked (a command's, a screen's or a pool's) and must return.
  void SetShutdownHandler(std::function<void()> shutdown);
  // A simulated unit that answers `name` as its hardware name (the base platform's when empty;
  // set before the platform is in use).
  void SetHardwareName(std::string name);

  // Starts the unit controller and says whether a main controller card is present. A failing
  // kernel-log check is logged; the unit goes on.
  void Start();

  // The folder kept across a reboot (Staging) is the state folder beside the logs.
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override;
  std::filesystem::path GetProductExecutablePath(std::string name) const override;
  std::shared_ptr<ZqUnitController> GetUnitController() const override;
  UnitHardwareController GetUnitHardwareController() override;
  std::shared_ptr<ZqStorageManager> GetStorageManager() const override;
  std::shared_ptr<ZqNetworkController> GetNetworkController() const override;
  std::shared_ptr<ZqTimeController> GetTimeController() const override;
  // The unit's self-tests "check_image" (the controller card), "format_sdcard" (the storage),
  // "check_wifi_ap" (the network) and "check_battery" (a battery reading). The settings folder's
  // kPlatformTestScript, {"<identifier>": "passed" | "failed" | "feedback"}, decides a test's
  // outcome instead (tests of the QA run).
  static constexpr const char* kPlatformTestScript = "platform_tests.json";
  std::vector<std::shared_ptr<ZqPlatformTest>> GetTests() const override;
  // A FendralFactorySetup on the settings folder and the unit controller's hardware controller.
  std::shared_ptr<TrunnelFactorySetup> GetFactorySetup() const override;
  ZqBatteryAccess GetBatteryAccess() const override;
  bool GetCapabilitySupported(const Capability& capability) const override;
  std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const override;
  std::string GetHostOperatingSystemString() const override;
  ZqLinuxUtils::MachineProduct GetMachineProduct() const override;
  std::string GetHostname() const override;
  std::string GetHardwareName() const override;
  bool CanShutdownMachine() const override;
  void RebootHostMachine() override;
  void ShutdownHostMachine() override;

 private:
  ZqPlatform& base_;
  std::shared_ptr<FendralUnitController> unit_;
  std::shared_ptr<ZqTimeController> timeController_;
  std::shared_ptr<ZqNetworkController> networkController_;
  std::function<void()> reboot_;
  std::function<void()> shutdown_;
  std::string hardwareName_;
};
