#include <zqf/quillback/FendralUnitPlatform.h>

#include <zqf/quillback/FendralFactorySetup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/FendralUnitController.h>

#include <exception>
#include <utility>

FendralUnitPlatform::FendralUnitPlatform(ZqPlatform& base)
    : base_(base), unit_(std::make_shared<FendralUnitController>(base.GetDirectory(SystemDirectory::Settings))) {}

FendralUnitPlatform::FendralUnitPlatform(ZqPlatform& base, FendralUnitController::CommandRunner runCommand,
                                         std::shared_ptr<ZqTimeController> timeController,
                                         std::shared_ptr<ZqNetworkController> networkController)
    : base_(base),
      unit_(
          std::make_shared<FendralUnitController>(base.GetDirectory(SystemDirectory::Settings), std::move(runCommand))),
      timeController_(std::move(timeController)),
      networkController_(std::move(networkController)) {}

FendralUnitPlatform::~FendralUnitPlatform() { unit_->Stop(); }

void FendralUnitPlatform::SetRebootHandler(std::function<void()> reboot) { reboot_ = std::move(reboot); }

void FendralUnitPlatform::SetShutdownHandler(std::function<void()> shutdown) { shutdown_ = std::move(shutdown); }

void FendralUnitPlatform::SetHardwareName(std::string name) { hardwareName_ = std::move(name); }

void FendralUnitPlatform::Start() {
  try {
    unit_->Start();
  } catch (const std::exception& e) {
    ZqPrintError("Unit: the kernel log could not be checked: %s", e.what());
  }
  if (!ZqMainControllerCardPresent()) ZqPrintMessage("Unit: no controller card present");
}

std::filesystem::path FendralUnitPlatform::GetDirectory(const SystemDirectory& kind) const {
  if (kind == SystemDirectory::Staging) {
    std::filesystem::path folder = base_.GetDirectory(SystemDirectory::Logs).parent_path();
    std::filesystem::create_directories(folder);
    return folder;
  }
  return base_.GetDirectory(kind);
}

std::shared_ptr<TrunnelFactorySetup> FendralUnitPlatform::GetFactorySetup() const {
  // The card's settings go to the unit's hardware controller once it has started.
  const std::shared_ptr<FendralUnitController> unit = unit_;
  return std::make_shared<FendralFactorySetup>(GetDirectory(SystemDirectory::Settings), [unit] {
    return std::dynamic_pointer_cast<FendralHardwareController>(unit->GetHardwareController());
  });
}

std::filesystem::path FendralUnitPlatform::GetProductExecutablePath(std::string name) const {
  return base_.GetProductExecutablePath(std::move(name));
}

std::shared_ptr<ZqUnitController> FendralUnitPlatform::GetUnitController() const { return unit_; }

ZqPlatform::UnitHardwareController FendralUnitPlatform::GetUnitHardwareController() {
  if (std::shared_ptr<ZqHardwareController<Fendral>> hardware = unit_->GetHardwareController()) return hardware;
  return std::monostate();
}

std::shared_ptr<ZqStorageManager> FendralUnitPlatform::GetStorageManager() const { return base_.GetStorageManager(); }

std::shared_ptr<ZqNetworkController> FendralUnitPlatform::GetNetworkController() const {
  return networkController_ ? networkController_ : base_.GetNetworkController();
}

std::shared_ptr<ZqTimeController> FendralUnitPlatform::GetTimeController() const {
  return timeController_ ? timeController_ : base_.GetTimeController();
}

ZqBatteryAccess FendralUnitPlatform::GetBatteryAccess() const { return base_.GetBatteryAccess(); }

bool FendralUnitPlatform::GetCapabilitySupported(const Capability& capability) const {
  return base_.GetCapabilitySupported(capability);
}

std::pair<ZqPlatform::OperatingSystem, ZqVersion> FendralUnitPlatform::GetHostOperatingSystem() const {
  return base_.GetHostOperatingSystem();
}

std::string FendralUnitPlatform::GetHostOperatingSystemString() const { return base_.GetHostOperatingSystemString(); }

ZqLinuxUtils::MachineProduct FendralUnitPlatform::GetMachineProduct() const { return base_.GetMachineProduct(); }

std::string FendralUnitPlatform::GetHostname() const { return base_.GetHostname(); }

std::string FendralUnitPlatform::GetHardwareName() const {
  return hardwareName_.empty() ? base_.GetHardwareName() : hardwareName_;
}

bool FendralUnitPlatform::CanShutdownMachine() const { return shutdown_ ? true : base_.CanShutdownMachine(); }

void FendralUnitPlatform::RebootHostMachine() {
  if (reboot_) {
    reboot_();
    return;
  }
  base_.RebootHostMachine();
}

void FendralUnitPlatform::ShutdownHostMachine() {
  if (shutdown_) {
    shutdown_();
    return;
  }
  base_.ShutdownHostMachine();
}
