/*
 * Builds the callbacks through which a preset reads and changes the main window. Apart from the
 * alert, each one starts from a weak pointer to the product controller and looks its target up
 * again when it is called. The set may thus outlive the controllers: it then yields null, 0 or -1,
 * and the setters do nothing.
 */
#include "shell/application/ZQLMainWindowPresetViews.h"

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLControlViews.h>
#include <shell/glue/ZQLProductController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/ZQLMainButtonBarController.h>

#include <core/scene/ZqVideoLayoutState.h>
#include <core/view/camera/CameraView.h>

#include <utility>

ZQLPresetController::Views MainWindowPresetViews(const std::shared_ptr<ZQLProductController>& product) {
  const std::weak_ptr<ZQLProductController> weak = product;
  // The cast gives null when the held controller is of another type, so the callers test the
  // result before they use it.
  auto mainView = [weak] {
    const auto held = weak.lock();
    return held ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(held->cocoaController) : nullptr;
  };
  auto buttonBar = [weak] {
    const auto held = weak.lock();
    return held ? std::dynamic_pointer_cast<ZQLMainButtonBarController>(held->mainController) : nullptr;
  };
  // Returns a raw pointer that the callers use at once and do not keep; null if a link of the
  // chain is absent.
  auto cameraView = [mainView]() -> CameraView* {
    const auto controller = mainView();
    const auto record = controller && controller->videoController ? controller->videoController->mainView() : nullptr;
    return record ? record->GetCameraView() : nullptr;
  };
  ZQLPresetController::Views views;
  views.session = [weak] {
    const auto held = weak.lock();
    return held ? held->session() : nullptr;
  };
  views.cameraState = [cameraView]() -> std::shared_ptr<const ZqVideoLayoutState> {
    CameraView* view = cameraView();
    return view == nullptr ? nullptr : view->GetState();
  };
  views.setCameraState = [cameraView](std::shared_ptr<const ZqVideoLayoutState> state) {
    if (CameraView* view = cameraView()) view->SetState(std::move(state));
  };
  views.viewMode = [mainView] {
    const auto controller = mainView();
    return controller && controller->viewModeSegmentedControl ? controller->viewModeSegmentedControl->selectedSegment()
                                                              : 0;
  };
  views.setViewMode = [mainView](int segment) {
    const auto controller = mainView();
    if (!controller || controller->viewModeSegmentedControl == nullptr) return;
    // The segment is set first, so that the control already shows the new mode when its handler
    // runs.
    controller->viewModeSegmentedControl->setSelected(true, segment);
    controller->viewModeControlChanged();
  };
  views.bandFilter = [buttonBar] {
    const auto bar = buttonBar();
    return bar && bar->bandFilteringControls ? bar->bandFilteringControls->selectedSegment() : -1;
  };
  views.setBandFilter = [buttonBar](int segment) {
    const auto bar = buttonBar();
    if (!bar || bar->bandFilteringControls == nullptr) return;
    // A negative segment means no band filter, the same value that bandFilter returns, so a stored
    // result can be handed back. With segment 2 in force, -1 deselects 2; with none in force
    // nothing is deselected, but the click handler below still runs.
    if (segment < 0) {
      const int selected = bar->bandFilteringControls->selectedSegment();
      if (selected >= 0) bar->bandFilteringControls->setSelected(false, selected);
    } else {
      bar->bandFilteringControls->setSelected(true, segment);
    }
    bar->bandFilteringControlsClick();
  };
  views.alert = [](const std::string& message, const std::string& informativeText) {
    if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
      host->showAlertSheet(message, informativeText, "Ok");
    }
  };
  return views;
}
