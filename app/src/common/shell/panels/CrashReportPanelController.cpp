/*
 * Passes crash details to whichever presenter is installed at the moment. Both showWithProduct
 * overloads build a CrashLog and go through Show, which returns false when there is no presenter.
 */
#include <shell/panels/CrashReportPanelController.h>

#include <utility>

namespace {

// The function-local static is created on first use, so static initialisation order does not
// matter.
CrashReportPanelController::Presenter& CurrentPresenter() {
  static CrashReportPanelController::Presenter presenter;
  return presenter;
}

bool Show(const std::string& product, const CrashLog& log) {
  // Calls a copy, so a presenter that installs another one does not destroy the function while it
  // runs.
  const CrashReportPanelController::Presenter presenter = CurrentPresenter();
  if (!presenter) return false;
  presenter(product, log);
  return true;
}

}  // namespace

bool CrashReportPanelController::showWithProduct(const std::string& product, ZqTimestamp crashTime,
                                                 const std::filesystem::path& diagnosticsPath) {
  return Show(product, CrashLog{crashTime, diagnosticsPath, std::nullopt, std::nullopt});
}

bool CrashReportPanelController::showWithProduct(const std::string& product, ZqTimestamp crashTime,
                                                 const std::filesystem::path& diagnosticsPath, ZqTimestamp startupTime,
                                                 const std::filesystem::path& logPath) {
  return Show(product, CrashLog{crashTime, diagnosticsPath, startupTime, logPath});
}

CrashReportPanelController::ScopedPresenter::ScopedPresenter(Presenter presenter)
    : mPrevious(std::exchange(CurrentPresenter(), std::move(presenter))) {}

// Puts the previous presenter back, so nested scopes must end in reverse order of their creation.
CrashReportPanelController::ScopedPresenter::~ScopedPresenter() { CurrentPresenter() = std::move(mPrevious); }
