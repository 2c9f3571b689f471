#pragma once

#include <zqf/platform/ZqUnitController.h>
#include <zqf/platform/ZqUnitEvents.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FendralHardwareController;
template <typename Hardware>
class ZqHardwareController;
struct Fendral;

// An error found in the kernel log.
struct FendralKernelLogError {
  std::string id;
  zqf::SystemErrorTitle title;
  zqf::EventSeverity severity{};
  std::string message;
};

struct FendralUnitControllerUtils {
  // The real-time-clock faults in `log`, each at most once, "rtc.connection" first.
  static std::vector<FendralKernelLogError> CheckForKernelLogErrors(const std::string& log);
  // Runs one command line as a child with only PATH (cut to the six standard program folders)
  // and IFS in its environment and returns its standard output. A non-zero exit throws
  // std::runtime_error with the exit code and the standard error.
  static std::string RunCommandLine(const std::string& commandLine);
  // The entries of `path` that are standard program folders, in their order, joined with ':'.
  static std::string RestrictedPath(const std::string& path);
};

// The Fendral unit's controller: keeps the unit's settings (record on boot, haptic strength,
// restricted user interface) as files in the settings folder, creates the hardware controller
// on Start and checks the kernel log for real-time-clock faults. Any thread.
class FendralUnitController final : public ZqUnitController {
 public:
  using CommandRunner = std::function<std::string(const std::string& commandLine)>;

  // `settingsDirectory` holds the settings files; `runCommand` runs "dmesg" on Start.
  explicit FendralUnitController(std::filesystem::path settingsDirectory,
                                 CommandRunner runCommand = &FendralUnitControllerUtils::RunCommandLine);
  ~FendralUnitController() override;

  bool SupportsRecordOnBoot() const override { return true; }
  bool GetRecordOnBootEnabled() const override;
  void SetRecordOnBootEnabled(bool enabled) override;
  // Creates and stores the hardware controller, gives it the haptic strength and raises the
  // errors of the kernel log. A failing kernel-log command throws after the controller was stored.
  void Start() override;
  void Stop() override;
  void SetRecordingStatus(RecordingStatus status) override;
  bool SupportsHapticFeedback() const override { return true; }
  HapticFeedbackState GetHapticFeedbackState() const override;
  void SetHapticFeedbackState(const HapticFeedbackState state) override;
  bool SupportsRestrictedUserInterface() const override { return true; }
  bool IsUserInterfaceRestriced() const override;
  void SetUserInterfaceRestricted(bool restricted) override;
  std::optional<std::string> GetDiagnosticData() const override;

  // Empty before Start and after Stop.
  std::shared_ptr<FendralHardwareController> GetFendralHardwareController() const;
  std::shared_ptr<ZqHardwareController<Fendral>> GetHardwareController() const;

  static constexpr int32_t kDisabled = 0;
  static constexpr int32_t kWeak = 1;
  static constexpr int32_t kNormal = 2;
  static constexpr int32_t kStrong = 3;

 private:
  void SetFlagFile(const char* name, bool present);
  void GiveStrength(const std::shared_ptr<FendralHardwareController>& hardware, HapticFeedbackState state);

  std::filesystem::path directory_;
  CommandRunner runCommand_;
  std::shared_ptr<FendralHardwareController> hardware_;  // std::atomic_load / std::atomic_store
};
