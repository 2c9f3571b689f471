#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the crash report panel reports: the crash's time and report, and when known the start
// time and path of the crashed run's log file.
struct CrashLog {
  ZqTimestamp crashTime;
  std::filesystem::path diagnosticsPath;
  std::optional<ZqTimestamp> startupTime;
  std::optional<std::filesystem::path> logPath;

  // The report's file name without its last extension.
  std::string reportName() const { return diagnosticsPath.stem().string(); }
};

// The entry of the start-up check into the crash report panel. The panel itself is a window of
// the application, which installs it as the presenter for as long as it can show windows.
class CrashReportPanelController {
 public:
  // Shows the panel modally (main thread) and returns when it was closed; false when no
  // presenter is installed (a run without a window), so that nothing was shown.
  static bool showWithProduct(const std::string& product, ZqTimestamp crashTime,
                              const std::filesystem::path& diagnosticsPath);
  static bool showWithProduct(const std::string& product, ZqTimestamp crashTime,
                              const std::filesystem::path& diagnosticsPath, ZqTimestamp startupTime,
                              const std::filesystem::path& logPath);

  // Shows the panel for the product and the crash and returns when it was closed.
  using Presenter = std::function<void(const std::string& product, const CrashLog& log)>;
  // Installs the presenter for its lifetime; the one before comes back afterwards. Main thread.
  class ScopedPresenter {
   public:
    explicit ScopedPresenter(Presenter presenter);
    ~ScopedPresenter();
    ScopedPresenter(const ScopedPresenter&) = delete;
    ScopedPresenter& operator=(const ScopedPresenter&) = delete;

   private:
    Presenter mPrevious;
  };
};
