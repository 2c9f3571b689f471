#include <shell/panels/ZQLSpectrumPlotController.h>

void ZQLSpectrumPlotController::reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLatest.reset();
  mEqConfig.reset();
  mEndpoint = nullptr;
}
