#include <shell/mainview/ZQLRuvodezuCameraController.h>

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/panels/ZQLPastCrashCheck.h>
#include <shell/panels/ZQLSourceBrowserViewController.h>

#include <zqf/platform/ZqPlatform.h>

void ZQLRuvodezuCameraController::initiateControllersWithSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  if (this->session()) {
    return;
  }
  // The source the browser selects reaches the main view on the main thread.
  const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(sourceController);
  const auto main = std::dynamic_pointer_cast<ZQLCocoaControlViewController>(cocoaController);
  if (browser) {
    const std::weak_ptr<ZQLCocoaControlViewController> weakMain = main;
    const std::weak_ptr<ZQLRuvodezuCameraController> weakSelf = weak_from_this();
    browser->setLiveSourceSelection([weakMain, weakSelf](std::shared_ptr<StreamGroupSource> source) {
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weakMain, weakSelf, source] {
        if (const auto view = weakMain.lock()) view->showSource(source);
        if (const auto self = weakSelf.lock()) {
          self->mSourceSelected = source != nullptr;
          self->updatePresetButtonBarVisibility();
        }
      });
    });
  }
  ZQLProductController::initiateControllersWithSession(session, engine);
  if (sensorController) {
    addSubController(sensorController);
  }
  updatePresetButtonBarVisibility();
  if (ZqPlatform::GetInstance()->ServerProcessAlreadyPresent()) {
    if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
      host->showAlertSheet(kLiveUseDisabled, kLiveUseDisabledText, "Ok");
    }
  }
  ZQLCheckForPastCrashes();
}

void ZQLRuvodezuCameraController::updatePresetButtonBarVisibility() {
  if (presetButtonBar == nullptr) {
    return;
  }
  presetButtonBar->setHidden(!(session() && mSourceSelected));
}
