/*
 * Turns a visualization mode and a resolution decision into a new plotter, with the tuning values
 * taken from IntensityPlotterSettings. Nothing is kept here, so each call for a supported mode
 * gives the caller a separate object that still needs its arrays, weightings and quad.
 */
#include <core/visualization/controller/IntensityPlotterFactory.h>

#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/NarrowbandCaponPlotter.h>
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

std::shared_ptr<IntensityPlotter> CreateIntensityPlotter(ZqSoundVisualization::VisualizationMode mode,
                                                         const ZqSoundVisualization::ResolutionDecision& resolution) {
  using Settings = IntensityPlotterSettings;
  const ZqTimeInterval interval = ZqSoundVisualization::kPlotInterval;
  const bool high = resolution.highResolution;
  switch (mode) {
    case ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum:
      // The broadband plotter takes the finer plotting mode, whereas the narrowband ones take just
      // the high-resolution flag. The cast requires the values in the decision to be those of
      // BroadbandDelayAndSumPlotter::PlottingMode.
      return std::make_shared<BroadbandDelayAndSumPlotter>(
          interval, static_cast<BroadbandDelayAndSumPlotter::PlottingMode>(resolution.broadbandPlottingMode));
    case ZqSoundVisualization::VisualizationModeNarrowbandCapon:
      return std::make_shared<NarrowbandCaponPlotter>(interval, high);
    case ZqSoundVisualization::VisualizationModeNarrowbandDamas:
      return std::make_shared<NarrowbandDamasPlotter>(interval, high, Settings::kDftBlockLength,
                                                      Settings::kDamasMaximumSweeps, Settings::kDamasTolerance);
    case ZqSoundVisualization::VisualizationModeNarrowbandClean:
      return std::make_shared<NarrowbandCleanPlotter>(interval, high, Settings::kDftBlockLength,
                                                      Settings::kCleanMaximumIterations,
                                                      Settings::kCleanThresholdFraction, Settings::kCleanLoopGain);
    case ZqSoundVisualization::VisualizationModeNarrowbandCleanSc:
      return std::make_shared<NarrowbandCleanScPlotter>(interval, high, Settings::kDftBlockLength,
                                                        Settings::kCleanMaximumIterations,
                                                        Settings::kCleanThresholdFraction, Settings::kCleanLoopGain);
    default:
      // VisualizationModeOff ends up here too; the caller must read null as having nothing to
      // plot, not as a failure.
      return nullptr;
  }
}
