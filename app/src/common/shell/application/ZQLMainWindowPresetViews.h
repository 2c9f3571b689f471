#pragma once

#include <shell/presets/ZQLPresetController.h>

#include <memory>

class ZQLProductController;

// What a preset reads and sets of the main window behind the product controller (held weakly):
// the main view's camera view and view mode, the button bar's band filter, and the application's
// alert sheet.
ZQLPresetController::Views MainWindowPresetViews(const std::shared_ptr<ZQLProductController>& product);
