#pragma once

#include <core/view/controls/PlotControlsModel.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlTextRenderer.h>
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class OpenGlView;

// The on-screen controls of the sound map, drawn over the camera view by the plotting
// controller layer and operated with the mouse:
// - the plot range selector, a dark strip along the left edge: with a manual dB range a dB
//   track from 0 to 140 with a two-grip handle for dB low and dB high and a histogram of the
//   latest plot beside it; with an automatic range a slider for the dynamic (0.01 to 30.01 dB,
//   logarithmic, downward) and one for the lower threshold (0 to 100 dB); in both the colour
//   scale with ticks between dB low and dB high;
// - the frequency range selector, a dark strip along the bottom edge right of it: a
//   logarithmic track over the frequency axis with a two-grip handle for the band (broadband,
//   visualisation mode 1) or one grip at its centre (narrowband, mode 2);
// - the visualisation-mode button "Frequency mode", the automatic-range button (drawn in manual
//   mode), the source-suppression button and its draggable marker, the preferences image in the
//   top-right corner and the post-processing progress bar at the top centre.
// Presses in the plot area (right of the first strip, above the second) are left to the other
// layers. Sizes scale with the view's scale factor S.
//
// Geometry is in view pixels, origin bottom-left, y up; pointer positions arrive y down and are
// turned (V - y). The drags act on the sound visualisation (frequency selection, dynamic
// settings, eraser point) and, for the buttons, through the model.
//
// Threads: the drawing thread of the view, with its context current. Before GLInit and after
// GLDestroy nothing is drawn or hit.
class PlotRangeAndFrequencySelectors {
 public:
  // What a press took hold of.
  enum GrabbedControl : int {
    None = 0,
    FrequencyLowGrip = 1,
    FrequencyBand = 2,
    FrequencyHighGrip = 3,
    NarrowbandGrip = 4,
    DbLowGrip = 5,
    DbHighGrip = 6,
    DynamicsGrip = 7,
    ThresholdGrip = 8,
    SuppressionMarker = 9,
  };

  // The metrics at scale factor 1 (integers; times S).
  struct Metrics {
    int handleOffset = 30;
    int labelX = 15;
    int margin = 10;
    int topInset = 15;  // 25 with a manual range
    int trackThickness = 10;
    int trackRadius = 5;
    int colorScaleGap = 50;
    int colorScaleThickness = 16;
    int textInset = 20;
    int preferencesMargin = 4;
    int progressHeight = 50;
    int progressWidth = 200;
    int progressRadius = 3;
    int progressInset = 10;
    int progressBarHeight = 10;
  };

  explicit PlotRangeAndFrequencySelectors(PlotControlsModel& model);
  ~PlotRangeAndFrequencySelectors();
  PlotRangeAndFrequencySelectors(const PlotRangeAndFrequencySelectors&) = delete;
  PlotRangeAndFrequencySelectors& operator=(const PlotRangeAndFrequencySelectors&) = delete;

  // Makes the handle textures, the fonts and the button images ("timeline-handle",
  // "medium-handle", "plot-type-selector-wide" and "-narrow", "picture-preferences",
  // "auto-range-toggle-on" and "-off", "plot-supression-on", "-off" and "-disabled",
  // "supression-point"), then lays out. A failing image throws ZqImageUtil's error.
  void GLInit(OpenGlView& view);
  void GLDestroy();
  // Images made at another scale factor are loaded again; fonts and layout follow the view.
  void GLViewSizeUpdated(ZqSize2<float> size);
  // The layout: handle images, metrics, strip sizes, plot area and track lengths.
  void SizeUpdated();
  int CalculatePlotRangeSelectorWidth() const;
  int CalculateFrequencyRangeSelectorHeight() const;
  // Everything, in view pixels; lays out first when the model asks for it.
  void GLDraw();
  void DrawPlotRangeSelector();
  void DrawFrequencyRangeSelector();
  void DrawPostProcessingProgressBar();
  void DrawHistogram();
  void DrawZoomdBRange();
  void DrawRangeSelectorTrack(int length);
  void DrawRangeSelectorHandle(int length, float low, float high, float valueLow, float valueHigh);
  void DrawRangeSelectorNarrowHandle(int length, float low, float high, float value);
  // The colour map's colour at the value (0 to 1) with the alpha, or the map's alpha for an
  // alpha of 0 or less, made the current colour.
  void SetColormapColor(float value, float alpha);

  // Track positions in pixels from a track's start and back.
  float GetTrackPositionForFrequency(float frequency) const;
  float GetFrequencyForTrackPosition(float position) const;
  float GetTrackPositionForDbValue(float value) const;
  float GetDbValueForTrackPosition(float position) const;
  float GetTrackPositionForDynamicsValue(float dynamic) const;
  float GetDynamicsForTrackPosition(float position) const;
  float GetTrackPositionForDynamicsLowerThresholdValue(float threshold) const;
  float GetDynamicsLowerThresholdForTrackPosition(float position) const;
  // The geometric mean.
  static double GetMiddleFrequency(double low, double high);
  // The values the colour scale marks between dB low and dB high: from low in steps of a tenth
  // of the rounded span (0.05 when that is 0) up to half a step below high, and high itself;
  // none when low lies above high.
  static std::vector<float> GetColorScaleTickValues(float low, float high);
  // A frequency label of the band's track: rounded to the hertz as the band's fields over the
  // picture show it, then "Hz" ("2624Hz").
  static std::string GetFrequencyLabel(double frequency);
  // The unit of the colour scale's labels in a sound weighting (ZqWeightings::SoundWeighting):
  // "dB(A)", "dB(B)", "dB(C)", "dB", or "mPa" for the pressure, the unit of the beams' levels.
  static std::string GetColorScaleUnit(int weighting);
  // A tick's label: the level with one decimal, or for the pressure the level's pressure in
  // millipascal (94 dB being 1 Pa) with three figures.
  static std::string GetColorScaleLabel(float levelDb, int weighting);
  // Where the colour scale's unit stands, under its lower end, in view pixels (y up).
  ZqRectangle2<float> GetColorScaleUnitRect();
  // The labels of the dynamics axis with the values they stand at: the dynamics 0.01, 0.03, 0.1,
  // 0.3, 1, 3, 10 and 30 dB, each label where the grip gives that dynamic, the last at the
  // axis's end.
  static std::vector<std::pair<float, std::string>> GetDynamicsAxisLabels();
  // The point of the dynamics track where the grip's centre gives that dynamic, in view pixels
  // (y up); the dynamic's label stands level with it.
  ZqPoint2<float> GetDynamicsAxisPoint(float dynamic);
  // "Threshold\nOff" for 0, else "12.50 dB\nThreshold".
  static std::string GetThresholdText(double threshold);

  // Where the controls are hit, in view pixels (y up), for the current settings.
  ZqRectangle2<float> GetFrequencyRangeLowHandleRect();
  ZqRectangle2<float> GetFrequencyRangeHighHandleRect();
  ZqRectangle2<float> GetFrequencyRangeCenterHandleRect();
  ZqRectangle2<float> GetFrequencyRangeHandleRect();
  ZqRectangle2<float> GetPlotRangeLowHandleRect();
  ZqRectangle2<float> GetPlotRangeHighHandleRect();
  ZqRectangle2<float> GetPlotDynamicsHandleRect();
  ZqRectangle2<float> GetPlotDynamicsLowerThresholdHandleRect();
  ZqRectangle2<float> GetFrequencyPlotModeSelectionNextRect();
  ZqRectangle2<float> GetFrequencyPlotModeSelectionPreviousRect();
  ZqRectangle2<float> GetAutomaticModeSelectionRect();
  ZqRectangle2<float> GetSourceSuppressionSelectionRect();
  ZqRectangle2<float> GetSourceSuppressionPointSelectionRect();
  ZqRectangle2<float> GetPreferencesImageSelectionRect();

  // Left presses (single or double clicks) outside the plot area take hold of a grip or press a
  // button; drags move what was taken; the release lets go. Each returns whether it took the
  // event.
  bool HandleMousePressed(OpenGlContent::MouseButton button, int x, int y);
  bool HandleMouseDragged(OpenGlContent::MouseButton button, int x, int y, int downX, int downY);
  bool HandleMouseReleased(OpenGlContent::MouseButton button, int x, int y);
  // The controls take no scrolling.
  bool HandleMouseScroll(OpenGlContent::MouseScrollDirection direction, int x, int y);

  // The layout, for the layer and the tests.
  int GetPlotRangeSelectorWidth() const { return mPlotRangeSelectorWidth; }
  int GetFrequencyRangeSelectorHeight() const { return mFrequencyRangeSelectorHeight; }
  // Top-down, as pointer positions.
  const ZqRectangle2<float>& GetPlotArea() const { return mPlotArea; }
  int GetFrequencyTrackLength() const { return mFrequencyTrackLength; }
  int GetDbTrackLength() const { return mDbTrackLength; }
  int GetDynamicsTrackLength() const { return mDynamicsTrackLength; }
  int GetThresholdTrackLength() const { return mThresholdTrackLength; }
  const Metrics& GetMetrics() const { return mMetrics; }
  GrabbedControl GetGrabbedControl() const { return mGrabbed; }
  bool IsPressed() const { return mPressed; }

 private:
  bool AutomaticRange();
  int VisualizationMode();
  float ViewWidth() const;
  float ViewHeight() const;
  int Scale() const;
  void LoadHandles();
  void DeleteHandles();
  ZqOpenGlTextureBase& ModeImage();
  ZqOpenGlTextureBase& SuppressionImage();
  ZqOpenGlTextureBase& MarkerImage();
  void DrawLabel(OpenGlTextRenderer& renderer, float x, float y, const std::string& text);
  void RequestRedraw();
  // The frequency that a track position moved by dx stands for.
  float FrequencyMovedBy(float frequency, float dx) const;

  PlotControlsModel& mModel;
  OpenGlView* mView = nullptr;
  Metrics mMetrics;
  int mPlotRangeSelectorWidth = 0;
  int mFrequencyRangeSelectorHeight = 0;
  ZqRectangle2<float> mPlotArea;
  int mFrequencyTrackLength = 0;
  int mDbTrackLength = 0;
  int mDynamicsTrackLength = 0;
  int mThresholdTrackLength = 0;
  uint32_t mWideHandle = 0;
  uint32_t mNarrowHandle = 0;
  int mWideHandleWidth = 0;
  int mWideHandleHeight = 0;
  int mNarrowHandleWidth = 0;
  int mNarrowHandleHeight = 0;
  std::map<int, ZqOpenGlRectangularTexture> mModeImages;
  ZqOpenGlRectangularTexture mPreferencesImage;
  std::map<bool, ZqOpenGlRectangularTexture> mAutomaticRangeImages;
  std::map<int, ZqOpenGlRectangularTexture> mSuppressionImages;
  std::map<bool, ZqOpenGlRectangularTexture> mMarkerImages;
  // What a key without an image finds: size 0, draws nothing, cannot be hit.
  ZqOpenGlRectangularTexture mNoImage;
  OpenGlTextRenderer mRegularRenderer;
  OpenGlTextRenderer mBoldRenderer;
  bool mPressed = false;
  GrabbedControl mGrabbed = None;
  int mLastX = 0;
  int mLastY = 0;
  ZqPoint2<float> mGrabOffset;
};
