#pragma once

#include <shell/glue/ZQLProductController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>

class ZQLHideableView;

// The acoustic camera's root controller of the main window: the root controller's window
// controllers and the sensor panel, the source chosen in the source browser shown in the main
// view, the preset buttons shown only while a source is selected for listening, a warning when
// another process already drives the arrays, and the check for crashes of earlier runs. Main
// thread.
class ZQLRuvodezuCameraController : public ZQLProductController,
                                    public std::enable_shared_from_this<ZQLRuvodezuCameraController> {
 public:
  static constexpr const char* kLiveUseDisabled = "Live use disabled.";
  static constexpr const char* kLiveUseDisabledText =
      "Another process on this computer is already handling connections to acoustic camera hardware.";

  // Takes effect once: a controller that holds a session already stays as it is.
  void initiateControllersWithSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  // The bar is shown only while a source is selected for listening; nothing without a bar.
  void updatePresetButtonBarVisibility();

  // Outlet (not owned).
  ZQLHideableView* presetButtonBar = nullptr;

 private:
  ZqScopedConnection mSourceChangedConnection;
  bool mSourceSelected = false;
};
