#pragma once

#include <core/visualization/controller/ZqSoundVisualization.h>

#include <cstdint>
#include <memory>

class IntensityPlotter;

// What the controller makes its narrowband plotters with.
struct IntensityPlotterSettings {
  // Samples of one DFT block of the deconvolution plotters.
  static constexpr int32_t kDftBlockLength = 128;
  static constexpr int32_t kDamasMaximumSweeps = 5000;
  static constexpr float kDamasTolerance = 0.2f;
  // CLEAN and CLEAN-SC alike.
  static constexpr int32_t kCleanMaximumIterations = 1000;
  static constexpr float kCleanThresholdFraction = 0.01f;
  static constexpr float kCleanLoopGain = 0.1f;
};

// The plotter of a visualisation mode, made with windows of ZqSoundVisualization::kPlotInterval:
// broadband delay-and-sum with the decided plotting mode; Capon, DAMAS, CLEAN and CLEAN-SC with
// the high-resolution flag and the settings above. Empty for VisualizationModeOff and any value
// without a plotter.
std::shared_ptr<IntensityPlotter> CreateIntensityPlotter(ZqSoundVisualization::VisualizationMode mode,
                                                         const ZqSoundVisualization::ResolutionDecision& resolution);
