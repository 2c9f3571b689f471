/*
 * Carries a look, which is a set of flags, over to the controllers of the main window: the button
 * bar, the timeline, the main view and the audio stack. Each controller is locked from a weak
 * pointer and skipped when it is gone, and outlets that are not set are passed over, so a look can
 * be applied to a window that is only partly there.
 */
#include <shell/application/ZQLScenesMainWindow.h>

#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/listening/ZQLBeamformerSettingsController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/scenes/ZQLScenesMainWindowLook.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <QComboBox>
#include <QPushButton>

namespace {

// Works for widgets and for the control interfaces alike, since it needs no more than
// setEnabled().
template <typename Control>
void Enable(Control* control, bool enabled) {
  if (control != nullptr) control->setEnabled(enabled);
}

void ApplyToBar(ZQLMainButtonBarController& bar, const ZQLScenesMainWindowLook& look,
                std::pair<ZqTimestamp, ZqTimestamp> range) {
  bar.playbackControlsEnabled = true;
  Enable(bar.playbackControls, look.playbackControls);
  // The segments follow the control as a whole, so that a setEnabled() that reaches the segments
  // cannot undo them. Segment 2 is not touched here, and without stepSegmentsChange the other
  // three are left as they are too.
  if (bar.playbackControls != nullptr && look.stepSegmentsChange) {
    for (int segment : {0, 1, 3}) bar.playbackControls->setSegmentEnabled(look.stepSegments, segment);
  }
  for (ZQLMenuItemView* item : {bar.rewindMenuItem, bar.stepBackMenuItem, bar.stepForwardMenuItem}) {
    Enable(item, look.stepMenuItems);
  }
  Enable(bar.pauseMenuItem, look.pauseMenuItem);
  Enable(bar.speedPlaybackControls, look.speedControls);
  Enable(bar.volumeSlider, look.volumeSlider);
  if (bar.timeWeightingControls != nullptr) {
    // The sum cannot stay in force while it is switched off.
    if (!look.sumTimeWeighting && bar.timeWeightingControls->isSelected(3)) bar.fastClick();
    bar.timeWeightingControls->setSegmentEnabled(look.sumTimeWeighting, 3);
  }
  Enable(bar.sumMenuItem, look.sumTimeWeighting);
  if (bar.selectionControls != nullptr) {
    // Segments 0 and 2 clear and edit the marked range. Segment 1 zooms to it without changing it
    // and so keeps its state.
    for (int segment : {0, 2}) bar.selectionControls->setSegmentEnabled(look.selectionEditing, segment);
  }
  Enable(bar.clearSelectionMenuItem, look.selectionEditing);
  bar.setSelectionEditEnabled(look.selectionEditing);
  // An empty or reversed range is ignored: 5 to 5 fails the test and leaves the selection and the
  // zoom alone. The area must be set before the zoom, which works from the selection.
  if (look.selectActiveScene && range.first < range.second && bar.timelineViewController != nullptr) {
    bar.timelineViewController->setSelectedArea(range.first, range.second);
    bar.timelineViewController->zoomToSelection();
  }
}

}  // namespace

void ZQLScenesMainWindow::apply(const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp> range) const {
  if (const auto controller = bar.lock()) ApplyToBar(*controller, look, range);
  if (const auto controller = timeline.lock(); controller && controller->overlayView() != nullptr) {
    controller->overlayView()->setTimeJumpsEnabled(look.timeJumps);
    controller->overlayView()->setSelectionsEnabled(look.selections);
  }
  if (const auto controller = main.lock()) {
    // The look says what is allowed while these setters take what is disabled, hence the negations
    // here and below.
    if (controller->videoController) controller->videoController->setDisableEvents(!look.videoEvents);
    controller->setDisablePostprocessing(!look.postProcessing);
    if (controller->plottingSegmentedControl != nullptr) {
      controller->plottingSegmentedControl->setSegmentEnabled(look.plottingSegment, 0);
    }
  }
  if (const auto controller = audioStack.lock()) {
    if (controller->tracksView() != nullptr) Enable(controller->tracksView()->addBeamButton(), look.addBeam);
    if (controller->beamformerListController())
      controller->beamformerListController()->setDisableEvents(!look.beamEdits);
    if (controller->beamformerSettingsController() != nullptr) {
      controller->beamformerSettingsController()->setDisableEvents(!look.beamEdits);
    }
    if (controller->spectrumPlotController()) {
      controller->spectrumPlotController()->setDisableEvents(!look.spectrumPlotEvents);
    }
    if (ZQLParametricEqualizerController* equaliser = controller->parametericEqualizerController()) {
      equaliser->setEditable(look.equaliserEditable);
      // Comes after setEditable(), so that a look without the popup has the last word. A true flag
      // does not switch the popup on; it leaves it as setEditable() left it.
      if (!look.equaliserModePopup) Enable(equaliser->eqModePopop(), false);
    }
  }
}
