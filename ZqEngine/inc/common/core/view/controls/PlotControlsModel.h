#pragma once

#include <zqf/geometry/ZqPoint2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CameraView;
class IntensityPlot;
class ZqSoundVisualization;

// What the plot range and frequency range selectors read of the plotting controller layer that
// draws them, and what they ask it to do: the displayed dB range, the frequency axis, the
// frequency band of the last drag, the post-processing progress, the source suppression, the
// latest plot and the colour maps, and the layer's settings operations. The layer implements it
// and owns the selectors. Everything runs on the drawing thread, except GetLatestPlot, which
// takes the layer's plot lock for the copy of the pointer.
class PlotControlsModel {
 public:
  // Off: suppression available and off; On: the broadband plotter's eraser is active at the
  // suppression point; Disabled: the visualisation mode is not broadband delay-and-sum.
  enum SuppressionMode : int32_t { Off = 0, On = 1, Disabled = 2 };
  using ColorMap = std::vector<std::array<float, 4>>;

  virtual ~PlotControlsModel() = default;

  virtual CameraView& GetCameraView() = 0;
  virtual std::shared_ptr<ZqSoundVisualization> GetSoundVisualization() = 0;

  // The displayed level range in dB; a drag of a dB grip sets it before the dynamic settings.
  virtual float GetDbLow() const = 0;
  virtual float GetDbHigh() const = 0;
  virtual void SetDbRange(float low, float high) = 0;
  // The ends of the frequency axis in Hz.
  virtual float GetMinimumFrequency() const = 0;
  virtual float GetMaximumFrequency() const = 0;
  // The band the last drag left; applied once more at the release while post-processing.
  virtual void SetPendingFrequencySelection(float low, float high) = 0;
  virtual std::pair<float, float> GetPendingFrequencySelection() const = 0;
  // Post-processing progress from 0 to 1 with its text, and whether playback is paused.
  virtual double GetProgress() const = 0;
  virtual std::string GetProgressText() const = 0;
  virtual bool IsPaused() const = 0;
  virtual SuppressionMode GetSuppressionMode() const = 0;
  // x to the right and y upward, each from -1 to 1 over the picture.
  virtual ZqPoint2<float> GetSuppressionPoint() const = 0;
  virtual void SetSuppressionPoint(ZqPoint2<float> point) = 0;
  // The latest converted plot, or null.
  virtual std::shared_ptr<const IntensityPlot> GetLatestPlot() = 0;
  // RGBA colours used while contours are on, and while they are off; never empty.
  virtual const ColorMap& GetContourColorMap() const = 0;
  virtual const ColorMap& GetHeatColorMap() const = 0;
  // Whether the controls' geometry must be computed again before the next frame; clears it.
  virtual bool TakeRelayoutNeeded() = 0;

  // Broadband from every mode but broadband, which goes to narrowband; the flag is not used.
  virtual void SelectNextFrequencyPlotMode(bool previous) = 0;
  // Switches between the automatic and the manual dB range.
  virtual void SelectAutomaticModeValue() = 0;
  virtual void SelectSourceSuppressionValue(SuppressionMode mode) = 0;
  // The preferences image was clicked.
  virtual void PreferencesRequested() = 0;
};
