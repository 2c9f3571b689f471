#pragma once

// How the main window's controls are switched in a state of the scenes pane: true enables a control or lets its
// events through, false disables it or refuses them.
struct ZQLScenesMainWindowLook {
  bool playbackControls = true;    // the bar's playback control as a whole
  bool stepSegments = true;        // its rewind, step back and step forward segments...
  bool stepSegmentsChange = true;  // ...when this is set; else they stay as they are
  bool stepMenuItems = true;       // rewind, step back and step forward menu items
  bool pauseMenuItem = true;
  bool speedControls = true;
  bool volumeSlider = true;
  // The sum segment of the time weighting; switched off while selected, fast is selected first.
  bool sumTimeWeighting = true;
  bool timeJumps = true;
  bool selections = true;
  // The clear and edit segments of the selection controls, the clear-selection menu item and
  // the selection editor.
  bool selectionEditing = true;
  bool videoEvents = true;
  bool addBeam = true;
  bool beamEdits = true;
  bool spectrumPlotEvents = true;
  bool equaliserEditable = true;
  bool equaliserModePopup = true;
  bool postProcessing = true;
  bool plottingSegment = true;
  // The active scene's range becomes the timeline's selection, zoomed to.
  bool selectActiveScene = false;

  bool operator==(const ZQLScenesMainWindowLook&) const = default;
};
